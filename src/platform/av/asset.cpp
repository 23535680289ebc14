#include "platform/av/asset.h"

#include "platform/av/ffmpeg_input.h"
#include "platform/av/stream_time.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QRectF>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

namespace tovalen {

namespace {

// At most this many packets are read to find the shortest frame duration when the demuxer keeps
// no index (Matroska without cues, MPEG-TS, ...), and the average spacing of pictures whose stream
// states its clock as their rate.
constexpr int kMinDurationScanPackets = 600;

QString layoutName(const AVChannelLayout& layout) {
  char buf[128] = {};
  if (av_channel_layout_describe(&layout, buf, sizeof buf) < 0) return {};
  return QString::fromLatin1(buf);
}

QTransform displayTransform(const AVStream* st, QSize frameSize) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  // The matrix has the track-header layout [a b u; c d v; x y w], 16.16 fixed point for a, b, c,
  // d, x and y, applied to row vectors: the same convention as QTransform.
  const double s = 65536.0;
  const QTransform turn(m[0] / s, m[1] / s, m[3] / s, m[4] / s, 0, 0);
  // Files often carry no translation (FFmpeg writes none); place the upright picture at the
  // origin, so the transform maps the stored frame exactly onto the display rectangle.
  const QRectF bounds = turn.mapRect(QRectF(0, 0, frameSize.width(), frameSize.height()));
  return QTransform(turn.m11(), turn.m12(), turn.m21(), turn.m22(), 0.0 - bounds.left(), 0.0 - bounds.top());
}

// The smallest positive step between consecutive timestamps of ST in the demuxer's index.
std::optional<int64_t> minIndexStep(AVStream* st) {
  const int n = avformat_index_get_entries_count(st);
  if (n < 2) return std::nullopt;
  std::optional<int64_t> best;
  int64_t prev = avformat_index_get_entry(st, 0)->timestamp;
  for (int i = 1; i < n; ++i) {
    const int64_t ts = avformat_index_get_entry(st, i)->timestamp;
    const int64_t step = ts - prev;
    if (step > 0 && (!best || step < *best)) best = step;
    prev = ts;
  }
  return best;
}

int64_t indexBytes(AVStream* st) {
  int64_t bytes = 0;
  const int n = avformat_index_get_entries_count(st);
  for (int i = 0; i < n; ++i) bytes += avformat_index_get_entry(st, i)->size;
  return bytes;
}

// What reading a stream's first packets found: its shortest step between them, and the span and
// count of its timed packets.
struct ScannedSteps {
  int64_t shortest = 0;  // 0: none found
  int64_t first = AV_NOPTS_VALUE;
  int64_t last = AV_NOPTS_VALUE;
  int64_t timed = 0;
};

// The steps of the packets of STREAMS read from where CTX stands, per stream index.
std::map<int, ScannedSteps> scanSteps(AVFormatContext* ctx, const std::vector<int>& streams) {
  std::map<int, ScannedSteps> found;
  AVPacket* pkt = av_packet_alloc();
  for (int count = 0; count < kMinDurationScanPackets && av_read_frame(ctx, pkt) >= 0; ++count) {
    const int si = pkt->stream_index;
    if (std::find(streams.begin(), streams.end(), si) != streams.end()) {
      ScannedSteps& s = found[si];
      int64_t step = 0;
      if (pkt->dts != AV_NOPTS_VALUE && s.last != AV_NOPTS_VALUE) step = pkt->dts - s.last;
      if (step <= 0 && pkt->duration > 0) step = pkt->duration;
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (s.first == AV_NOPTS_VALUE) s.first = pkt->dts;
        s.last = pkt->dts;
        ++s.timed;
      }
      if (step > 0 && (s.shortest == 0 || step < s.shortest)) s.shortest = step;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return found;
}

// Whether ST states its clock as its pictures' rate and no average: FFmpeg's rate of a stream whose
// pictures' times fit none of the rates it tries (an MPEG-TS of a phone's pictures, up to 16 ms off
// a 30 fps grid, states 90000/1, its time base's). Its pictures' rate is their average spacing.
bool ratesItsClock(const AVStream* st) {
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return false;
  return st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0 && st->time_base.num > 0 && st->time_base.den > 0 &&
         av_cmp_q(st->r_frame_rate, av_inv_q(st->time_base)) == 0;
}

// The average spacing of the pictures S holds of ST, from the first to the last decoding time
// read; invalid when it read fewer than two, or their times do not run on.
MediaTime averageSpacing(const AVStream* st, const ScannedSteps& s) {
  int64_t span = 0;
  if (s.timed < 2 || __builtin_sub_overflow(s.last, s.first, &span) ||
      __builtin_mul_overflow(span, int64_t(st->time_base.num), &span) || span <= 0)
    return MediaTime::invalid();
  int num = 0, den = 0;
  av_reduce(&num, &den, span, int64_t(st->time_base.den) * (s.timed - 1), INT32_MAX);
  return num > 0 && den > 0 ? MediaTime::make(num, den) : MediaTime::invalid();
}

MediaResult<std::shared_ptr<const AssetInfo>> probeFile(const QString& path) {
  FFmpegInput input;
  if (auto err = input.open(path)) return *err;
  if (auto err = input.findStreamInfoIfNeeded()) return *err;
  AVFormatContext* ctx = input.context();

  auto info = std::make_shared<AssetInfo>();
  info->path = path;
  info->identity = input.identity();
  info->formatName = QString::fromLatin1(ctx->iformat->name);
  if (const AVDictionaryEntry* made = av_dict_get(ctx->metadata, kMadeFromMetadataKey, nullptr, AV_DICT_MATCH_CASE))
    info->madeFrom = FileIdentity::fromText(QByteArray(made->value));

  const int64_t originUs = fileOriginUs(ctx);

  std::vector<int> needScan;
  std::vector<int> measureRate;  // streams whose pictures' rate is measured (ratesItsClock)
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    AssetTrack t;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art
      t.mediaType = MediaType::Video;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      t.mediaType = MediaType::Audio;
    } else {
      continue;
    }
    t.streamIndex = static_cast<int>(i);
    t.trackID = static_cast<int32_t>(i) + 1;
    t.codecName = QString::fromLatin1(avcodec_get_name(par->codec_id));
    t.naturalTimeScale = streamTimescale(st);

    const int64_t origin = av_rescale_q(originUs, AV_TIME_BASE_Q, st->time_base);
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time - origin : 0;
    if (start < 0) start = 0;
    // The length the file states (or, for a sound file that states none, the length its packets
    // were measured to hold, and for a file whose data ends before the length it states, where
    // its data ends), else where its packets were read to end in a file whose lengths
    // FFmpeg estimates from its last times, else FFmpeg's estimate, else the container's. Never from the
    // demuxer's index: Matroska builds it from the packets read so far (a few hundred
    // milliseconds while the stream parameters are found), so it spans only those.
    int64_t duration = AV_NOPTS_VALUE;
    int64_t knownEnd = input.knownEnd(st);
    if (knownEnd == AV_NOPTS_VALUE) knownEnd = input.scannedEnd(st);
    if (knownEnd != AV_NOPTS_VALUE &&
        __builtin_sub_overflow(knownEnd, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0, &duration))
      duration = AV_NOPTS_VALUE;
    if (duration == AV_NOPTS_VALUE || duration <= 0) duration = st->duration;
    if ((duration == AV_NOPTS_VALUE || duration <= 0) && ctx->duration != AV_NOPTS_VALUE)
      duration = av_rescale_q(ctx->duration, AV_TIME_BASE_Q, st->time_base) - start;
    if (duration != AV_NOPTS_VALUE && duration > 0)
      t.timeRange = {streamTime(st, start), streamTime(st, duration)};
    else
      t.timeRange = {streamTime(st, start), MediaTime::invalid()};

    if (const int64_t behind = input.scannedStoredBehindUs(st); behind != AV_NOPTS_VALUE) t.storedBehind = MediaTime::make(behind, AV_TIME_BASE);

    if (par->bit_rate > 0) {
      t.estimatedDataRate = static_cast<float>(par->bit_rate);
    } else if (t.timeRange.duration.isNumeric() && t.timeRange.duration.seconds() > 0) {
      const int64_t bytes = indexBytes(st);
      if (bytes > 0) t.estimatedDataRate = static_cast<float>(8.0 * static_cast<double>(bytes) / t.timeRange.duration.seconds());
    }

    if (auto step = minIndexStep(st))
      t.minFrameDuration = streamTime(st, *step);
    else
      needScan.push_back(static_cast<int>(i));
    if (t.mediaType == MediaType::Video && ratesItsClock(st)) {
      measureRate.push_back(static_cast<int>(i));
      if (needScan.empty() || needScan.back() != static_cast<int>(i)) needScan.push_back(static_cast<int>(i));
    }

    if (t.mediaType == MediaType::Video) {
      t.naturalSize = QSize(par->width, par->height);
      t.sampleAspect = sampleAspectOf(st);
      t.preferredTransform = displayTransform(st, t.naturalSize);
      if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        t.nominalFrameRate = static_cast<float>(av_q2d(st->avg_frame_rate));
      else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        t.nominalFrameRate = static_cast<float>(av_q2d(st->r_frame_rate));
      if (const AVRational guessed = av_guess_frame_rate(ctx, st, nullptr); guessed.num > 0 && guessed.den > 0)
        t.guessedFrame = MediaTime::make(guessed.den, guessed.num);
    } else {
      t.sampleRate = par->sample_rate;
      t.channelCount = par->ch_layout.nb_channels;
      t.channelLayout = layoutName(par->ch_layout);
    }
    info->tracks.push_back(std::move(t));
  }

