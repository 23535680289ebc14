// The director's plain pieces: instruction texts, reply reading, timing repairs, names.
#include "ai/ai_director_service.h"

#include "model/json_coding.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovalen::ai {
namespace {

using Director = AIDirectorService;

// The expected counts lie two thirds of the way from the low number to the high one, rounded down:
// 10-20 gives 10 + 20/3 = 16 and 3-8 gives 3 + 10/3 = 6, where a midpoint would give 15 for the
// first. A single number is its own count, and text without a usable number falls back to 6.
TEST(AIDirectorTextTest, SceneCountFromTheDensityRange) {
  struct Case {
    const char* range;
    // 64 bits wide because the last case expects the largest int64_t. With both ends at that
    // value, a sum such as low plus twice high would overflow, so the case holds the calculation
    // to a form that stays in range.
    int64_t count;
  };
  // Pieces that are no number are dropped before the count is chosen, so "3- 8" is left with 3
  // alone and the oversized number before "-5" leaves 5. "-" has no piece left and behaves like
  // the empty text.
  const Case cases[] = {
      {"1-3", 2}, {"2-5", 4}, {"3-8", 6}, {"6-12", 10}, {"10-20", 16},
      {"5", 5}, {"", 6}, {"abc", 6}, {"-", 6},
      {"3- 8", 3},        // a piece with a blank is no number
      {"2-4-9", 2},       // neither one nor two numbers: the first
      {"+4-+10", 8},      // a sign is part of a whole number
      {"99999999999999999999-5", 5},  // beyond 64 bits is no number
      {"9223372036854775807-9223372036854775807", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Director::targetSceneCount(Director::densityNumbers(QString::fromUtf8(c.range))), c.count) << c.range;
  }
}

// Takes the times first so that a list of cues reads like a timeline, while SubtitleCue itself
// starts with the text.
SubtitleCue cue(double start, double end, const char* text) { return SubtitleCue{QString::fromUtf8(text), start, end}; }

// Compares the whole prompt, so a change to any word, blank or line break of the template must be
// made here as well. This request fills every optional part shown: style, user instructions,
// density range and character sheet.
TEST(AIDirectorTextTest, BlockInstructionIsExact) {
  Director::BlockRequest request;
  // The block's span runs from the first cue's start to the last cue's end. 61.25 lies exactly
  // between two one-decimal values and is expected as 61.2, in the rules as well as in the
  // transcript lines.
  request.cues = {cue(0.0, 2.5, "Hello there."), cue(2.5, 61.25, "Anna walks in.")};
  request.style = QStringLiteral("soft watercolor");
  request.userInstructions = QStringLiteral("No text on signs");
  request.densityRange = QStringLiteral("3-8");
  request.characterSheet = QStringLiteral("CHARACTERS: Anna\nAnna: 30, tall.");
  // The runs of blanks inside the rules and before rule 7 belong to the expected text, so
  // reindenting the raw string breaks the test. The target of 6 scenes comes from the range 3-8 by
  // the two-thirds rule, and the sheet is pasted unchanged between the rules and the transcript.
  EXPECT_EQ(Director::blockInstruction(request).toStdString(), std::string(R"TXT(You are an AI Director for a podcast-to-video pipeline. Your job is to convert a transcript into visual scenes, each with an image prompt for Gemini Imagen.

RULES:
1. Group consecutive subtitle cues into logical visual scenes (target: approximately 6 scenes, range 3-8 for this segment).    Not every cue needs its own image — merge cues that describe the same topic or moment.    IMPORTANT: Scenes must span the FULL time range of the transcript (0.0s to 61.2s).    The first scene must start near 0.0s and the last scene must end near 61.2s.
2. Write rich, descriptive image prompts (2-4 sentences). Describe the scene in detail — setting, lighting, mood,    composition, colors, characters' appearance and actions. There is NO length limit.
3. Prompts should describe VISUAL CONTENT only — what the viewer sees, not abstract concepts.
4. Convert narrative/dialogue into vivid visual scenes. Paint a picture with words.    Example: "He felt lonely" → "A solitary figure sits on a weathered park bench beneath a canopy of golden autumn leaves.    The overcast sky casts soft, diffused light across the empty path stretching into the distance."
5. Avoid including readable text or legible writing in the scene description.
6. Apply this art style throughout all prompts: "soft watercolor"
        7. IMPORTANT — User instructions (apply to ALL prompts): "No text on signs"

CHARACTER REFERENCE SHEET — maintain visual consistency for these characters across ALL scenes. Every prompt that features a character MUST include their ethnicity, facial features, and visual details from below. This is critical — without explicit ethnicity in each prompt, the image engine defaults to Western appearance. When a scene doesn't mention specific clothing, fall back to the character's signature outfit.
CHARACTERS: Anna
Anna: 30, tall.

TRANSCRIPT (timestamps are in seconds):
[t=0.0s → 2.5s] Hello there.
[t=2.5s → 61.2s] Anna walks in.


OUTPUT FORMAT — respond with a JSON array only, no other text. The "start" and "end" values must be in SECONDS (matching the transcript timestamps above):
[
  {"start": 0.0, "end": 45.2, "text": "original transcript excerpt", "prompt": "image prompt here"},
  ...
])TXT"));
}

// Covers the other branches of the template: without a style and with empty user instructions the
// rules end at 5, and without a sheet the whole reference section is gone.
TEST(AIDirectorTextTest, LaterBlockOfSeveralWithoutRangeStyleOrSheet) {
  Director::BlockRequest request;
  request.cues = {cue(120.0, 121.04, "Later.")};
  request.userInstructions = QString();  // given but empty: no rule
  // The index counts from zero, while the text counts from one: index 1 of 2 reads "part 2 of 2".
  // A count above one also brings in the line with the block's time span, here 120.0s to 121.0s
  // after rounding 121.04.
  request.blockIndex = 1;
  request.blockCount = 2;
  // This flag changes three places in the expected text: the image engine named in the first
  // sentence, rule 2 with its limit of 200 words, and rule 4, which loses its worked example.
  request.conciseForTokenLimit = true;
  EXPECT_EQ(Director::blockInstruction(request).toStdString(), std::string(R"TXT(You are an AI Director for a podcast-to-video pipeline. Your job is to convert a transcript into visual scenes, each with an image prompt for Flux (token-limited).

This is part 2 of 2 of the transcript (covering 120.0s to 121.0s). Generate approximately 6 scenes (at least 3, up to 8) for this section.
RULES:
1. Group consecutive subtitle cues into logical visual scenes (target: approximately 6 scenes, range  for this segment).    Not every cue needs its own image — merge cues that describe the same topic or moment.    IMPORTANT: Scenes must span the FULL time range of the transcript (120.0s to 121.0s).    The first scene must start near 120.0s and the last scene must end near 121.0s.
2. Write focused image prompts — under 200 words. Include characters' ethnicity and key visual features,    then describe the scene: setting, lighting, mood, composition, actions.    The image engine has a 256-token limit so stay concise but descriptive.
3. Prompts should describe VISUAL CONTENT only — what the viewer sees, not abstract concepts.
4. Convert narrative/dialogue into vivid visual scenes.
5. Avoid including readable text or legible writing in the scene description.


TRANSCRIPT (timestamps are in seconds):
[t=120.0s → 121.0s] Later.


OUTPUT FORMAT — respond with a JSON array only, no other text. The "start" and "end" values must be in SECONDS (matching the transcript timestamps above):
[
  {"start": 120.0, "end": 45.2, "text": "original transcript excerpt", "prompt": "image prompt here"},
  ...
])TXT"));
}

// Checks fragments instead of the full text, since the two exact tests already pin the rest of the
// template. What is new here is the concise flag together with a style, which shortens the wording
// of rule 6.
TEST(AIDirectorTextTest, ConciseStyleRuleAndSingleBlockHasNoContext) {
  Director::BlockRequest request;
  request.cues = {cue(0, 1, "x")};
  request.style = QStringLiteral("ink");
  request.densityRange = QStringLiteral("2-5");
  request.conciseForTokenLimit = true;
  const QString text = Director::blockInstruction(request);
  // The fragment runs from rule 5 through to TRANSCRIPT, so it also proves that nothing slips in
  // between: no user rule 7, no character sheet, and a single blank line after the style rule.
  EXPECT_TRUE(text.contains(QStringLiteral("5. Avoid including readable text or legible writing in the scene "
                                           "description.\n6. Apply this art style concisely: \"ink\"\n\nTRANSCRIPT")));
  // Block index and count are left at their defaults, which stand for a transcript in one piece,
  // so the line about parts must be missing.
  EXPECT_FALSE(text.contains(QStringLiteral("This is part")));
  EXPECT_FALSE(text.contains(QStringLiteral("CHARACTER REFERENCE SHEET")));
}

// The transcript goes in as the last piece, after all instructions. The line the prompt asks for,
// "CHARACTERS: " with names parted by pipes, is the format extractCharacterNames reads, so the two
// must change together.
TEST(AIDirectorTextTest, CharacterSheetInstructionIsExact) {
  EXPECT_EQ(Director::characterSheetInstruction(QStringLiteral("Anna walks in.")).toStdString(), std::string(R"TXT(You are analyzing a story transcript to create a visual CHARACTER REFERENCE SHEET for an illustrator. Read the ENTIRE transcript below, then describe each named character or significant figure so every illustration depicts them consistently.

IMPORTANT: Start your response with a line listing all character names separated by pipe characters, prefixed with "CHARACTERS: ". For example:
CHARACTERS: 贾宝玉|林黛玉|薛宝钗|王熙凤

Then for each character write ONE compact paragraph starting with their name followed by a colon, covering:
- Name and approximate age
- ETHNICITY and facial features (e.g. "East Asian with monolid eyes, warm ivory skin"   or "South Asian with deep brown skin") — always state ethnicity explicitly based on   the story's cultural setting. This is critical for image generation accuracy.
- Build, skin tone, hair (color, length, style)
- Signature clothing / outfit
- Distinguishing features (accessories, scars, posture, expression tendencies)

If the transcript doesn't explicitly describe a character's appearance, infer reasonable defaults from the story's period, setting, and cultural context, and state them as fact (do not hedge with "possibly" or "might"). For example, characters in a Chinese historical story should have East Asian features, black hair, and period-appropriate Chinese clothing — do NOT default to Western appearance.

Also note in 1-2 lines:
- Period and setting (e.g. "18th-century Qing dynasty aristocratic household")
- Recurring visual motifs (gardens, objects, architecture)

Keep the entire output under 500 words. Plain text, no markdown headers.

TRANSCRIPT:
Anna walks in.)TXT"));
}

// Cleaning drops code fences and surrounding blanks, then keeps the stretch from the first "[" to
// the last "]". It does not check the JSON: "[1] and [2]" comes out as it stands, and refusing it
// is left to decodeScenes.
TEST(AIDirectorTextTest, CleaningCutsTheArrayOut) {
  struct Case {
    const char* reply;
    const char* cleaned;
  };
  // When no "[" is followed by a later "]", nothing is cut: the fenced object keeps its braces and
  // loses just the fence, and "] before [" stays whole because its brackets stand in the wrong
  // order.
  const Case cases[] = {
      {"```json\n[{\"a\": 1}]\n```\nHope this helps!", "[{\"a\": 1}]"},
      {"  \n[1, 2]\n ", "[1, 2]"},
      {"Here you go: [1] and [2]. Enjoy", "[1] and [2]"},
      {"```[1]```", "[1]"},  // no line break to drop: only the closing fence goes
      {"```\n{\"no\": \"array\"}\n```", "{\"no\": \"array\"}"},
      {"] before [", "] before ["},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Director::cleanJSONResponse(QString::fromUtf8(c.reply)).toStdString(), c.cleaned) << c.reply;
  }
}

// Decoding is all or nothing: one bad element refuses the whole reply. Unknown keys such as "mood"
// are passed over, even with nested values, and a whole number is accepted as a time.
TEST(AIDirectorTextTest, RepliesAreDecodedStrictly) {
  // Runs cleaning before decoding, so the replies below can carry fences and stray text, and a
  // refusal holds for the two steps together.
  auto decode = [](const QString& reply) { return Director::decodeScenes(Director::cleanJSONResponse(reply)); };
  const auto ok = decode(QStringLiteral(
      "```json\n[{\"start\": 1, \"end\": 2.5, \"text\": \"t\", \"prompt\": \"p\", \"mood\": {\"x\": [1]}}]\n```"));
  ASSERT_TRUE(ok.ok()) << ok.error().description.toStdString();
  ASSERT_EQ(ok->size(), 1);
  EXPECT_EQ(ok->at(0).start, 1.0);
  EXPECT_EQ(ok->at(0).end, 2.5);
  EXPECT_EQ(ok->at(0).prompt, QStringLiteral("p"));
  // An empty array is a valid reply and must not be confused with a failed one.
  EXPECT_TRUE(decode(QStringLiteral("[]")).ok());

  // Each reply breaks one rule: a missing key, a value of the wrong type, a number too large for a
  // double, an element or root of the wrong kind, or bad syntax such as the trailing comma. Values
  // are not converted, so "1" and true are refused as times.
  const char* refused[] = {
      "[{\"start\": 1, \"end\": 2, \"text\": \"t\"}]",                     // no prompt
      "[{\"start\": \"1\", \"end\": 2, \"text\": \"t\", \"prompt\": \"p\"}]",  // a time as text
      "[{\"start\": true, \"end\": 2, \"text\": \"t\", \"prompt\": \"p\"}]",
      "[{\"start\": 1e400, \"end\": 2, \"text\": \"t\", \"prompt\": \"p\"}]",  // not finite
      "[{\"start\": 1, \"end\": 2, \"text\": 5, \"prompt\": \"p\"}]",
      "[{\"start\": 1, \"end\": 2, \"text\": \"t\", \"prompt\": null}]",
      "[1]",
      "{\"start\": 1}",
      "no JSON at all",
      "[{\"start\": 1, \"end\": 2, \"text\": \"t\", \"prompt\": \"p\"},]",
  };
  for (const char* reply : refused) {
    const auto result = decode(QString::fromUtf8(reply));
    EXPECT_FALSE(result.ok()) << reply;
    // EXPECT_FALSE lets the test go on after a failure, so the error is read only when there is
    // one. A reply accepted by mistake is then reported by its text and the loop continues.
    if (!result.ok()) {
      EXPECT_EQ(result.error().domain, Director::kErrorDomain);
    }
  }
  // The message has to name the missing key, so that the log or the user can tell what the reply
  // lacked.
  EXPECT_TRUE(decode(QStringLiteral("[{\"start\": 1, \"end\": 2, \"text\": \"t\"}]"))
                  .error()
                  .description.contains(QStringLiteral("prompt")));
}

// Builds a bare array of equal, valid scenes, so that a refusal can come only from the count or
// the size. The prompt is plain ASCII, which makes its length in characters equal to its length in
// UTF-8 bytes.
QString scenesReply(qsizetype count, qsizetype promptBytes = 1) {
  const QString element = QStringLiteral("{\"start\": 0, \"end\": 1, \"text\": \"t\", \"prompt\": \"%1\"}")
                              .arg(QString(promptBytes, QLatin1Char('p')));
  QStringList elements;
  for (qsizetype i = 0; i < count; ++i) elements.append(element);
  return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
}

TEST(AIDirectorTextTest, RepliesAreBoundedInScenesAndBytes) {
  // The limit itself is still allowed and one more scene is refused, which catches an off-by-one
  // in the comparison.
  EXPECT_TRUE(Director::decodeScenes(scenesReply(Director::kMaxScenesPerBlock)).ok());
  EXPECT_FALSE(Director::decodeScenes(scenesReply(Director::kMaxScenesPerBlock + 1)).ok());
  // One scene keeps the count well within bounds. Its prompt alone is as long as the whole reply
  // may be, so the JSON around it pushes the reply over the limit.
  EXPECT_FALSE(Director::decodeScenes(scenesReply(1, Director::kMaxReplyBytes)).ok());
  // Nesting beyond what a scene needs is refused before it is built.
  EXPECT_FALSE(Director::decodeScenes(QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'))).ok());
}

// Turns pairs of start and end into raw scenes with fixed text and prompt, for tests where just
// the times matter. The order of the pairs is kept, since the disorder is itself part of one test.
QList<Director::RawScenePrompt> raw(std::initializer_list<std::pair<double, double>> times) {
  QList<Director::RawScenePrompt> out;
  for (auto [start, end] : times) out.append({start, end, QStringLiteral("t"), QStringLiteral("p")});
  return out;
}

// The scenes run from 2 to 20, a span of 18 s in a block of 60 s. That is less than half, so the
// given times are thrown away and each of the four scenes gets 60 / 4 = 15 s, counted from the
// block's start at 100.
TEST(AIDirectorTextTest, BunchedScenesAreSpreadOverTheBlock) {
  // Has to exist before timedScenes runs, or the message checked at the end would not be caught.
  test::LogCapture log;
  const auto scenes = Director::timedScenes(raw({{2, 5}, {5, 9}, {9, 14}, {14, 20}}), 100, 160);
  ASSERT_EQ(scenes.size(), 4);
  for (int i = 0; i < 4; ++i) {
    // Exact comparison works here because 15 and its small multiples are held exactly in a double.
    EXPECT_EQ(scenes[i].startTime, 100 + 15.0 * i);
    EXPECT_EQ(scenes[i].endTime, 115 + 15.0 * i);
    EXPECT_EQ(scenes[i].prompt, QStringLiteral("p"));
  }
  // Scenes made from equal texts and prompts still need ids of their own, or they could not be
  // told apart later.
  EXPECT_NE(scenes[0].id, scenes[1].id);
  // Comparing the full list also proves that the warning is logged once for the block, not once
  // per scene. Both spans are printed as whole seconds.
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                             "⚠️ AIDirector: Gemini returned bunched timestamps (18s span vs 60s expected). "
                             "Redistributing evenly.")});
}

// The counterpart to the spreading test: short blocks, well-filled blocks and empty input pass
// through without a change and without a log line.
TEST(AIDirectorTextTest, ScenesKeepTheirTimesUnlessBunchedInALongBlock) {
  test::LogCapture log;
  // A block of 10 s is never spread, however bunched.
  auto scenes = Director::timedScenes(raw({{0, 0.1}, {0.1, 0.2}}), 0, 10);
  EXPECT_EQ(scenes[1].startTime, 0.1);
  EXPECT_EQ(scenes[1].endTime, 0.2);
  // Half the block or more is kept as given, overlaps and disorder included.
  scenes = Director::timedScenes(raw({{40, 50}, {10, 45}, {30, 70}}), 0, 60);
  // From the first scene's start to the last one's end is 70 - 40 = 30 s, exactly half of the 60 s
  // block, so this sits on the boundary. The scenes are not sorted either: the one starting at 10
  // stays second.
  EXPECT_EQ(scenes[0].startTime, 40);
  EXPECT_EQ(scenes[1].startTime, 10);
  EXPECT_EQ(scenes[2].endTime, 70);
  // No scenes means nothing to spread, so the block must not be divided by a count of zero.
  EXPECT_TRUE(Director::timedScenes({}, 0, 60).isEmpty());
  EXPECT_TRUE(log.lines().isEmpty());
}

// A scene's end moves forward to the next scene's start when there is a hole between them: 118
// becomes 121.5. Ends that already reach past the next start stay, as 130 does against 125.
TEST(AIDirectorTextTest, GapsCloseAndOverlapsStay) {
  QList<ScenePrompt> scenes(4);
  const double times[4][2] = {{100, 118}, {121.5, 130}, {125, 140}, {135, 150}};
  for (int i = 0; i < 4; ++i) {
    scenes[i].startTime = times[i][0];
    scenes[i].endTime = times[i][1];
  }
  // Works on the list in place, so the checks below read the same variable.
  Director::closeGaps(scenes);
  EXPECT_EQ(scenes[0].endTime, 121.5);  // the gap closed
  EXPECT_EQ(scenes[1].endTime, 130);    // an overlap stays
  EXPECT_EQ(scenes[2].endTime, 140);
  // The last scene has no successor to reach for and keeps its own end.
  EXPECT_EQ(scenes[3].endTime, 150);
}

// Names are trimmed and empty ones dropped, but a repeated name stays, so a caller that needs
// unique names has to see to that itself.
TEST(AIDirectorTextTest, CharacterNamesFromTheNamesLine) {
  struct Case {
    const char* sheet;
    QStringList names;
  };
  // The prefix must be in capitals, though blanks before it and a missing blank after the colon
  // are accepted. The first matching line decides: "Late" on a second one is ignored, and a names
  // line holding just white space gives an empty list.
  const Case cases[] = {
      {"CHARACTERS: Anna | Ben |  | Anna\nAnna: tall.", {"Anna", "Ben", "Anna"}},
      {"  CHARACTERS: Anna|Ben\n", {"Anna", "Ben"}},
      {"Characters: Anna|Ben", {}},
      {"Intro line\nCHARACTERS:贾宝玉|林黛玉\nCHARACTERS: Late", {"贾宝玉", "林黛玉"}},
      {"\tCHARACTERS:\t\r\nAnna", {}},
      {"No names here.", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Director::extractCharacterNames(QString::fromUtf8(c.sheet)), c.names) << c.sheet;
  }
}

// Lengths are counted in characters as a reader sees them. Three characters of "ab", flag, "cd"
// are six UTF-16 units, and cutting after three units would split the flag's first surrogate pair.
TEST(AIDirectorTextTest, PrefixesCutBetweenCharacters) {
  const QString flag = QStringLiteral("🇩🇪");  // two code points, four UTF-16 units, one character
  EXPECT_EQ(Director::graphemePrefix(QStringLiteral("ab") + flag + QStringLiteral("cd"), 3),
            QStringLiteral("ab") + flag);
  // A limit beyond the end returns the text as it is, without padding.
  EXPECT_EQ(Director::graphemePrefix(QStringLiteral("林黛玉"), 120), QStringLiteral("林黛玉"));
  EXPECT_EQ(Director::graphemePrefix(QStringLiteral("abc"), 0), QString());
}

// Pins the written form byte for byte: the order of the keys, the id in capitals without braces,
// and a whole number of seconds written as 3.0. Reading the text back must give an equal scene.
TEST(AIDirectorTextTest, ScenesAreWrittenAndReadWithTheirFiveKeys) {
  ScenePrompt scene;
  scene.id = QUuid(QStringLiteral("{6f1c1b2a-3d4e-4f50-8a9b-0c1d2e3f4a5b}"));
  scene.text = QStringLiteral("Hi \"Anna\"");
  scene.prompt = QStringLiteral("A runway");
  scene.startTime = 1.5;
  scene.endTime = 3;
  const std::string json = encodeScenePrompts({scene});
  EXPECT_EQ(json, R"([{"id":"6F1C1B2A-3D4E-4F50-8A9B-0C1D2E3F4A5B","text":"Hi \"Anna\"","prompt":"A runway",)"
                  R"("startTime":1.5,"endTime":3.0}])");
  const JsonDocument document = parseJsonDocument(QByteArray::fromStdString(json));
  EXPECT_EQ(JsonReader(document).asList<ScenePrompt>(), QList<ScenePrompt>{scene});
  // Just "endTime" is missing here. Reading must throw instead of filling in a default, which
  // would yield a scene with a made-up end.
  const JsonDocument partial = parseJsonDocument(R"([{"id":"6F1C1B2A-3D4E-4F50-8A9B-0C1D2E3F4A5B","text":"",)"
                                                 R"("prompt":"","startTime":1}])");
  EXPECT_THROW(JsonReader(partial).asList<ScenePrompt>(), JsonCodingError);
}

}  // namespace
}  // namespace tovalen::ai
