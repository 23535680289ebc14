// The masking switches of a clip: subject removal and the privacy masking of faces and text.
#include "engine/nolt_editor_engine.h"

namespace tovalen {

// The match is exact and case-sensitive: "maskFaces" gives MaskingSwitch::maskFaces, while
// "MaskFaces" or an empty name gives nothing, so a caller must test the result before passing it
// to setMasking.
std::optional<NoltEditorEngine::MaskingSwitch> NoltEditorEngine::maskingSwitchNamed(const QString& name) {
  // A new switch needs a row here as well as a case in setMasking; without the row its name is
  // answered like an unknown one.
  static const std::pair<const char*, MaskingSwitch> kNames[] = {
      {"requiresAutoMasking", MaskingSwitch::requiresAutoMasking},
      {"removeBackground", MaskingSwitch::removeBackground},
      {"removeForeground", MaskingSwitch::removeForeground},
      {"maskFaces", MaskingSwitch::maskFaces},
      {"maskText", MaskingSwitch::maskText},
  };
  for (const auto& [text, value] : kNames)
    if (name == QLatin1String(text)) return value;
  return std::nullopt;
}

void NoltEditorEngine::setMasking(const QUuid& trackID, MaskingSwitch which, bool on) {
  applyToTrack(trackID, QStringLiteral("Change Masking"), [which, on](EditorTrack& t) {
    // There is no default case, so a value without a case of its own leaves the clip's switches as
    // they were.
    switch (which) {
      case MaskingSwitch::requiresAutoMasking: t.requiresAutoMasking = on; break;
      case MaskingSwitch::removeBackground: t.setRemoveBackground(on); break;
      case MaskingSwitch::removeForeground: t.setRemoveForeground(on); break;
      case MaskingSwitch::maskFaces: t.maskFaces = on; break;
      case MaskingSwitch::maskText: t.maskText = on; break;
    }
  });
}

}  // namespace tovalen
