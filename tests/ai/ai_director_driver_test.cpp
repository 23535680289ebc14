// The driver's generate-scene-prompts against the local HTTP stub: a transcript file in, the
// published scenes and the result as JSON lines out; a failed run is an answer, not a failure.
#include "ai_test_support.h"

namespace tovalen::test {
namespace {

const QByteArray kDirectorModelPath = geminiModelPath(QStringLiteral("gemini-3-flash-preview"));

// The model's answer carrying TEXT.
HttpStub::Reply modelAnswer(const char* text) { return jsonReply(200, geminiTextAnswer(QString::fromUtf8(text))); }

// The answers are queued in the order the run asks for them: the character sheet, then the scenes
// of the single block. The script's last command names a file that does not exist, which gives
// exit code 1 but must leave the output of the earlier command in place.
TEST(AIDirectorDriverTest, PrintsTheScenesOfATranscript) {
  HttpStub stub;
  stub.enqueue(kDirectorModelPath, modelAnswer("CHARACTERS: Anna | Ben\nAnna: a pilot."));
  // The scenes come inside a code fence, so reading them also covers taking the fence off.
  stub.enqueue(kDirectorModelPath,
               modelAnswer("```json\n[{\"start\": 0, \"end\": 2, \"text\": \"Hi\", \"prompt\": \"A runway\"},"
                           "{\"start\": 3, \"end\": 5, \"text\": \"Bye\", \"prompt\": \"A hangar\"}]\n```"));
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QFile cues(home.filePath(QStringLiteral("talk.srt")));
  ASSERT_TRUE(cues.open(QIODevice::WriteOnly));
  // The first cue ends at 2.5 s while the model's first scene ends at 2 s, which lets the checks
  // below tell cue times from scene times.
  cues.write("1\n00:00:00,000 --> 00:00:02,500\nHi Anna.\n\n2\n00:00:03,000 --> 00:00:05,000\nBye Ben.\n");
  cues.close();
  const AiScriptRun s = runGeminiScript(home, stub,
                                             QStringLiteral("set-api-key GeminiAPIKey KEY123\n"
                                                            "generate-scene-prompts talk.srt \"ink wash\" none 2-5 true\n"
                                                            "generate-scene-prompts missing.srt none none 3-8 false\n"));
  EXPECT_EQ(s.run.exitCode, 1) << s.run.errors.toStdString();  // the missing file ends the script
  ASSERT_GE(s.lines.size(), 2u);
  // The last line has to be the good command's result, so the missing file may add no JSON line
  // after it.
  const nlohmann::json& result = s.lines.back();
  ASSERT_TRUE(result.contains("result")) << result.dump();
  const nlohmann::json& scenes = result["result"]["scenePrompts"];
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[0]["prompt"], "A runway");
  EXPECT_EQ(scenes[0]["endTime"], 3.0);  // the gap to the next scene closed
  EXPECT_EQ(scenes[1]["startTime"], 3.0);
  EXPECT_EQ(result["result"]["extractedCharacters"], (nlohmann::json{"Anna", "Ben"}));
  const auto sent = stub.requests(kDirectorModelPath);
  ASSERT_EQ(sent.size(), 2u);
  // The first request asked for the character sheet; the second carries the block's instruction.
  const std::string block = nlohmann::json::parse(sent[1].body.toStdString())["contents"][0]["parts"][0]["text"];
  // The final true in the command selects this wording and the "concisely" in the style rule; with
  // false the rule reads "throughout all prompts".
  EXPECT_NE(block.find("image prompt for Flux (token-limited).\n\n"), std::string::npos);
  EXPECT_NE(block.find("6. Apply this art style concisely: \"ink wash\"\n"), std::string::npos);
  EXPECT_NE(block.find("[t=0.0s → 2.5s] Hi Anna.\n[t=3.0s → 5.0s] Bye Ben.\n"), std::string::npos);
  // The key is part of the script's own text, so these two checks also fail if the driver echoes
  // its commands.
  EXPECT_FALSE(s.run.output.contains("KEY123"));
  EXPECT_FALSE(s.run.errors.contains("KEY123"));
}

// Unlike a missing file, a generation that fails leaves the exit code at success and reports the
// reason as a JSON line.
TEST(AIDirectorDriverTest, AFailedRunIsAnAnswer) {
  HttpStub stub;
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QFile cues(home.filePath(QStringLiteral("talk.vtt")));
  ASSERT_TRUE(cues.open(QIODevice::WriteOnly));
  cues.write("WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n");
  cues.close();
  // No key: the character sheet is skipped with a warning and the block fails unsent.
  const AiScriptRun s =
      runGeminiScript(home, stub, QStringLiteral("generate-scene-prompts talk.vtt none none 3-8 false\n"));
  EXPECT_TRUE(s.run.succeeded()) << s.run.errors.toStdString();
  ASSERT_FALSE(s.lines.empty());
  EXPECT_EQ(s.lines.back(),
            (nlohmann::json{{"error",
                             {{"description", "Failed to generate prompts: Gemini API key not set. Enter your key in "
                                              "the AI Director settings."}}}}));
  // Asked without a path, so a request to any address of the stub would fail this.
  EXPECT_TRUE(stub.requests().empty());
  // The warning goes to the error stream and so does not mix with the JSON lines.
  EXPECT_TRUE(s.run.errors.contains("⚠️ AIDirector: Character sheet generation failed, continuing without: "));
}

}  // namespace
}  // namespace tovalen::test
