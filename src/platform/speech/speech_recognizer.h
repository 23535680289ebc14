// Speech recognition of 16 kHz mono 16-bit PCM.
//
// `SpeechRecognizer` is what the caption service needs of a recognizer: one block of speech in,
// the recognized words with their times (seconds from the block's first sample) out. The
// platform's recognizer is PocketSphinx with the US English model of Debian's pocketsphinx-en-us,
// reached through a fixed table of locale identifiers; a locale outside the table has no
// recognizer (the identifier never becomes part of a path). One recognizer keeps its decoder
// between blocks and is used by one thread at a time. PocketSphinx's own log goes nowhere, so
// standard error carries only the program's lines.
#pragma once

#include "core/media_error.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tovalen::speech {

/// Samples per second of the PCM a recognizer takes.
inline constexpr int kRecognizerSampleRate = 16000;

/// One recognized word (or what the recognizer reports in its place).
struct RecognizedWord {
  QString text;
  double timestamp = 0;  ///< seconds from the start of the block
  double duration = 0;   ///< seconds
};

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  /// The words of PCM (16 kHz mono signed 16-bit), in spoken order, or the recognizer's error.
  virtual MediaResult<std::vector<RecognizedWord>> recognize(std::span<const int16_t> pcm) = 0;
};

/// The files of one PocketSphinx model.
struct PocketSphinxModel {
  QString acousticModel;  ///< folder (-hmm)
  QString languageModel;  ///< file (-lm)
  QString dictionary;     ///< file (-dict)
};

/// The model the fixed table gives LOCALE ("en-US", "en_US", "en", "en-GB", "en_GB": the US English
/// model), nothing for any other.
std::optional<PocketSphinxModel> pocketSphinxModelForLocale(const QString& locale);

/// Why LOCALE cannot be recognized here, in a few words for the user ("No speech model
/// packaged", "US English model not installed"); nothing when it can be.
std::optional<QString> pocketSphinxUnavailableReason(const QString& locale);

/// The PocketSphinx recognizer for LOCALE; null when the table has no model for it or the
/// model cannot be loaded.
std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizer(const QString& locale);

/// WORDS without the recognizer's fillers ("<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]",
/// "++...++") and with alternative-pronunciation suffixes ("read(2)") taken off.
std::vector<RecognizedWord> spokenWords(std::vector<RecognizedWord> words);

}  // namespace tovalen::speech
