// The masking switches of a clip:
//
//   set-masking ID FIELD true|false   FIELD one of requiresAutoMasking, removeBackground,
//                                     removeForeground, maskFaces, maskText; prints the clip's five
//                                     switches afterwards, {"trackID", "requiresAutoMasking", ...},
//                                     or {"trackID": null} when no clip has ID
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "model/json_coding.h"

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using Json = nlohmann::ordered_json;

Command setMasking("set-masking", "ID FIELD true|false", 3, 3, [](const QStringList& args) {
  const QUuid id = parseTrackID(args[0]);
  const std::optional<NoltEditorEngine::MaskingSwitch> which = NoltEditorEngine::maskingSwitchNamed(args[1]);
  if (!which) throw CommandError{QStringLiteral("not a masking switch: ") + args[1]};
  NoltEditorEngine& engine = sharedEngine();
  engine.setMasking(id, *which, parseFlag(args[2]));
  for (const EditorTrack& t : engine.tracks()) {
    if (t.id() != id) continue;
    printJson(Json{{"trackID", uuidText(id).toStdString()},
                   {"requiresAutoMasking", t.requiresAutoMasking},
                   {"removeBackground", t.removeBackground()},
                   {"removeForeground", t.removeForeground()},
                   {"maskFaces", t.maskFaces},
                   {"maskText", t.maskText}});
    return;
  }
  printJson(Json{{"trackID", nullptr}});
});

}  // namespace
