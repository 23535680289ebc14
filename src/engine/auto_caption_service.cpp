/*
 * Turns the sound of a media file into timed phrases, one chunk at a time. The blocking call gets
 * a recognizer, asks for the file's length, then extracts, recognizes and groups each chunk in
 * order, adding the chunk's start to the word times. Failure to get a recognizer or the length
 * ends the call, while a failed chunk is only logged. The asynchronous form wraps the same call in
 * a task for a pool with a single thread.
 */
#include "engine/auto_caption_service.h"

#include "platform/av/asset.h"
#include "platform/av/asset_reader.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/worker.h"

#include <QThreadPool>

#include <cmath>
#include <cstring>

namespace tovalen {

namespace {

constexpr double kChunkLength = 25.0;
constexpr double kShortestChunk = 0.5;
constexpr int kWordsPerPhrase = 6;
constexpr double kShortestPhrase = 1.5;

MediaResult<double> assetSeconds(const QUrl& url) {
  const MediaResult<MediaTime> d = Asset::create(url)->duration();
  if (!d) return d.error();
  return d->seconds();
}

MediaResult<std::vector<int16_t>> assetPcm(const QUrl& url, double start, double length) {
  const std::shared_ptr<Asset> asset = Asset::create(url);
  const MediaResult<std::vector<AssetTrack>> tracks = asset->tracks(MediaType::Audio);
  if (!tracks) return tracks.error();
  if (tracks->empty()) return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("The file has no sound."));
  MediaResult<std::unique_ptr<AssetReader>> made = AssetReader::create(asset);
  if (!made) return made.error();
  AssetReader& reader = *made.value();
  // The reader is given its range and its output before reading starts. Times are rounded to 1/600
  // s.
  reader.setTimeRange(MediaTimeRange(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(length, 600)));
  AudioTrackOutput* out = reader.addAudioOutput(
      tracks->front(), AudioOutputSettings{speech::kRecognizerSampleRate, 1, AudioSampleFormat::Int16, true});
  // A refused output and a failed start share this path; the reader's own error is preferred to
  // the general one.
  if (!out || !reader.startReading()) {
    if (const auto e = reader.error()) return *e;
    return MediaError::make(MediaError::DecodeFailed, QStringLiteral("The sound could not be read."));
  }
  std::vector<int16_t> pcm;
  // Room for a full chunk up front, 25 s at 16 kHz being 400001 samples, avoids repeated regrowth;
  // the buffers that arrive decide the real size.
  pcm.reserve(size_t(std::ceil(length * speech::kRecognizerSampleRate)) + 1);
  while (std::optional<AudioBuffer> b = out->copyNextBuffer()) {
    if (b->planes.empty()) continue;
    const QByteArray& bytes = b->planes.front();
    const size_t n = size_t(bytes.size()) / sizeof(int16_t);
    const size_t at = pcm.size();
    pcm.resize(at + n);
    std::memcpy(pcm.data() + at, bytes.constData(), n * sizeof(int16_t));
  }
  // The loop ends in the same way at the end of the sound and on a failure, so the status is
  // checked before the samples count as complete.
  if (reader.status() == AssetReader::Status::Failed) {
    if (const auto e = reader.error()) return *e;
  }
  return pcm;
}

}  // namespace

std::vector<CaptionChunk> captionChunks(double total) {
  std::vector<CaptionChunk> chunks;
  // An infinite length would keep the loop below from ending, so it is turned away here.
  if (!std::isfinite(total) || total <= 0) return chunks;
  for (int64_t n = 0;; ++n) {
    // Multiplying rather than adding up keeps rounding errors from accumulating. A length of 60 s
    // gives chunks at 0, 25 and 50 s, the last 10 s long; 50.4 s gives only two, as the 0.4 s rest
    // is dropped.
    const double start = double(n) * kChunkLength;
    if (!(start < total)) break;
    const double length = std::min(total - start, kChunkLength);
    if (length > kShortestChunk) chunks.push_back(CaptionChunk{start, length});
  }
  return chunks;
}