  if (!needScan.empty()) {
    const auto found = scanSteps(ctx, needScan);
    for (AssetTrack& t : info->tracks) {
      auto it = found.find(t.streamIndex);
      if (it == found.end()) continue;
      const AVStream* st = ctx->streams[t.streamIndex];
      if (it->second.shortest > 0 && !t.minFrameDuration.isValid()) t.minFrameDuration = streamTime(st, it->second.shortest);
      // A stream whose stated rate is its clock: its pictures' own rate.
      if (std::find(measureRate.begin(), measureRate.end(), t.streamIndex) == measureRate.end()) continue;
      if (const MediaTime spacing = averageSpacing(st, it->second); spacing.isNumeric()) {
        t.measuredSpacing = spacing;
        t.nominalFrameRate = static_cast<float>(1.0 / spacing.seconds());
        // Where its length is where its packets end, not stated, its last picture, which states no
        // length, was taken to last a frame of the rate it states, a tick: it lasts its spacing, as
        // ffmpeg's conversion shows it on a frame of its own.
        if (input.knownEnd(st) == AV_NOPTS_VALUE && t.timeRange.duration.isNumeric())
          t.timeRange.duration = t.timeRange.duration - streamTime(st, 1) + spacing;
      }
    }
  }

  // A proxy's record of how the file it stands for times its pictures, kept apart from what the
  // file itself states: it is only taken where the file is known to be such a proxy.
  for (AssetTrack& t : info->tracks) {
    if (t.mediaType != MediaType::Video) continue;
    const auto recorded = [ctx](const char* key) -> std::optional<MediaTime> {
      const AVDictionaryEntry* entry = av_dict_get(ctx->metadata, key, nullptr, AV_DICT_MATCH_CASE);
      return entry ? recordedTime(QByteArray(entry->value)) : std::nullopt;
    };
    ProxyRecord record{recorded(kOwnFrameKey), recorded(kStatedPictureDurationKey), recorded(kFirstPictureKey)};
    if (record.ownFrame || record.statedPictureDuration || record.statedFirstPicture) t.proxyRecord = record;
    break;
  }

