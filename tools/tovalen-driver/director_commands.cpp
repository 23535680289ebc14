// The storyboard director, as the "AI Story to Images" sheet runs it:
//   generate-scene-prompts CUES_FILE STYLE|none INSTRUCTIONS|none RANGE CONCISE
// CUES_FILE is a ".srt", ".vtt" or ".tts.json" transcript; STYLE and INSTRUCTIONS "none" are
// absent; RANGE is the scenes per block ("3-8"); CONCISE is true for a token-limited image model.
// The command prints {"scenePrompts": [...]} each time the director publishes its scenes, then
// {"result": {"scenePrompts": [...], "characterSheet": TEXT, "extractedCharacters": [...]}}, or
// {"error": {"description": TEXT}} when the run failed. The model's key and host come from the
// script's key commands and the settings, as for the other Gemini commands.
#include "driver.h"

#include "ai/ai_director_service.h"
#include "ai/gemini_service.h"
#include "engine/nolt_editor_engine.h"
#include "model/subtitle_parser.h"
#include "platform/system/regular_file.h"

#include <QFileInfo>

namespace {

using namespace tovalen;
using namespace tovalen::driver;

nlohmann::ordered_json scenesJson(const QList<ai::ScenePrompt>& scenes) {
  return nlohmann::ordered_json::parse(ai::encodeScenePrompts(scenes));
}

std::optional<QString> optionalText(const QString& text) {
  if (text == QStringLiteral("none")) return std::nullopt;
  return text;
}

Command generateScenePrompts(
    "generate-scene-prompts", "CUES_FILE STYLE|none INSTRUCTIONS|none RANGE CONCISE", 5, 5,
    [](const QStringList& args) {
      const QString path = resolvePath(args.at(0));
      QByteArray bytes;
      if (const std::optional<QString> why = RegularFile::read(path, NoltEditorEngine::kMaxSubtitleFileBytes, &bytes)) {
        throw CommandError{*why};
      }
      QList<SubtitleCue> cues;
      try {
        cues = SubtitleParser::parseFile(bytes, QFileInfo(path).suffix().toLower());
      } catch (const SubtitleParser::ParseError& e) {
        throw CommandError{e.description()};
      } catch (const std::exception& e) {
        throw CommandError{QString::fromUtf8(e.what())};
      }
      const bool concise = parseFlag(args.at(4));

      ai::GeminiService gemini;
      ai::AIDirectorService director(gemini);
      QObject::connect(&director, &ai::AIDirectorService::scenePromptsChanged, &director, [&director] {
        if (director.isProcessing()) printJson({{"scenePrompts", scenesJson(director.scenePrompts())}});
      });
      bool done = false;
      director.generateScenePrompts(cues, optionalText(args.at(1)), optionalText(args.at(2)), args.at(3), concise,
                                    [&done] { done = true; });
      // A run sends one request per 80 cues and each may take the model's whole time limit.
      while (!done) runEventLoopFor(5);
      if (director.error()) {
        printJson({{"error", {{"description", director.error()->toStdString()}}}});
        return;
      }
      nlohmann::ordered_json names = nlohmann::ordered_json::array();
      for (const QString& name : director.extractedCharacters()) names.push_back(name.toStdString());
      printJson({{"result",
                  {{"scenePrompts", scenesJson(director.scenePrompts())},
                   {"characterSheet", director.characterSheet().toStdString()},
                   {"extractedCharacters", names}}}});
    });

}  // namespace
