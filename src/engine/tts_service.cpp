/*
 * Speaks a text into a new sound file and hands back its path or an error. The blocking call
 * checks the text, looks for a voice, then lets the platform's synthesizer push blocks of samples
 * into a sink that appends them to a file object local to the call. That object creates the file
 * at the first block and removes it when destroyed unless it was finished, so early returns need
 * no cleanup of their own. The asynchronous overload runs the same call on the synthesis queue.
 */
#include "engine/tts_service.h"

#include "platform/av/asset_writer.h"
#include "platform/system/app_paths.h"
#include "platform/system/console_log.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>

namespace tovalen {

namespace {

// The rate of the finished file; incoming blocks carry their own rate, which append() passes on
// beside the samples.
constexpr int kOutputSampleRate = 22050;

MediaError noSpeech() { return MediaError::make(QStringLiteral("Tovalen"), 1, QStringLiteral("No speech was produced.")); }

// The file of one call: reserved exclusively at the first sound, then written by an AssetWriter
// (which renames its finished file over the reservation).
class VoiceOverFile {
 public:
  explicit VoiceOverFile(QString path) : path_(std::move(path)) {}
  // Runs on each way out of generateSpeech, so a failed or silent call leaves no partial file
  // behind.
  ~VoiceOverFile() {
    if (!finished_) discard();
  }

  // An error ends the file's use: writer_ may already be set by then, so another append would not
  // run open() again.
  std::optional<MediaError> append(std::span<const float> samples, int sampleRate) {
    if (!writer_) {
      if (auto e = open()) return e;
    }
    const void* planes[1] = {samples.data()};
    // Blocks are placed end to end by the count of samples before them: with 11025 written at
    // 22050 Hz, the next starts at 0.5 s. This needs one sample rate for the whole call.
    const MediaTime at = MediaTime::make(written_, sampleRate);
    if (!input_->appendPcm(planes, int(samples.size()), PcmFormat::float32Interleaved, 1, sampleRate, at))
      return writer_->error().value_or(MediaError::make(MediaError::Unknown, QStringLiteral("The sound could not be written.")));
    written_ += int64_t(samples.size());
    heard_ = heard_ || std::any_of(samples.begin(), samples.end(), [](float v) { return v != 0.0f; });
    return std::nullopt;
  }

  /// Ends the file; its error when it could not be finished.
  std::optional<MediaError> finish() {
    // Sound that is all zeros counts as no speech; finished_ then stays false and the destructor
    // removes the file.
    if (!writer_ || !heard_) return noSpeech();
    if (!writer_->finishWriting())
      return writer_->error().value_or(MediaError::make(MediaError::Unknown, QStringLiteral("The file could not be finished.")));
    finished_ = true;
    return std::nullopt;
  }