  // The asset lasts until its longest track ends.
  MediaTime duration;
  for (const AssetTrack& t : info->tracks) {
    if (!t.timeRange.duration.isNumeric()) continue;
    const MediaTime end = t.timeRange.end();
    if (!duration.isValid() || end > duration) duration = end;
  }
  if (!duration.isValid() && ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
    duration = MediaTime::make(ctx->duration, AV_TIME_BASE);
  info->duration = duration.isValid() ? duration : MediaTime::zero();
  return std::shared_ptr<const AssetInfo>(std::move(info));
}

// Process-wide probe cache: one probe per path, used while its file is unchanged.
struct ProbeCache {
  std::mutex mutex;
  std::map<QString, std::shared_ptr<const AssetInfo>> entries;
  static ProbeCache& instance() {
    static ProbeCache cache;
    return cache;
  }
};

// Whether INFO, a probe's result, still stands for its file.
bool stillStands(const AssetInfo& info) { return info.identity && info.identity->matches(info.path); }

MediaResult<std::shared_ptr<const AssetInfo>> cachedProbe(const QString& path) {
  ProbeCache& cache = ProbeCache::instance();
  std::shared_ptr<const AssetInfo> kept;
  {
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.entries.find(path); it != cache.entries.end()) kept = it->second;
  }
  // Looked at outside the lock: a file that changed may need its digest read.
  if (kept && stillStands(*kept)) return kept;
  auto result = probeFile(path);
  if (result.ok() && result.value()->identity) {
    std::lock_guard lock(cache.mutex);
    cache.entries[path] = result.value();
  }
  return result;
}