std::vector<CaptionSegment> captionPhrases(const std::vector<speech::RecognizedWord>& words, double timeOffset) {
  std::vector<CaptionSegment> phrases;
  QString buffer;
  double phraseStart = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const speech::RecognizedWord& w = words[i];
    // An empty buffer marks the start of a phrase, so words with empty text at its front do not
    // set its start time.
    if (buffer.isEmpty()) {
      phraseStart = w.timestamp;
      buffer = w.text;
    } else {
      buffer += QLatin1Char(' ') + w.text;
    }
    // Counting by word index closes phrases after indices 5, 11 and so on; eight words give
    // phrases of six and two.
    if (i % kWordsPerPhrase == kWordsPerPhrase - 1 || i + 1 == words.size()) {
      // In the chunk at 25 s, a phrase whose first word starts at 2.0 s and whose last ends at 2.9
      // s starts at 27.0 s and is stretched from 0.9 s to 1.5 s.
      phrases.push_back(CaptionSegment{buffer, timeOffset + phraseStart,
                                       std::max(w.timestamp + w.duration - phraseStart, kShortestPhrase)});
      buffer.clear();
    }
  }
  std::erase_if(phrases, [](const CaptionSegment& p) { return p.text.trimmed().isEmpty(); });
  return phrases;
}

AutoCaptionService::Platform AutoCaptionService::defaultPlatform() {
  // The values are matched to the members of Platform by position, so their order must follow the
  // declaration.
  return Platform{[](const QString& locale) { return speech::makePocketSphinxRecognizer(locale); }, assetSeconds,
                  assetPcm, speech::pocketSphinxUnavailableReason};
}

AutoCaptionService::AutoCaptionService(Platform platform) : platform_(std::move(platform)), queue_(new QThreadPool) {
  // One thread makes queued calls run one at a time, in turn.
  queue_->setMaxThreadCount(1);
}

// Queued tasks hold a plain pointer to this service and use its platform functions, so destruction
// blocks until they have finished.
AutoCaptionService::~AutoCaptionService() { queue_->waitForDone(); }

std::shared_ptr<AutoCaptionService> AutoCaptionService::shared() {
  static const std::shared_ptr<AutoCaptionService> service = std::make_shared<AutoCaptionService>();
  return service;
}

std::optional<QString> AutoCaptionService::unavailableReason(const QString& locale) const {
  // Calling an empty std::function throws, hence the test; the other platform functions are called
  // untested and must be set.
  return platform_.unavailableReason ? platform_.unavailableReason(locale) : std::nullopt;
}

AutoCaptionService::Result AutoCaptionService::transcribe(const QUrl& url, const QString& locale) const {
  const std::unique_ptr<speech::SpeechRecognizer> recognizer = platform_.makeRecognizer(locale);
  if (!recognizer)
    return MediaError::make(QStringLiteral("Tovalen"), 2,
                            QStringLiteral("Speech recognizer unavailable for locale ") + locale + QLatin1Char('.'));
  const MediaResult<double> total = platform_.loadDuration(url);
  if (!total) return total.error();
  std::vector<CaptionSegment> segments;
  for (const CaptionChunk& chunk : captionChunks(*total)) {
    MediaResult<std::vector<int16_t>> pcm = platform_.extractPcm(url, chunk.start, chunk.length);
    // A failed extraction is passed on as a failed recognition, so one branch below handles both.
    // If every chunk fails, the result is an empty list, not an error.
    MediaResult<std::vector<speech::RecognizedWord>> words =
        pcm ? recognizer->recognize(pcm.value()) : MediaResult<std::vector<speech::RecognizedWord>>(pcm.error());
    if (!words) {
      ConsoleLog::line(QStringLiteral("⚠️ Auto Caption Error on chunk ") + formatDouble(chunk.start) +
                       QStringLiteral(": ") + ConsoleLog::outside(words.error().description));
      continue;
    }
    for (CaptionSegment& s : captionPhrases(words.value(), chunk.start)) segments.push_back(std::move(s));
  }
  return segments;
}

void AutoCaptionService::transcribe(const QUrl& url, const QString& locale, QObject* receiver,
                                    std::function<void(Result)> done) {
  // The address and locale are captured by value because this call returns before the task has
  // run.
  Worker::run(
      receiver, [this, url, locale](const CancelToken&) { return transcribe(url, locale); },
      [done = std::move(done)](Result result) { done(std::move(result)); }, queue_.get());
}

}  // namespace tovalen
