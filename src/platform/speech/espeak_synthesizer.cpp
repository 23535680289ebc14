/*
 * Lists eSpeak's voices and turns text into float samples. Both calls take the engine mutex and
 * start the library if needed. synthesize then sets voice, rate and pitch and publishes its
 * RunningCall in g_running, the only route by which the C callback reaches the sink. Output is
 * synchronous, so the blocks have been delivered when espeak_Synth returns and the pointer can be
 * cleared. The sink runs with the mutex held and must not call back into these two functions.
 */
#include "platform/speech/speech_synthesizer.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <espeak-ng/speak_lib.h>

namespace tovalen::speech {

namespace {

MediaError synthError(const QString& text) { return MediaError::make(QStringLiteral("eSpeak"), -1, text); }

std::mutex& engineMutex() {
  static std::mutex m;
  return m;
}

// Guarded by engineMutex(): the sink of the call running now and what it learnt.
struct RunningCall {
  const SynthesisSink* sink = nullptr;
  int sampleRate = 0;
  bool stopped = false;
  // Reused from block to block; the span handed to the sink points into it, so its samples last
  // only until the next callback.
  std::vector<float> scratch;
};
RunningCall* g_running = nullptr;

int synthCallback(short* wav, int count, espeak_EVENT*) {
  RunningCall* call = g_running;
  if (!call || call->stopped) return 1;
  // A block without samples is skipped, so the empty end block comes from synthesize alone.
  if (!wav || count <= 0) return 0;
  call->scratch.resize(size_t(count));
  // Maps 16-bit samples to [-1, 1): -32768 becomes -1 and 16384 becomes 0.5.
  for (int i = 0; i < count; ++i) call->scratch[size_t(i)] = float(wav[i]) / 32768.0f;
  if (!(*call->sink)(std::span<const float>(call->scratch.data(), call->scratch.size()), call->sampleRate)) {
    call->stopped = true;
    return 1;
  }
  return 0;
}

// Starts eSpeak once per process (under engineMutex); its sample rate, or 0 when it cannot start.
int startedSampleRate() {
  // The static keeps a failed start too: after a 0, later calls fail without trying again.
  static int rate = [] {
    const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (r <= 0) return 0;
    espeak_SetSynthCallback(synthCallback);
    return r;
  }();
  return rate;
}

}  // namespace

int speakingRateWordsPerMinute(float rate) {
  double r = std::isnan(rate) ? 0.5 : std::clamp(double(rate), 0.0, 1.0);
  // Two lines that meet at 175: 0.25 gives 80 + 95 * 0.5 = 127.5, rounded to 128, and 0.75 gives
  // 312.5, rounded to 313.
  const double wpm = r <= 0.5 ? 80.0 + (175.0 - 80.0) * (r / 0.5) : 175.0 + (450.0 - 175.0) * ((r - 0.5) / 0.5);
  return int(std::lround(wpm));
}

int espeakPitch(float m) {
  if (std::isnan(m)) return 50;
  if (m <= 0) return 0;
  // One octave is 50 steps: 2 gives 100, 0.5 gives 0 and 1.5 gives about 79.
  return int(std::lround(std::clamp(50.0 + 50.0 * std::log2(double(m)), 0.0, 100.0)));
}

QString bcp47LanguageCode(const QString& espeakLanguage) {
  QStringList parts = espeakLanguage.split(QLatin1Char('-'));
  bool privateUse = false;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // Parts from "x" on stay as they are; otherwise the "rp" of "en-gb-x-rp" would be upper-cased
    // like the region.
    if (parts[i] == QLatin1String("x")) privateUse = true;
    if (i == 0) parts[i] = parts[i].toLower();
    else if (!privateUse && parts[i].size() == 2) parts[i] = parts[i].toUpper();
  }
  return parts.join(QLatin1Char('-'));
}

MediaResult<std::vector<SynthesisVoice>> synthesisVoices() {
  std::lock_guard lock(engineMutex());
  if (!startedSampleRate()) return synthError(QStringLiteral("The speech synthesizer could not start."));
  std::vector<SynthesisVoice> out;
  const espeak_VOICE** voices = espeak_ListVoices(nullptr);
  for (int i = 0; voices && voices[i]; ++i) {
    // languages: pairs of a priority byte and a NUL-terminated name, ended by a zero byte.
    const char* p = voices[i]->languages;
    while (p && *p) {
      const char* language = p + 1;
      out.push_back(SynthesisVoice{bcp47LanguageCode(QString::fromUtf8(language)),
                                   QString::fromUtf8(voices[i]->name ? voices[i]->name : ""), 1});
      // Skips the name and its NUL to reach the next priority byte.
      p = language + std::strlen(language) + 1;
    }
  }
  return out;
}

std::optional<MediaError> synthesize(const SynthesisRequest& request, const SynthesisSink& sink) {
  std::lock_guard lock(engineMutex());
  const int rate = startedSampleRate();
  if (!rate) return synthError(QStringLiteral("The speech synthesizer could not start."));
  espeak_VOICE wanted{};
  QByteArray language = request.languageCode ? request.languageCode->toLower().toUtf8() : QByteArray("en");
  wanted.languages = language.constData();
  // An unmatched language is no error yet: English is tried, and only its failure ends the call.
  if (espeak_SetVoiceByProperties(&wanted) != EE_OK) {
    QByteArray fallback("en");
    wanted.languages = fallback.constData();
    if (espeak_SetVoiceByProperties(&wanted) != EE_OK) return synthError(QStringLiteral("No voice could be chosen."));
  }
  // The final 0 makes the value absolute. Both parameters are set on every call because the engine
  // is shared by the whole process.
  espeak_SetParameter(espeakRATE, speakingRateWordsPerMinute(request.rate), 0);
  espeak_SetParameter(espeakPITCH, espeakPitch(request.pitch), 0);
  RunningCall call;
  call.sink = &sink;
  call.sampleRate = rate;
  g_running = &call;
  const QByteArray text = request.text.toUtf8();
  // Empty text counts as success without reaching the engine, so the sink gets just the end block.
  // Otherwise the size includes the terminating NUL.
  const espeak_ERROR result = text.isEmpty() ? EE_OK
                                             : espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER,
                                                            0, espeakCHARS_UTF8, nullptr, nullptr);
  // Cleared before either return, because it points at a local.
  g_running = nullptr;
  if (result != EE_OK) return synthError(QStringLiteral("The speech synthesizer refused the text."));
  if (!call.stopped) sink(std::span<const float>(), rate);
  return std::nullopt;
}

QThreadPool* synthesisQueue() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return pool;
}

}  // namespace tovalen::speech