// Hands RESULT to DONE on the main thread, while CONTEXT still lives. The context is looked at
// only on the main thread, where it lives and dies, so the check cannot race its destruction.
template <class T>
void deliver(QPointer<QObject> context, std::function<void(const MediaResult<T>&)> done, MediaResult<T> result) {
  if (!done) return;
  postToMainThread([context, done = std::move(done), result = std::move(result)]() {
    if (context) done(result);
  });
}

}  // namespace

std::vector<AssetTrack> AssetInfo::tracksOfType(MediaType type) const {
  std::vector<AssetTrack> out;
  for (const AssetTrack& t : tracks)
    if (t.mediaType == type) out.push_back(t);
  return out;
}

std::optional<AssetTrack> AssetInfo::trackWithID(int32_t trackID) const {
  for (const AssetTrack& t : tracks)
    if (t.trackID == trackID) return t;
  return std::nullopt;
}

MediaTime pictureDuration(const AssetTrack& track) {
  if (track.nominalFrameRate > 0) return MediaTime::fromSeconds(1.0 / double(track.nominalFrameRate), 600000);
  return track.minFrameDuration;
}

MediaTime soundPacket(const std::vector<AssetTrack>& tracks) {
  MediaTime longest = MediaTime::invalid();
  for (const AssetTrack& t : tracks) {
    if (t.mediaType != MediaType::Audio || !t.minFrameDuration.isNumeric() || !(t.minFrameDuration > MediaTime::zero())) continue;
    if (!longest.isValid() || t.minFrameDuration > longest) longest = t.minFrameDuration;
  }
  return longest;
}

PictureReach pictureReach(const MediaTime& frame, const MediaTime& packet) {
  const bool hasFrame = frame.isNumeric() && frame > MediaTime::zero();
  const bool hasPacket = packet.isNumeric() && packet > MediaTime::zero();
  if (!hasFrame && !hasPacket) return {MediaTime::invalid(), MediaTime::invalid()};
  const MediaTime end = !hasPacket ? frame : !hasFrame ? packet : MediaTime::maximum(frame, packet);
  return {hasFrame ? end + frame.multiply(1, 2) : end, end};
}

QSize AssetTrack::displaySize() const { return orientation().shownSize(shapedSize()); }

PictureOrientation AssetTrack::orientation() const {
  const QTransform& m = preferredTransform;
  return PictureOrientation::fromDisplayMatrix(m.m11(), m.m12(), m.m21(), m.m22());
}

