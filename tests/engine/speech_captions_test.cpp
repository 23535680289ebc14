// Captions from speech with a scripted recognizer: the chunks a file is cut into, the phrases
// made of a chunk's words, a failing chunk among good ones, the locale without a recognizer; and
// the engine placing phrases through the clip's mapping (in-point, speed), on one new lane, as
// one undo step.
#include "engine_test_support.h"

#include "engine/auto_caption_service.h"

#include <QMutex>

#include <cmath>
#include <limits>
#include <map>

namespace tovalen::test {
namespace {

using speech::RecognizedWord;

// Each word lasts 0.3 s and starts STEP after the one before, so a phrase built from these ends
// 0.3 s after its last word starts: six words at the default step span 5 x 0.5 + 0.3 = 2.8 s.
std::vector<RecognizedWord> wordsAt(const QStringList& texts, double start, double step = 0.5) {
  std::vector<RecognizedWord> out;
  for (qsizetype i = 0; i < texts.size(); ++i) out.push_back({texts[i], start + step * double(i), 0.3});
  return out;
}

// The table pins both sides of the rule for a short tail: a rest of 0.4 s (50.4) gives no chunk, a
// rest of 0.6 s (25.6) does. Zero, negative, infinite and NaN totals must give an empty list, so a
// loop that only compares against the total would not end on infinity.
TEST(CaptionChunks, CutsTheFileIntoPiecesOf25Seconds) {
  struct Case {
    double total;
    std::vector<std::pair<double, double>> chunks;  // start, length
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {60.3, {{0, 25}, {25, 25}, {50, 60.3 - 50}}},
      {50.4, {{0, 25}, {25, 25}}},  // the 0.4 s at 50 s is skipped
      {50.0, {{0, 25}, {25, 25}}},
      {25.6, {{0, 25}, {25, 25.6 - 25}}},
      {0.4, {}},
      {0, {}},
      {-3, {}},
      {inf, {}},
      {std::nan(""), {}},
  };
  for (const Case& c : cases) {
    const std::vector<CaptionChunk> got = captionChunks(c.total);
    // Asserted rather than expected, because the loop below indexes the expected chunks by the
    // position in the result.
    ASSERT_EQ(got.size(), c.chunks.size()) << c.total;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.chunks[i].first) << c.total;
      // The tail length comes from a subtraction, so it is compared with a few units of rounding
      // allowed; starts are multiples of 25, exact in a double, and are compared exactly.
      EXPECT_DOUBLE_EQ(got[i].length, c.chunks[i].second) << c.total;
    }
  }
}

// Word times count from the start of their chunk, and the second argument is that chunk's start in
// the file. Thirteen words split 6 + 6 + 1; with words 0.5 s apart from 1.0, the second phrase
// opens at word 6, so at 25 + 1 + 6 x 0.5 = 29 s.
TEST(CaptionPhrases, GroupsSixWordsAndKeepsTheShortestLength) {
  QStringList thirteen;
  for (int i = 0; i < 13; ++i) thirteen.append(QStringLiteral("w%1").arg(i));
  const std::vector<CaptionSegment> p = captionPhrases(wordsAt(thirteen, 1.0), 25.0);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].text, QStringLiteral("w0 w1 w2 w3 w4 w5"));
  EXPECT_EQ(p[1].text, QStringLiteral("w6 w7 w8 w9 w10 w11"));
  EXPECT_EQ(p[2].text, QStringLiteral("w12"));
  EXPECT_DOUBLE_EQ(p[0].startTime, 26.0);
  EXPECT_DOUBLE_EQ(p[0].duration, 2.5 + 0.3);  // first word's start to the sixth one's end
  EXPECT_DOUBLE_EQ(p[1].startTime, 29.0);

  // A lone word of 0.2 s is stretched to the shortest phrase length, 1.5 s, while its start stays
  // at 25 + 3 = 28 s.
  const std::vector<CaptionSegment> one = captionPhrases({{QStringLiteral("hi"), 3.0, 0.2}}, 25.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].startTime, 28.0);
  EXPECT_DOUBLE_EQ(one[0].duration, 1.5);

  // A phrase of blanks and line breaks is dropped; its neighbours keep their untrimmed text.
  std::vector<RecognizedWord> blanks = wordsAt({" ", "\n", " ", "\t", " ", " ", " a", "b "}, 0);
  // The first six entries fill one group that is blank when joined, so it goes. The other two join
  // with a space between them: " a" + " " + "b " gives " a b ", which shows that trimming serves
  // the blank test and not the text that is kept.
  const std::vector<CaptionSegment> kept = captionPhrases(blanks, 0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QStringLiteral(" a b "));
  EXPECT_TRUE(captionPhrases({}, 10).empty());
}

