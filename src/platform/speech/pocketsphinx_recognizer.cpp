/*
 * Recognizes blocks of PCM with PocketSphinx. The factory looks the locale up in a fixed table,
 * checks the model's files on disk and builds a decoder, which the recognizer then owns together
 * with its configuration. Each recognize call is one utterance: start, feed, end, then walk the
 * segments, turn decoder frames into seconds within the block and filter the words through
 * spokenWords. The sample count kept between calls makes that conversion possible, so calls on one
 * recognizer must not overlap.
 */
#include "platform/speech/speech_recognizer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include <mutex>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace tovalen::speech {

namespace {

MediaError recognizerError(const QString& text) { return MediaError::make(QStringLiteral("PocketSphinx"), -1, text); }

QString modelDir() { return QStringLiteral(TOVALEN_POCKETSPHINX_MODEL_DIR); }

bool modelInstalled(const PocketSphinxModel& model) {
  return QFileInfo(model.acousticModel).isDir() && QFileInfo::exists(model.languageModel) &&
         QFileInfo::exists(model.dictionary);
}

void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

class PocketSphinxRecognizer final : public SpeechRecognizer {
 public:
  // Takes ownership of both pointers; the destructor frees them, the decoder first because it was
  // built from the configuration.
  explicit PocketSphinxRecognizer(ps_decoder_t* decoder, cmd_ln_t* config) : decoder_(decoder), config_(config) {}
  ~PocketSphinxRecognizer() override {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }

  MediaResult<std::vector<RecognizedWord>> recognize(std::span<const int16_t> pcm) override {
    if (ps_start_utt(decoder_) < 0) return recognizerError(QStringLiteral("The recognizer could not start."));
    // The decoder counts frames on across utterances: this block's frames start where the
    // samples fed before it end (100 frames a second; within a frame, as the cepstral mean
    // adapts between blocks).
    const int64_t base = std::llround(samplesBefore_ / double(kSamplesPerFrame));
    // Added only after base is computed, since base must cover just the earlier blocks. After
    // 48000 samples, base is 48000 / 160 = 300 frames.
    samplesBefore_ += int64_t(pcm.size());
    // Fed in pieces of ten seconds: ps_process_raw counts samples in a size_t but some builds
    // keep them in 32-bit frame counters internally.
    constexpr size_t kPiece = size_t(kRecognizerSampleRate) * 10;
    for (size_t at = 0; at < pcm.size(); at += kPiece) {
      // The last piece may be shorter: 400000 samples go in as 160000, 160000 and 80000. An empty
      // block skips the loop.
      const size_t n = std::min(kPiece, pcm.size() - at);
      // The two FALSE flags mean that the search runs as data arrives and that this piece is not
      // the whole utterance.
      if (ps_process_raw(decoder_, pcm.data() + at, n, FALSE, FALSE) < 0) {
        // Closes the open utterance so that a later call can start a new one.
        ps_end_utt(decoder_);
        return recognizerError(QStringLiteral("The recognizer could not read the audio."));
      }
    }
    if (ps_end_utt(decoder_) < 0) return recognizerError(QStringLiteral("The recognizer could not finish."));
    std::vector<RecognizedWord> words;
    // ps_seg_next frees the iterator when it reaches the end, so the loop needs no cleanup as long
    // as it is not left early.
    for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      const char* word = ps_seg_word(seg);
      RecognizedWord w;
      w.text = QString::fromUtf8(word ? word : "");
      // With base 300, a segment starting at frame 350 is at 0.5 s. The clamp catches a first
      // segment that rounding puts just before base.
      w.timestamp = double(std::max<int64_t>(0, sf - base)) / 100.0;
      // The end frame is inclusive, hence the + 1: frames 350 to 379 last 0.30 s.
      w.duration = (ef - sf + 1) / 100.0;
      words.push_back(std::move(w));
    }
    return spokenWords(std::move(words));
  }

 private:
  static constexpr int kSamplesPerFrame = kRecognizerSampleRate / 100;
  ps_decoder_t* decoder_;
  cmd_ln_t* config_;
  int64_t samplesBefore_ = 0;
};

}  // namespace

std::optional<PocketSphinxModel> pocketSphinxModelForLocale(const QString& locale) {
  // The fixed table: the identifier only selects an entry, it never becomes part of a path. US
  // English is the only model Debian packages; British English is recognised with it.
  static const char* const kEnglish[] = {"en-US", "en_US", "en", "en-GB", "en_GB"};
  for (const char* id : kEnglish) {
    // An exact, case-sensitive match: "en-us" finds no model.
    if (locale == QLatin1String(id)) {
      const QString dir = modelDir() + QStringLiteral("/en-us");
      return PocketSphinxModel{dir + QStringLiteral("/en-us"), dir + QStringLiteral("/en-us.lm.bin"),
                               dir + QStringLiteral("/cmudict-en-us.dict")};
    }
  }
  return std::nullopt;
}

std::optional<QString> pocketSphinxUnavailableReason(const QString& locale) {
  const std::optional<PocketSphinxModel> model = pocketSphinxModelForLocale(locale);
  if (!model) return QStringLiteral("No speech model packaged");
  if (!modelInstalled(*model)) return QStringLiteral("US English model not installed");
  return std::nullopt;
}

std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer(const QString& locale) {
  const std::optional<PocketSphinxModel> model = pocketSphinxModelForLocale(locale);
  if (!model || !modelInstalled(*model)) return nullptr;
  // Done before the configuration and decoder are created, as both steps can already write to the
  // log.
  silenceLibraryLog();
  const QByteArray hmm = model->acousticModel.toLocal8Bit();
  const QByteArray lm = model->languageModel.toLocal8Bit();
  const QByteArray dict = model->dictionary.toLocal8Bit();
  // Name and value pairs closed by a null pointer; TRUE makes the parsing strict, so an unknown
  // option fails.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                 dict.constData(), "-logfn", "/dev/null", nullptr);
  if (!config) return nullptr;
  ps_decoder_t* decoder = ps_init(config);
  // No recognizer owns the configuration yet, so it is freed here.
  if (!decoder) {
    cmd_ln_free_r(config);
    return nullptr;
  }
  return std::make_unique<PocketSphinxRecognizer>(decoder, config);
}

std::vector<RecognizedWord> spokenWords(std::vector<RecognizedWord> words) {
  std::vector<RecognizedWord> kept;
  kept.reserve(words.size());
  for (RecognizedWord& w : words) {
    const QString& t = w.text;
    // Markers are recognized by their first character, whatever follows. A bare "++" passes both
    // the start and end tests and is dropped too.
    if (t.isEmpty() || t.startsWith(QLatin1Char('<')) || t.startsWith(QLatin1Char('[')) ||
        (t.startsWith(QStringLiteral("++")) && t.endsWith(QStringLiteral("++"))))
      continue;
    // "word(2)": the dictionary's second pronunciation of "word".
    if (t.endsWith(QLatin1Char(')'))) {
      const qsizetype open = t.lastIndexOf(QLatin1Char('('));
      // Position 0 is excluded because "(2)" would be cut to nothing. For "read(2)", open is 4,
      // the one character between the brackets is a digit, and "read" remains; "read()" and
      // "read(a)" stay whole.
      if (open > 0) {
        bool digits = open + 1 < t.size() - 1;
        for (qsizetype i = open + 1; i < t.size() - 1 && digits; ++i) digits = t.at(i).isDigit();
        if (digits) w.text = t.left(open);
      }
    }
    kept.push_back(std::move(w));
  }
  return kept;
}

}  // namespace tovalen::speech