std::optional<QString> localPathForURL(const QUrl& url) {
  if (url.isLocalFile()) {
    // A file URL naming another machine ("file://server/share/clip.mov") is not a local file.
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString p = url.toLocalFile();
    if (QFileInfo(p).isAbsolute()) return QDir::cleanPath(p);
    return std::nullopt;
  }
  // A plain absolute path given as a URL without scheme.
  if (url.scheme().isEmpty() && url.path().startsWith(QLatin1Char('/')) && !url.hasQuery() && !url.hasFragment())
    return QDir::cleanPath(url.path());
  return std::nullopt;
}

Asset::Asset(QUrl url) : url_(std::move(url)) {
  if (auto p = localPathForURL(url_)) path_ = *p;
}

std::shared_ptr<Asset> Asset::create(const QUrl& url) { return std::shared_ptr<Asset>(new Asset(url)); }

std::shared_ptr<Asset> Asset::createForPath(const QString& path) {
  return create(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

MediaResult<std::shared_ptr<const AssetInfo>> Asset::probe() const {
  // Held for the whole probe so concurrent loads of one asset probe once.
  std::lock_guard lock(mutex_);
  // A file written again since is probed again.
  if (result_ && result_->ok() && !stillStands(*result_->value())) result_.reset();
  if (!result_) {
    if (path_.isEmpty())
      result_ = MediaError::make(MediaError::UnsupportedURL, QStringLiteral("unsupported URL scheme"));
    else
      result_ = cachedProbe(path_);
  }
  return *result_;
}

MediaResult<std::vector<AssetTrack>> Asset::tracks(MediaType type) const {
  auto r = probe();
  if (!r) return r.error();
  return r.value()->tracksOfType(type);
}

MediaResult<MediaTime> Asset::duration() const {
  auto r = probe();
  if (!r) return r.error();
  return r.value()->duration;
}

void Asset::load(QObject* context, std::function<void(const MediaResult<std::shared_ptr<const AssetInfo>>&)> done) const {
  auto self = shared_from_this();
  QPointer<QObject> guard(context);
  startInPool(nullptr, [self, guard, done = std::move(done)]() mutable {
    auto r = self->probe();
    deliver<std::shared_ptr<const AssetInfo>>(guard, std::move(done), std::move(r));
  });
}

void Asset::loadTracks(MediaType type, QObject* context,
                       std::function<void(const MediaResult<std::vector<AssetTrack>>&)> done) const {
  auto self = shared_from_this();
  QPointer<QObject> guard(context);
  startInPool(nullptr, [self, guard, type, done = std::move(done)]() mutable {
    auto r = self->tracks(type);
    deliver<std::vector<AssetTrack>>(guard, std::move(done), std::move(r));
  });
}

void Asset::loadDuration(QObject* context, std::function<void(const MediaResult<MediaTime>&)> done) const {
  auto self = shared_from_this();
  QPointer<QObject> guard(context);
  startInPool(nullptr, [self, guard, done = std::move(done)]() mutable {
    auto r = self->duration();
    deliver<MediaTime>(guard, std::move(done), std::move(r));
  });
}

void Asset::clearProbeCache() {
  ProbeCache& cache = ProbeCache::instance();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

QByteArray timeRecord(const MediaTime& time) {
  if (!time.isNumeric()) return QByteArrayLiteral("none");
  return QByteArray::number(qlonglong(time.value())) + '/' + QByteArray::number(time.timescale());
}

std::optional<MediaTime> recordedTime(const QByteArray& record) {
  if (record == "none") return MediaTime::invalid();
  const QList<QByteArray> parts = record.split('/');
  if (parts.size() != 2) return std::nullopt;
  bool valueOk = false, scaleOk = false;
  const qlonglong value = parts[0].toLongLong(&valueOk);
  const int timescale = parts[1].toInt(&scaleOk);
  if (!valueOk || !scaleOk || timescale <= 0) return std::nullopt;
  return MediaTime::make(value, timescale);
}

}  // namespace tovalen