// A number in brackets at the end is cut only when a word stands before it: "read(12)" becomes
// "read", but "(2)" stays whole, and "f(x)" stays because its brackets hold no number. Markers in
// angle brackets, square brackets or double plus signs are dropped entirely, and the order of the
// rest is kept.
TEST(SpokenWords, DropsFillersAndPronunciationSuffixes) {
  std::vector<RecognizedWord> in;
  for (const char* w : {"<s>", "the(2)", "<sil>", "[NOISE]", "cat", "[SPEECH]", "++BREATH++", "read(12)", "(2)", "f(x)",
                        "</s>"})
    in.push_back({QString::fromUtf8(w), 0, 0.1});
  QStringList out;
  for (const RecognizedWord& w : speech::spokenWords(in)) out.append(w.text);
  EXPECT_EQ(out, (QStringList{"the", "cat", "read", "(2)", "f(x)"}));
}

// A recognizer that answers per chunk from a script keyed by the chunk's first sample time.
struct Script {
  // Held by the recognizer and by the platform functions while they touch the script, so they may
  // run off the test's thread. The tests read the fields without it, once the transcription has
  // ended.
  QMutex mutex;
  std::map<int, MediaResult<std::vector<RecognizedWord>>> answers;  // chunk start (s) -> answer
  QList<std::pair<double, double>> extracted;                        // start, length asked
  int recognizersMade = 0;
};

class ScriptedRecognizer : public speech::SpeechRecognizer {
 public:
  explicit ScriptedRecognizer(std::shared_ptr<Script> s) : script_(std::move(s)) {}
  // The span alone tells which chunk is being recognized, so the chunk start travels inside the
  // samples. A start with no scripted answer gives an empty word list, which is a success with
  // nothing heard and not an error; a test scripts only the chunks it cares about.
  MediaResult<std::vector<RecognizedWord>> recognize(std::span<const int16_t> pcm) override {
    // The fake PCM carries its chunk start in its first sample.
    const int start = pcm.empty() ? -1 : pcm[0];
    QMutexLocker lock(&script_->mutex);
    const auto it = script_->answers.find(start);
    if (it == script_->answers.end()) return std::vector<RecognizedWord>{};
    return it->second;
  }

 private:
  std::shared_ptr<Script> script_;
};

// The lambdas share ownership of the script, so it lives as long as any copy of them, and a test
// can still add answers after the service is made.
AutoCaptionService::Platform scriptedPlatform(std::shared_ptr<Script> script, double total) {
  AutoCaptionService::Platform p;
  p.makeRecognizer = [script](const QString& locale) -> std::unique_ptr<speech::SpeechRecognizer> {
    // Every locale but this exact one gets a null recognizer, which the service has to turn into
    // its "unavailable" error.
    if (locale != QStringLiteral("en-US")) return nullptr;
    QMutexLocker lock(&script->mutex);
    ++script->recognizersMade;
    return std::make_unique<ScriptedRecognizer>(script);
  };
  p.loadDuration = [total](const QUrl&) -> MediaResult<double> { return total; };
  p.extractPcm = [script](const QUrl&, double start, double length) -> MediaResult<std::vector<int16_t>> {
    QMutexLocker lock(&script->mutex);
    script->extracted.append({start, length});
    std::vector<int16_t> pcm(size_t(length * speech::kRecognizerSampleRate), 0);
    // Marks the chunk for ScriptedRecognizer. It needs a length of at least one sample, and a
    // start that fits 16 bits; the starts used here, 0, 25 and 50, are whole seconds and lose
    // nothing in the cast.
    pcm[0] = int16_t(start);
    return pcm;
  };
  return p;
}

