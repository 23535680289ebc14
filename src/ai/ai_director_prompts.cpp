// The director's plain pieces: its instruction texts, the reading of the model's reply and the
// timing repairs. Nothing here sends or logs but the bunching note.
#include "ai/ai_director_service.h"

#include "ai/hosted_api_key.h"
#include "model/json_coding.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"

#include <QTextBoundaryFinder>

#include <charconv>
#include <optional>

namespace tovalen::ai {

namespace {

// The opening of every block's instruction, up to the image model's name.
const QString kBlockOpening = QStringLiteral("You are an AI Director for a podcast-to-video pipeline. Your job is to convert a transcript into visual scenes, each with an image prompt for ");
// This piece and the next three make one run of text, cut where blockInstruction puts in the scene
// count, the range and the block's times. A piece that follows a time begins with its unit, "s",
// so the number must be added bare.
const QString kRulesOpening = QStringLiteral("RULES:\n1. Group consecutive subtitle cues into logical visual scenes (target: approximately ");
const QString kRangeTail = QStringLiteral(" for this segment).    Not every cue needs its own image — merge cues that describe the same topic or moment.    IMPORTANT: Scenes must span the FULL time range of the transcript (");
const QString kFirstSceneNear = QStringLiteral("s).    The first scene must start near ");
const QString kLastSceneNear = QStringLiteral("s and the last scene must end near ");

// Rules 2 to 5, for prompts of any length and for a token-limited image model.
const QString kFullRules = QString::fromUtf8(
    "2. Write rich, descriptive image prompts (2-4 sentences). Describe the scene in detail — setting, lighting, mood,    composition, colors, characters' appearance and actions. There is NO length limit.\n"
    "3. Prompts should describe VISUAL CONTENT only — what the viewer sees, not abstract concepts.\n"
    "4. Convert narrative/dialogue into vivid visual scenes. Paint a picture with words.    Example: \"He felt lonely\" → \"A solitary figure sits on a weathered park bench beneath a canopy of golden autumn leaves.    The overcast sky casts soft, diffused light across the empty path stretching into the distance.\"\n"
    "5. Avoid including readable text or legible writing in the scene description.\n");
// The numbering has to stay 2 to 5, as in kFullRules, because rule 1 comes from kRulesOpening and
// the style and user rules carry fixed numbers 6 and 7.
const QString kConciseRules = QString::fromUtf8(
    "2. Write focused image prompts — under 200 words. Include characters' ethnicity and key visual features,    then describe the scene: setting, lighting, mood, composition, actions.    The image engine has a 256-token limit so stay concise but descriptive.\n"
    "3. Prompts should describe VISUAL CONTENT only — what the viewer sees, not abstract concepts.\n"
    "4. Convert narrative/dialogue into vivid visual scenes.\n"
    "5. Avoid including readable text or legible writing in the scene description.\n");

// Both style rules end in an open quotation mark; blockInstruction adds the style text and the
// closing mark.
const QString kConciseStyleRule = QStringLiteral("6. Apply this art style concisely: \"");
const QString kFullStyleRule = QStringLiteral("6. Apply this art style throughout all prompts: \"");
// Starts with a line break because the style rule before it ends at its closing quotation mark
// without one.
const QString kInstructionsRule =
    QStringLiteral("\n        7. IMPORTANT — User instructions (apply to ALL prompts): \"");

const QString kCharacterBlockHeader = QStringLiteral("\nCHARACTER REFERENCE SHEET — maintain visual consistency for these characters across ALL scenes. Every prompt that features a character MUST include their ethnicity, facial features, and visual details from below. This is critical — without explicit ethnicity in each prompt, the image engine defaults to Western appearance. When a scene doesn't mention specific clothing, fall back to the character's signature outfit.\n");

const QString kTranscriptHeading = QStringLiteral("\nTRANSCRIPT (timestamps are in seconds):\n");
// The example's "start" is filled with the block's own start time, so the model sees the scale of
// the timestamps it should return; the "end" of 45.2 in the next piece is fixed.
const QString kOutputFormat = QStringLiteral("\n\nOUTPUT FORMAT — respond with a JSON array only, no other text. The \"start\" and \"end\" values must be in SECONDS (matching the transcript timestamps above):\n[\n  {\"start\": ");
const QString kOutputExampleTail = QStringLiteral(", \"end\": 45.2, \"text\": \"original transcript excerpt\", \"prompt\": \"image prompt here\"},\n  ...\n]");

// The names line asked for here is what extractCharacterNames looks for in the reply, so its
// wording must change together with kCharactersPrefix and the '|' separator. The transcript is
// added directly after the last line.
const QString kCharacterSheetRequest = QString::fromUtf8(
    "You are analyzing a story transcript to create a visual CHARACTER REFERENCE SHEET for an illustrator. Read the ENTIRE transcript below, then describe each named character or significant figure so every illustration depicts them consistently.\n"
    "\n"
    "IMPORTANT: Start your response with a line listing all character names separated by pipe characters, prefixed with \"CHARACTERS: \". For example:\n"
    "CHARACTERS: 贾宝玉|林黛玉|薛宝钗|王熙凤\n"
    "\n"
    "Then for each character write ONE compact paragraph starting with their name followed by a colon, covering:\n"
    "- Name and approximate age\n"
    "- ETHNICITY and facial features (e.g. \"East Asian with monolid eyes, warm ivory skin\"   or \"South Asian with deep brown skin\") — always state ethnicity explicitly based on   the story's cultural setting. This is critical for image generation accuracy.\n"
    "- Build, skin tone, hair (color, length, style)\n"
    "- Signature clothing / outfit\n"
    "- Distinguishing features (accessories, scars, posture, expression tendencies)\n"
    "\n"
    "If the transcript doesn't explicitly describe a character's appearance, infer reasonable defaults from the story's period, setting, and cultural context, and state them as fact (do not hedge with \"possibly\" or \"might\"). For example, characters in a Chinese historical story should have East Asian features, black hair, and period-appropriate Chinese clothing — do NOT default to Western appearance.\n"
    "\n"
    "Also note in 1-2 lines:\n"
    "- Period and setting (e.g. \"18th-century Qing dynasty aristocratic household\")\n"
    "- Recurring visual motifs (gardens, objects, architecture)\n"
    "\n"
    "Keep the entire output under 500 words. Plain text, no markdown headers.\n"
    "\n"
    "TRANSCRIPT:\n");

// Without the space that the request shows after the colon, so a reply that leaves it out still
// matches; the names are trimmed afterwards.
const QString kCharactersPrefix = QStringLiteral("CHARACTERS:");

// Covers line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators. A CR LF pair counts as two breaks, which only gives extractCharacterNames
// an empty line to pass over.
bool isDirectorLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// A piece of a density range as a whole decimal number: digits with an optional leading '+',
// nothing else, within 64 bits.
std::optional<int64_t> densityPiece(QStringView piece) {
  QStringView digits = piece;
  // std::from_chars takes no leading '+', so it is removed here; a second one then fails the digit
  // check.
  if (digits.startsWith(QLatin1Char('+'))) digits = digits.sliced(1);
  if (digits.isEmpty()) return std::nullopt;
  // Checked before the conversion to Latin-1, so digits of other scripts, spaces and signs are
  // refused on their original characters.
  for (QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  const QByteArray latin = digits.toLatin1();
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
  // A number beyond 64 bits, such as 9223372036854775808, reports an error code and is dropped
  // rather than clamped.
  if (ec != std::errc() || end != latin.constData() + latin.size()) return std::nullopt;
  return value;
}

// The prompt shows times to one decimal; timedScenes works with the unrounded block times instead.
QString secondsText(double seconds) { return formatFixed(seconds, 1); }

}  // namespace

// Cuts after count user-perceived characters, so an emoji or a letter with combining marks is not
// split. A text with fewer is returned whole: "ab" with a count of 5 gives boundaries 1 and 2,
// then -1, which ends the loop.
QString AIDirectorService::graphemePrefix(const QString& text, qsizetype count) {
  if (count <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype taken = 0;
  while (finder.toNextBoundary() > 0) {
    if (++taken == count) return text.left(finder.position());
  }
  return text;
}

// Pieces that are not plain numbers are skipped without an error: "6-8" gives {6, 8}, "6-x" gives
// {6}, and "6 - 8" gives nothing because of the spaces. As '-' is the separator, no result is
// negative, which targetSceneCount relies on.
std::vector<int64_t> AIDirectorService::densityNumbers(QStringView range) {
  std::vector<int64_t> numbers;
  for (QStringView piece : range.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
    if (auto n = densityPiece(piece)) numbers.push_back(*n);
  }
  return numbers;
}

// Leans two thirds of the way towards the upper number: {5, 8} gives (5 + 16) / 3 = 7, and {4, 8}
// gives 20 / 3, cut to 6. With one number, or three and more, the first is the target. The 6 for
// an unreadable range agrees with the 3 to 8 that blockInstruction then states: (3 + 16) / 3 is
// also 6.
int64_t AIDirectorService::targetSceneCount(const std::vector<int64_t>& numbers) {
  if (numbers.empty()) return 6;
  if (numbers.size() != 2) return numbers.front();
  // In 128 bits: the sum of two 64-bit numbers and twice one of them cannot overflow, and the
  // third of it fits 64 bits again (both numbers are at least 0).
  const __int128 sum = __int128(numbers[0]) + 2 * __int128(numbers[1]);
  return int64_t(sum / 3);
}

// Builds the prompt in a fixed order: opening, part note, rules, character sheet, transcript
// lines, output format. The block's first and last cue times appear in several places and must
// agree, since the model is told to cover exactly that span. Without cues both read as zero.
QString AIDirectorService::blockInstruction(const BlockRequest& request) {
  const std::vector<int64_t> numbers = densityNumbers(request.densityRange);
  const QString count = QString::number(targetSceneCount(numbers));
  const QString blockStart = secondsText(request.cues.isEmpty() ? 0.0 : request.cues.first().startTime);
  const QString blockEnd = secondsText(request.cues.isEmpty() ? 0.0 : request.cues.last().endTime);

  QString text = kBlockOpening;
  text += request.conciseForTokenLimit ? QStringLiteral("Flux (token-limited)") : QStringLiteral("Gemini Imagen");
  text += QStringLiteral(".\n\n");
  // A transcript that fits one block gets no part note. The index counts from zero, so block 0 of
  // 3 reads "part 1 of 3".
  if (request.blockCount >= 2) {
    text += QStringLiteral("This is part ") + QString::number(request.blockIndex + 1) + QStringLiteral(" of ") +
            QString::number(request.blockCount) + QStringLiteral(" of the transcript (covering ") + blockStart +
            QStringLiteral("s to ") + blockEnd + QStringLiteral("s). Generate approximately ") + count +
            QStringLiteral(" scenes (at least ") + QString::number(numbers.empty() ? 3 : numbers.front()) +
            QStringLiteral(", up to ") + QString::number(numbers.empty() ? 8 : numbers.back()) +
            QStringLiteral(") for this section.\n");
  }
  // The range goes in as the caller wrote it, even when densityNumbers could read nothing from it;
  // only the count is derived.
  text += kRulesOpening + count + QStringLiteral(" scenes, range ") + request.densityRange + kRangeTail;
  text += blockStart + QStringLiteral("s to ") + blockEnd;
  text += kFirstSceneNear + blockStart + kLastSceneNear + blockEnd + QStringLiteral("s.\n");
  text += request.conciseForTokenLimit ? kConciseRules : kFullRules;
  if (!request.style.isEmpty()) {
    text += (request.conciseForTokenLimit ? kConciseStyleRule : kFullStyleRule) + request.style + QLatin1Char('"');
  }
  if (request.userInstructions && !request.userInstructions->isEmpty()) {
    text += kInstructionsRule + *request.userInstructions + QLatin1Char('"');
  }
  // Ends the line of rule 6 or 7, whichever came last. When neither was written, the rules already
  // end in a line break and this leaves a blank line.
  text += QLatin1Char('\n');
  if (!request.characterSheet.isEmpty()) {
    text += kCharacterBlockHeader + request.characterSheet + QLatin1Char('\n');
  }
  text += kTranscriptHeading;
  // One line per cue, in the form "[t=12.0s → 15.5s] text", with the same unit the output format
  // asks for.
  for (const SubtitleCue& cue : request.cues) {
    text += QStringLiteral("[t=") + secondsText(cue.startTime) + QStringLiteral("s → ") + secondsText(cue.endTime) +
            QStringLiteral("s] ") + cue.text + QLatin1Char('\n');
  }
  text += kOutputFormat + blockStart + kOutputExampleTail;
  return text;
}

QString AIDirectorService::characterSheetInstruction(const QString& transcript) {
  return kCharacterSheetRequest + transcript;
}

// Reduces a reply to its JSON array in two steps: a surrounding code fence is removed, then
// whatever lies outside the first '[' and the last ']'. A reply without such a pair passes through
// trimmed, and decodeScenes reports it if it can't be parsed.
QString AIDirectorService::cleanJSONResponse(const QString& reply) {
  QString text = reply.trimmed();
  const QString fence = QStringLiteral("```");
  if (text.startsWith(fence)) {
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // Drops the whole opening line, including a language tag such as "json". A fenced reply on a
    // single line has no break to find; its opening fence is cut off by the bracket step below.
    if (lineEnd >= 0) text.remove(0, lineEnd + 1);
    const qsizetype closing = text.lastIndexOf(fence);
    if (closing >= 0) text.truncate(closing);
  }
  const qsizetype open = text.indexOf(QLatin1Char('['));
  const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
  if (open >= 0 && close > open) text = text.sliced(open, close - open + 1);
  return text.trimmed();
}

// Accepts or refuses a reply as a whole: one JsonCodingError from any element discards the scenes
// read before it. An empty array is a valid reply and gives an empty list.
MediaResult<QList<AIDirectorService::RawScenePrompt>> AIDirectorService::decodeScenes(const QString& cleaned) {
  const QByteArray bytes = cleaned.toUtf8();
  auto unreadable = [](const QString& why) {
    return MediaError::make(kErrorDomain, 1, QStringLiteral("The model's reply could not be read as scenes (") + why +
                                                 QStringLiteral(")."));
  };
  // Measured in UTF-8 bytes, not characters, and before parsing, so an oversized reply costs no
  // parse.
  if (bytes.size() > kMaxReplyBytes) {
    return unreadable(QStringLiteral("longer than %1 bytes").arg(kMaxReplyBytes));
  }
  try {
    // An array of objects of plain values; a little room for keys nobody reads.
    const JsonDocument document = parseJsonDocument(bytes, JsonLimits{kMaxReplyBytes, 8});
    const JsonReader root(document);
    // Counted before any scene is built, so a list that is too long is refused without converting
    // its elements.
    if (root.arraySize() > std::size_t(kMaxScenesPerBlock)) {
      return unreadable(QStringLiteral("more than %1 scenes").arg(kMaxScenesPerBlock));
    }
    return root.readList<RawScenePrompt>([](const JsonReader& element) {
      element.expectObject();
      RawScenePrompt scene;
      scene.start = element.get<double>("start");
      scene.end = element.get<double>("end");
      scene.text = element.get<QString>("text");
      scene.prompt = element.get<QString>("prompt");
      return scene;
    });
  } catch (const JsonCodingError& e) {
    return unreadable(e.description());
  }
}

// Keeps the model's times unless they are bunched, meaning the scenes span less than half of a
// block longer than 10 s. For a block from 0 to 100 s, four scenes spanning 0 to 40 s are bunched
// and become 0-25, 25-50, 50-75 and 75-100. Texts, prompts and their order stay as they were.
QList<ScenePrompt> AIDirectorService::timedScenes(const QList<RawScenePrompt>& scenes, double blockStart,
                                                  double blockEnd) {
  QList<ScenePrompt> out;
  if (scenes.isEmpty()) return out;
  const double expected = blockEnd - blockStart;
  // Taken from the first and last list entries, without sorting; a reply in reverse order can give
  // a negative span, which counts as bunched in a block over 10 s.
  const double actual = scenes.last().end - scenes.first().start;
  const bool bunched = expected > 10.0 && actual < 0.5 * expected;
  if (bunched) {
    ConsoleLog::line(QStringLiteral("⚠️ AIDirector: Gemini returned bunched timestamps (") + formatFixed(actual, 0) +
                     QStringLiteral("s span vs ") + formatFixed(expected, 0) +
                     QStringLiteral("s expected). Redistributing evenly."));
  }
  // The early return for an empty list keeps this division from being by zero.
  const double slot = expected / double(scenes.size());
  out.reserve(scenes.size());
  for (qsizetype i = 0; i < scenes.size(); ++i) {
    ScenePrompt scene;
    scene.text = scenes[i].text;
    scene.prompt = scenes[i].prompt;
    scene.startTime = bunched ? blockStart + slot * double(i) : scenes[i].start;
    // Uses the same formula as the next scene's start, so redistributed scenes meet without gaps.
    scene.endTime = bunched ? blockStart + slot * double(i + 1) : scenes[i].end;
    out.append(std::move(scene));
  }
  return out;
}

// Lengthens a scene to the start of the next one: an end of 4.0 before a start of 5.5 becomes 5.5.
// Overlaps are left alone, and the last scene keeps its end.
void AIDirectorService::closeGaps(QList<ScenePrompt>& scenes) {
  // Written as i + 1 < size so that an empty list and a single scene both skip the loop.
  for (qsizetype i = 0; i + 1 < scenes.size(); ++i) {
    if (scenes[i].endTime < scenes[i + 1].startTime) scenes[i].endTime = scenes[i + 1].startTime;
  }
}

// Reads the names from the first line that starts with the prefix, in exactly that case, after
// trimming spaces and tabs. That line settles the result even if it lists nobody; without such a
// line the list is empty.
QStringList AIDirectorService::extractCharacterNames(QStringView sheet) {
  qsizetype lineStart = 0;
  // Equality is allowed because a sheet that is empty or ends in a break still has an empty last
  // line; slicing zero characters at the end is valid, and the next step moves past it.
  while (lineStart <= sheet.size()) {
    qsizetype lineEnd = lineStart;
    while (lineEnd < sheet.size() && !isDirectorLineBreak(sheet[lineEnd])) ++lineEnd;
    const QString line = trimSpacesAndTabs(sheet.sliced(lineStart, lineEnd - lineStart).toString());
    if (line.startsWith(kCharactersPrefix)) {
      QStringList names;
      const QString rest = trimSpacesAndTabs(line.sliced(kCharactersPrefix.size()));
      for (const QString& piece : rest.split(QLatin1Char('|'))) {
        QString name = trimSpacesAndTabs(piece);
        // Drops the empty pieces of a stray separator, so "A||B|" gives A and B. Repeated names
        // are kept.
        if (!name.isEmpty()) names.append(std::move(name));
      }
      return names;
    }
    lineStart = lineEnd + 1;
  }
  return {};
}

}  // namespace tovalen::ai
