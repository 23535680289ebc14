// The speech platform: the editor's rate and pitch on eSpeak's scales, eSpeak's languages in
// BCP-47 case, the synthesizer's sound and its end mark, and the recognizer's locale table.
#include "platform/speech/speech_recognizer.h"
#include "platform/speech/speech_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::speech {
namespace {

TEST(SpeechScales, RateAndPitch) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The values fit two straight pieces that meet at 0.5: 0.25 is halfway from 80 to 175, 127.5,
  // rounded to 128, and 0.75 is halfway from 175 to 450, 312.5, rounded to 313. Rates outside 0 to
  // 1 are clamped, and NaN gets the middle value, 175.
  const std::vector<std::pair<float, int>> rates = {{0, 80}, {0.25f, 128}, {0.5f, 175}, {0.75f, 313}, {1, 450},
                                                    {-1, 80}, {2, 450}, {nan, 175}};
  for (const auto& [rate, wpm] : rates) EXPECT_EQ(speakingRateWordsPerMinute(rate), wpm) << rate;
  // An octave is worth 50 steps: 50 + 50 * log2(1.5) is about 79.2, so 79. A multiplier of 4 would
  // give 150 and 0.25 would give -50, so both are clamped to 0..100. 0 and -1 have no logarithm
  // and must still land on 0, and NaN on the neutral 50.
  const std::vector<std::pair<float, int>> pitches = {{1, 50}, {2, 100}, {0.5f, 0}, {1.5f, 79}, {4, 100},
                                                      {0.25f, 0}, {0, 0}, {-1, 0}, {nan, 50}};
  for (const auto& [m, p] : pitches) EXPECT_EQ(espeakPitch(m), p) << m;
}

TEST(SpeechScales, LanguageCodes) {
  // A two-letter region right after the language goes to upper case: gb does, but rp behind the x
  // stays as it is, and so do the longer latn and pinyin.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"en-us", "en-US"}, {"fr-fr", "fr-FR"}, {"de", "de"}, {"en-gb-x-rp", "en-GB-x-rp"}, {"cmn-latn-pinyin", "cmn-latn-pinyin"},
      {"EN", "en"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(bcp47LanguageCode(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(SpeechSynthesis, SpeaksIntoBlocksAndMarksTheEnd) {
  const auto voices = synthesisVoices();
  ASSERT_TRUE(voices.ok());
  bool haveUS = false;
  for (const SynthesisVoice& v : voices.value()) {
    EXPECT_EQ(v.quality, 1);
    haveUS = haveUS || v.languageCode == QStringLiteral("en-US");
  }
  EXPECT_TRUE(haveUS);

  struct Run {
    size_t samples = 0;
    int ends = 0;
    bool afterEnd = false;
    int rate = 0;
  };
  // The counts are read as soon as synthesize returns, so all blocks must have reached the sink by
  // then.
  auto run = [](const QString& text, float rate) {
    Run r;
    const auto error = synthesize(SynthesisRequest{text, rate, 1.0f, QStringLiteral("en-US")},
                                  [&r](std::span<const float> s, int sampleRate) {
                                    // Checked before the end is counted, so the end mark itself
                                    // does not set it, but a later block does, even a second empty
                                    // one.
                                    if (r.ends) r.afterEnd = true;
                                    if (s.empty()) ++r.ends;
                                    r.samples += s.size();
                                    r.rate = sampleRate;
                                    return true;
                                  });
    EXPECT_FALSE(error);
    return r;
  };
  const Run normal = run(QStringLiteral("Testing one two three."), 0.5f);
  EXPECT_EQ(normal.rate, 22050);
  EXPECT_EQ(normal.ends, 1);
  EXPECT_FALSE(normal.afterEnd);
  EXPECT_GT(normal.samples, size_t(22050 * 0.5));
  const Run fast = run(QStringLiteral("Testing one two three."), 1.0f);
  EXPECT_LT(fast.samples, normal.samples);  // 450 words a minute against 175
  // Empty text is no error: the sink still gets its one end mark, so a caller that waits for it is
  // not left hanging.
  const Run empty = run(QString(), 0.5f);
  EXPECT_EQ(empty.samples, 0u);
  EXPECT_EQ(empty.ends, 1);

  // A sink that stops: no end mark follows.
  int calls = 0;
  bool sawEnd = false;
  EXPECT_FALSE(synthesize(SynthesisRequest{QStringLiteral("A longer sentence to stop early."), 0.5f, 1.0f, std::nullopt},
                          [&](std::span<const float> s, int) {
                            if (s.empty()) sawEnd = true;
                            ++calls;
                            // False stops the synthesis after this first block, and synthesize
                            // still returns no error: a stop asked by the sink is not a failure.
                            return false;
                          }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(sawEnd);
}

TEST(SpeechRecognition, RecognizesOnlyThroughTheTable) {
  EXPECT_EQ(makePocketSphinxRecognizer(QStringLiteral("fr-FR")), nullptr);
  // A locale shaped like a path gets no recognizer, even though it ends in the name of a real
  // language.
  EXPECT_EQ(makePocketSphinxRecognizer(QStringLiteral("../en-us")), nullptr);
  // British English with the US English model, the only English one packaged; the languages
  // without a model say why.
  EXPECT_NE(makePocketSphinxRecognizer(QStringLiteral("en-GB")), nullptr);
  EXPECT_EQ(pocketSphinxUnavailableReason(QStringLiteral("en-GB")), std::nullopt);
  EXPECT_EQ(pocketSphinxUnavailableReason(QStringLiteral("en-US")), std::nullopt);
  for (const char* locale : {"zh-CN", "es-ES", "../en-us"})
    EXPECT_EQ(pocketSphinxUnavailableReason(QString::fromUtf8(locale)),
              QStringLiteral("No speech model packaged"))
        << locale;
  const std::unique_ptr<SpeechRecognizer> r = makePocketSphinxRecognizer(QStringLiteral("en-US"));
  ASSERT_NE(r, nullptr);
  // Silence: no words (fillers are dropped), and the decoder can be used again.
  const std::vector<int16_t> silence(kRecognizerSampleRate * 2, 0);
  for (int i = 0; i < 2; ++i) {
    const auto words = r->recognize(silence);
    ASSERT_TRUE(words.ok());
    EXPECT_TRUE(words->empty());
  }
}

}  // namespace
}  // namespace tovalen::speech
