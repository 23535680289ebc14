// Voice-over synthesis: a text spoken into a new audio file.
//
// `TTSService::generateSpeech` speaks the text with eSpeak NG (platform/speech) and writes the
// sound as it arrives into "NoltTTS_<UUID>.caf" (16-bit PCM, 22,050 Hz, mono) in the voice-over
// folder, $XDG_DATA_HOME/Tovalen/VoiceOver: the file becomes a clip of the user's project, so it
// lives where projects can keep using it, not in a temporary folder that the system empties. The
// file is created exclusively and is complete and closed when its path is handed back; a text
// that produces no sound fails with "No speech was produced." (domain "Tovalen") and leaves no
// file. The voice is the first installed one of exactly the language asked for (premium before
// enhanced, by the voice's quality), else eSpeak's voice for that language, else its default.
// Calls queue on the synthesizer's one worker.
#pragma once

#include "core/media_error.h"
#include "platform/speech/speech_synthesizer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class TTSService {
 public:
  struct Platform {
    /// The installed voices, in the synthesizer's order.
    std::function<MediaResult<std::vector<speech::SynthesisVoice>>()> voices;
    /// Speaks a request into a sink (blocks; see speech::synthesize).
    std::function<std::optional<MediaError>(const speech::SynthesisRequest&, const speech::SynthesisSink&)> synthesize;
    /// The folder the files are written into (created when missing).
    std::function<QString()> outputFolder;
  };
  using Result = MediaResult<QString>;

  /// eSpeak NG, and the voice-over folder of the data folder.
  static Platform defaultPlatform();
  explicit TTSService(Platform platform = defaultPlatform());
  /// The process-wide service, made on first use.
  static std::shared_ptr<TTSService> shared();
  /// $XDG_DATA_HOME/Tovalen/VoiceOver.
  static QString voiceOverFolder();

  /// Speaks TEXT at RATE (0..1, 0.5 normal) and PITCH (multiplier, 1 normal) with the voice for
  /// LANGUAGECODE; returns the new file's path. Blocks: call it from a worker.
  Result generateSpeech(const QString& text, float rate, float pitch, const QString& languageCode) const;
  /// Runs generateSpeech on the synthesizer's worker, after the calls queued before it, and
  /// hands the result to DONE on the main thread while RECEIVER lives.
  void generateSpeech(const QString& text, float rate, float pitch, const QString& languageCode, QObject* receiver,
                      std::function<void(Result)> done);

 private:
  Platform platform_;
};

}  // namespace tovalen