 private:
  std::optional<MediaError> open() {
    QFile reservation(path_);
    // NewOnly fails if the path exists, so another file is never overwritten.
    if (!reservation.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      return MediaError::make(MediaError::CannotOpen, QStringLiteral("Cannot create ") + path_ + QStringLiteral(": ") +
                                                          reservation.errorString());
    reservation.close();
    // Set before the writer is made, so that a failure from here on still removes the reserved
    // file, while a failed reservation leaves the path untouched.
    reserved_ = true;
    MediaResult<std::shared_ptr<AssetWriter>> made = AssetWriter::create(path_, MediaFileType::caf);
    if (!made) return made.error();
    writer_ = made.value();
    AudioWriterSettings settings;
    settings.codec = AudioWriterSettings::Codec::linearPCM;
    settings.channels = 1;
    settings.sampleRate = kOutputSampleRate;
    input_ = writer_->addAudioInput(settings);
    if (!input_ || !writer_->startWriting())
      return writer_->error().value_or(MediaError::make(MediaError::Unknown, QStringLiteral("The file could not be started.")));
    // The session starts at zero to match written_, which places the first block at time 0.
    writer_->startSession(MediaTime::zero());
    return std::nullopt;
  }

  void discard() {
    if (writer_) writer_->cancelWriting();
    if (reserved_) QFile::remove(path_);
  }

  QString path_;
  std::shared_ptr<AssetWriter> writer_;
  AssetWriterInput* input_ = nullptr;
  int64_t written_ = 0;
  bool heard_ = false;  // a sample that is not silence was written
  bool reserved_ = false;
  bool finished_ = false;
};

}  // namespace

TTSService::Platform TTSService::defaultPlatform() {
  return Platform{speech::synthesisVoices, speech::synthesize, voiceOverFolder};
}

TTSService::TTSService(Platform platform) : platform_(std::move(platform)) {}

std::shared_ptr<TTSService> TTSService::shared() {
  static const std::shared_ptr<TTSService> service = std::make_shared<TTSService>();
  return service;
}

QString TTSService::voiceOverFolder() { return AppPaths::dataFolder() + QStringLiteral("/VoiceOver"); }

TTSService::Result TTSService::generateSpeech(const QString& text, float rate, float pitch,
                                              const QString& languageCode) const {
  speech::SynthesisRequest request{text, rate, pitch, std::nullopt};
  if (text.trimmed().isEmpty()) return noSpeech();
  // Exact, case-sensitive language match; the best quality first.
  std::optional<speech::SynthesisVoice> chosen;
  if (const auto voices = platform_.voices(); voices) {
    // Quality is the outer loop, so a voice of quality 3 late in the list wins over one of quality
    // 2 at its start. A failed voice query is no error: the call goes on without a chosen voice.
    for (int quality : {3, 2}) {
      for (const speech::SynthesisVoice& v : voices.value()) {
        if (v.languageCode == languageCode && v.quality == quality) {
          chosen = v;
          break;
        }
      }
      if (chosen) break;
    }
  }
  if (chosen) {
    ConsoleLog::line(QStringLiteral("🎙️ TTSService: Using ") +
                     (chosen->quality == 3 ? QStringLiteral("PREMIUM") : QStringLiteral("ENHANCED")) +
                     QStringLiteral(" voice: ") + ConsoleLog::outside(chosen->name));
  } else {
    ConsoleLog::line(QStringLiteral("🎙️ TTSService: Using standard default voice."));
  }
  request.languageCode = chosen ? chosen->languageCode : languageCode;

  const QString folder = platform_.outputFolder();
  if (!QDir().mkpath(folder))
    return MediaError::make(MediaError::CannotOpen, QStringLiteral("Cannot create the folder ") + folder);
  const QString path = QDir(folder).filePath(QStringLiteral("NoltTTS_") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                             QStringLiteral(".caf"));
  VoiceOverFile file(path);
  std::optional<MediaError> failure;
  bool ended = false;
  const std::optional<MediaError> synthError =
      platform_.synthesize(request, [&](std::span<const float> samples, int sampleRate) {
        // An empty block marks the end of the speech and is not written.
        if (samples.empty()) {
          ended = true;
          return true;
        }
        failure = file.append(samples, sampleRate);
        return !failure;
      });
  // The file's own error comes first, since it is what made the sink return false.
  if (failure) return *failure;
  if (synthError) return *synthError;
  if (!ended) return noSpeech();
  if (auto e = file.finish()) return *e;
  return path;
}

void TTSService::generateSpeech(const QString& text, float rate, float pitch, const QString& languageCode,
                                QObject* receiver, std::function<void(Result)> done) {
  // The task holds copies of the arguments but only a plain pointer to the service, which must
  // outlive the queued work.
  Worker::run(
      receiver,
      [this, text, rate, pitch, languageCode](const CancelToken&) { return generateSpeech(text, rate, pitch, languageCode); },
      [done = std::move(done)](Result result) { done(std::move(result)); }, speech::synthesisQueue());
}

}  // namespace tovalen
