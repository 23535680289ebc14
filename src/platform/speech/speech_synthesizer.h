// Speech synthesis with eSpeak NG.
//
// eSpeak NG keeps one synthesizer per process and is not re-entrant: every call here takes the
// synthesizer's lock, and callers that must not block run them on `synthesisQueue()`, the one
// worker that queues them. The synthesizer speaks plain UTF-8 text (no SSML, no phoneme input)
// at its own sample rate (22,050 Hz), mono, and hands the sound on as blocks of 32-bit float
// samples, then one empty block that marks the end, which always comes once `synthesize`
// returns without an error.
//
// Voices are eSpeak's, with their languages written in BCP-47 case ("en-us" becomes "en-US")
// and quality 1 (eSpeak has no enhanced or premium voices). Rates and pitches arrive in the
// editor's scales and are mapped onto eSpeak's (speakingRateWordsPerMinute, espeakPitch).
#pragma once

#include "core/media_error.h"

#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

class QThreadPool;

namespace tovalen::speech {

struct SynthesisVoice {
  QString languageCode;  ///< BCP-47 case ("en-US", "fr-FR", "de")
  QString name;          ///< eSpeak's name of the voice
  int quality = 1;       ///< 1 default (eSpeak has nothing better)
};

struct SynthesisRequest {
  QString text;                         ///< plain text
  float rate = 0.5f;                    ///< 0 slowest, 0.5 normal, 1 fastest
  float pitch = 1.0f;                   ///< pitch multiplier, 1 = the voice's own
  std::optional<QString> languageCode;  ///< the voice's language; none: eSpeak's default voice
};

/// Words a minute for RATE: 0 → 80, 0.5 → 175 (eSpeak's normal), 1 → 450, linear in between,
/// clamped outside; not a number counts as 0.5.
int speakingRateWordsPerMinute(float rate);
/// eSpeak's pitch (0..100, 50 normal) for the multiplier M: clamp(50 + 50 log2 M, 0, 100),
/// rounded; not a number counts as 1.
int espeakPitch(float m);
/// eSpeak's language name ("en-us", "en-gb-x-rp") in BCP-47 case ("en-US", "en-GB-x-rp").
QString bcp47LanguageCode(const QString& espeakLanguage);

/// Called with each block of float samples at SAMPLERATE, then once with an empty block at the
/// end. Returning false stops the synthesis (no end block follows).
using SynthesisSink = std::function<bool(std::span<const float> samples, int sampleRate)>;

/// The installed voices, one entry per language of each voice, in eSpeak's order.
MediaResult<std::vector<SynthesisVoice>> synthesisVoices();
/// Speaks REQUEST into SINK; blocks until done. Fails when eSpeak cannot start or refuses the
/// text or the voice's language.
std::optional<MediaError> synthesize(const SynthesisRequest& request, const SynthesisSink& sink);
/// The one worker on which synthesis calls queue.
QThreadPool* synthesisQueue();

}  // namespace tovalen::speech