// The 60.3 s file gives chunks at 0, 25 and 50, and the middle one fails. The result is still a
// success holding the phrases of the other two, the last one at 50 + 2 = 52 s, and the failure
// shows only in the log, named by its chunk's start.
TEST(AutoCaptionServiceTest, AFailingChunkLeavesTheOthers) {
  LogCapture log;
  auto script = std::make_shared<Script>();
  script->answers.emplace(0, wordsAt({"one", "two"}, 1.0));
  script->answers.emplace(25, MediaError::make(QStringLiteral("PocketSphinx"), -1, QStringLiteral("decoder broke")));
  script->answers.emplace(50, wordsAt({"three"}, 2.0));
  const AutoCaptionService service(scriptedPlatform(script, 60.3));
  const AutoCaptionService::Result r = service.transcribe(QUrl::fromLocalFile(QStringLiteral("/m.mp4")), QStringLiteral("en-US"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at(0).text, QStringLiteral("one two"));
  EXPECT_DOUBLE_EQ(r->at(0).startTime, 1.0);
  EXPECT_EQ(r->at(1).text, QStringLiteral("three"));
  EXPECT_DOUBLE_EQ(r->at(1).startTime, 52.0);
  EXPECT_EQ(log.lines().filter(QStringLiteral("Auto Caption Error on chunk")),
            QStringList{QStringLiteral("⚠️ Auto Caption Error on chunk 25.0: decoder broke")});
  EXPECT_EQ(script->recognizersMade, 1);  // one recognizer serves every chunk
  ASSERT_EQ(script->extracted.size(), 3);
  EXPECT_DOUBLE_EQ(script->extracted[2].second, 60.3 - 50);
}

// An unknown locale fails the whole call before any audio is extracted. A length that yields no
// chunks is different: the call succeeds with an empty list.
TEST(AutoCaptionServiceTest, RefusesALocaleWithoutRecognizerAndEndsOnOddLengths) {
  auto script = std::make_shared<Script>();
  const AutoCaptionService service(scriptedPlatform(script, 60));
  const AutoCaptionService::Result r = service.transcribe(QUrl(), QStringLiteral("fr-FR"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().domain, QStringLiteral("Tovalen"));
  EXPECT_EQ(r.error().code, 2);
  EXPECT_EQ(r.error().description, QStringLiteral("Speech recognizer unavailable for locale fr-FR."));
  EXPECT_TRUE(script->extracted.isEmpty());

  for (double total : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.4}) {
    const AutoCaptionService odd(scriptedPlatform(script, total));
    const AutoCaptionService::Result empty = odd.transcribe(QUrl(), QStringLiteral("en-US"));
    ASSERT_TRUE(empty.ok()) << total;
    EXPECT_TRUE(empty->empty()) << total;
  }
  // Still empty after the three odd lengths too, since without chunks there is nothing to extract.
  EXPECT_TRUE(script->extracted.isEmpty());
}

// Hyphen and underscore both work and a bare "en" is enough, but case counts: "en-us" finds no
// model. Strings with path parts find none either, even when they begin with a known locale.
TEST(AutoCaptionServiceTest, TheRealTableKnowsOnlyEnglishOnTheUsModel) {
  const std::optional<speech::PocketSphinxModel> us = speech::pocketSphinxModelForLocale(QStringLiteral("en-US"));
  ASSERT_TRUE(us);
  for (const char* locale : {"en-US", "en_US", "en", "en-GB", "en_GB"}) {
    const std::optional<speech::PocketSphinxModel> model = speech::pocketSphinxModelForLocale(QString::fromUtf8(locale));
    ASSERT_TRUE(model) << locale;
    EXPECT_EQ(model->acousticModel, us->acousticModel) << locale;
  }
  for (const char* locale : {"en-us", "zh-CN", "es-ES", "fr-FR", "", "../../etc", "en-US/../x"})
    EXPECT_FALSE(speech::pocketSphinxModelForLocale(QString::fromUtf8(locale))) << locale;
  // The service asks its platform why; a platform that does not say counts every locale in.
  EXPECT_EQ(AutoCaptionService().unavailableReason(QStringLiteral("zh-CN")),
            QStringLiteral("No speech model packaged"));
  EXPECT_EQ(AutoCaptionService().unavailableReason(QStringLiteral("en-GB")), std::nullopt);
  EXPECT_EQ(AutoCaptionService(AutoCaptionService::Platform{}).unavailableReason(QStringLiteral("zh-CN")), std::nullopt);
}

// --- The engine's captions ---------------------------------------------------------------------

class CaptionEngineTest : public EngineTest {
 protected:
  // Puts the scripted service in the engine's place for captions. The 60.3 s here is the length of
  // the file, whatever part of it a test's clip shows.
  void customize(EngineServices& services) override {
    services.autoCaptions = std::make_shared<AutoCaptionService>(scriptedPlatform(script, 60.3));
  }
  // The engine must call back on failures and empty results as well, or this helper fails. DONE is
  // a local caught by reference, so the wait has to end before it goes out of scope. A failed
  // assertion leaves only this helper, and the calling test goes on.
  void caption(const QUuid& id, const QString& locale = QStringLiteral("en-US")) {
    bool done = false;
    engine->generateAutoCaptions(id, locale, [&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    settle();
  }
  // Picks tracks by their text payload, so a text track that a test adds itself would be counted
  // as well.
  QList<EditorTrack> captions() const {
    QList<EditorTrack> out;
    for (const EditorTrack& t : engine->tracks()) {
      if (t.textPayload) out.append(t);
    }
    return out;
  }
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(CaptionEngineTest, PhrasesFollowTheClipsMapping) {
  // Phrases at 3 s and 8 s of the file (chunk 0) and at 30 s (chunk 25).
  script->answers.emplace(0, std::vector<RecognizedWord>{{"early", 3.0, 0.2}, {"x", 3.1, 0.1}, {"x", 3.2, 0.1},
                                                         {"x", 3.3, 0.1}, {"x", 3.4, 0.1}, {"x", 3.5, 0.1},
                                                         {"later", 8.0, 0.5}});
  script->answers.emplace(25, std::vector<RecognizedWord>{{"end", 5.0, 3.0}});
  struct Case {
    const char* label;
    double sourceStart, sourceLength;
    float rate;
    std::vector<std::tuple<QString, double, double>> expected;  // first word, start, length
  };
  const std::vector<Case> cases = {
      {"untrimmed", 0, 60.3, 1.0f, {{"early", 13.0, 1.5}, {"later", 18.0, 1.5}, {"end", 40.0, 3.0}}},
      {"trimmed to 5 s", 5, 20, 1.0f, {{"later", 13.0, 1.5}}},  // 3 s and 30 s lie outside
      {"twice as fast", 5, 30, 2.0f, {{"later", 11.5, 0.75}, {"end", 22.5, 1.5}}},
      {"half speed", 0, 10, 0.5f, {{"early", 16.0, 3.0}, {"later", 26.0, 3.0}}},
  };
  for (const Case& c : cases) {
    EditorTrack clip = makeClip(10, c.sourceLength, 0, QUrl::fromLocalFile(QStringLiteral("/media/talk.mp4")));
    clip.timeRangeInAsset.start = timeAt(c.sourceStart);
    clip.playbackRate = c.rate;
    // Starting again from the clip alone keeps the captions of the previous case out of the count.
    engine->setTracks({clip});
    caption(clip.id());
    const QList<EditorTrack> got = captions();
    ASSERT_EQ(got.size(), qsizetype(c.expected.size())) << c.label;
    for (qsizetype i = 0; i < got.size(); ++i) {
      const auto& [word, start, length] = c.expected[size_t(i)];
      EXPECT_TRUE(got[i].textPayload->startsWith(word)) << c.label << " " << got[i].textPayload->toStdString();
      EXPECT_NEAR(startOf(got[i]), start, 1e-3) << c.label;
      EXPECT_NEAR(got[i].timeRangeInAsset.duration.seconds(), length, 1e-3) << c.label;
      EXPECT_EQ(got[i].layerIndex, 1) << c.label;
    }
  }
}

// Eight words make two phrases and "far" a third. The highest lane in use is 4, not the clip's own
// 0, so all three go on lane 5, although lanes 2 and 3 are free.
TEST_F(CaptionEngineTest, OneLaneAboveAllAndOneUndoStep) {
  script->answers.emplace(0, wordsAt({"a", "b", "c", "d", "e", "f", "g", "h"}, 1.0, 1.0));
  script->answers.emplace(50, wordsAt({"far"}, 9.0));  // ends at 59 + 1.5 s: lengthens the timeline
  EditorTrack clip = makeClip(0, 60.3, 0, QUrl::fromLocalFile(QStringLiteral("/media/talk.mp4")));
  QList<EditorTrack> tracks{clip, makeClip(0, 5, 1), makeClip(0, 5, 4)};
  engine->setTracks(tracks);
  // The length has to be worked out for the new tracks before it is read, as it is the baseline
  // for both the growth check and the undo check.
  engine->updateMasterDuration();
  const double before = engine->masterDuration().seconds();
  caption(clip.id());
  const QList<EditorTrack> got = captions();
  ASSERT_EQ(got.size(), 3);
  for (const EditorTrack& t : got) EXPECT_EQ(t.layerIndex, 5);
  const EditorTrack& t = got.front();
  EXPECT_EQ(*t.textPayload, QStringLiteral("a b c d e f"));
  EXPECT_EQ(t.fontName, QStringLiteral("Helvetica-Bold"));
  EXPECT_EQ(t.fontSize, 48);
  EXPECT_EQ(t.normalizedTextPosition, QPointF(0.5, 0.85));
  EXPECT_EQ(t.boxSize, QSizeF(0.8, 0.15));
  EXPECT_EQ(t.backgroundColor, (RGBColor{0, 0, 0, 0.5}));
  EXPECT_EQ(t.textColor, RGBColor::white);
  EXPECT_FALSE(t.assetURL);
  EXPECT_GT(engine->masterDuration().seconds(), before);
  EXPECT_EQ(log.lines().filter(QStringLiteral("✅ Engine: Generated")), QStringList{"✅ Engine: Generated 3 auto-captions."});
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Auto Captions"));
  // A single undo takes away all three captions and also brings back the old timeline length, so
  // the two changes belong to one step.
  engine->undoManager()->undo();
  settle();
  EXPECT_TRUE(captions().isEmpty());
  EXPECT_EQ(engine->tracks().size(), 3);
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), before);
}

// Each of the four calls must leave the tracks alone and register no undo step, as an empty one
// would give the user an undo that does nothing. Only the missing recognizer logs an error.
TEST_F(CaptionEngineTest, FailuresAndEmptyResultsChangeNothing) {
  EditorTrack clip = makeClip(0, 60.3, 0, QUrl::fromLocalFile(QStringLiteral("/media/talk.mp4")));
  const EditorTrack text = makeText(0, 5);
  engine->setTracks({clip, text});
  caption(clip.id(), QStringLiteral("fr-FR"));
  EXPECT_EQ(log.lines().filter(QStringLiteral("Auto Caption")),
            QStringList{"⚠️ Auto Caption Error: Speech recognizer unavailable for locale fr-FR."});
  caption(clip.id());           // nothing recognized
  caption(text.id());           // not a media clip
  caption(QUuid::createUuid()); // no such track
  EXPECT_EQ(engine->tracks().size(), 2);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_TRUE(log.lines().filter(QStringLiteral("✅ Engine")).isEmpty());
}

}  // namespace
}  // namespace tovalen::test
