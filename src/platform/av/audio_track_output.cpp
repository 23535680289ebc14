// Decoded audio of one track as PCM at a chosen rate, channel count and sample format.
#include "platform/av/asset_reader.h"
#include "platform/av/ffmpeg_error.h"
#include "platform/av/stream_decoder.h"
#include "platform/av/stream_time.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tovalen {

struct AudioTrackOutput::State {
  StreamDecoder decoder;
  AVFrame* frame = av_frame_alloc();
  // The frame decoded after FRAME, when FRAME's time had to be judged by it (see placedByTime).
  AVFrame* ahead = av_frame_alloc();
  std::optional<StreamDecoder::Step> aheadStep;
  MediaError aheadError;
  bool aheadSilence = false;
  bool silence = false;      // FRAME is silence standing for damaged sound
  bool placedByTime = true;  // FRAME goes where its time says, if that departs from the samples before
  SwrContext* swr = nullptr;
  // The form of the frames the resampler was made for, as they come: a layout that leaves the
  // channels' places unstated (a WAV file without a channel mask, AIFF) is kept so, and each
  // frame of that form goes on through the same resampler.
  AVChannelLayout inLayout{};
  int inRate = 0;
  int inFormat = -1;
  AVChannelLayout outLayout{};
  int outRate = 0;
  AVSampleFormat outFormat = AV_SAMPLE_FMT_FLT;
  // Positions in output samples, asset time.
  int64_t position = 0;      // of the next sample out of the resampler
  bool positioned = false;
  int64_t tolerance = 0;     // timestamp jitter taken as continuous, see audioJitterSamples
  bool held = false;         // FRAME waits while the resampler is emptied before it
  int64_t startSample = 0;
  int64_t endSample = INT64_MAX;
  bool ended = false;
  bool reported = false;
  bool heard = false;        // sound decoded (not silence for damage) reached the range
  // The decoder's first step, taken while opening to learn the form of the sound, for the first
  // copyNextBuffer to take (its frame is in FRAME).
  std::optional<StreamDecoder::Step> firstStep;

  // Where frame F's first sample belongs, in output samples of asset time; nothing when the frame
  // has no usable timestamp.
  std::optional<int64_t> frameStart(const AVFrame* f) const;
  // The next frame into FRAME: the one decoded ahead, the one decoded while opening, or a new one.
  StreamDecoder::Step take(MediaError* error);
  // Whether a frame timed at AT that departs from the samples before it, which end at EXPECTED,
  // shows a hole or an overlap in the sound: the frame after it goes on from its time (it lasts
  // COUNT output samples) and not from the samples before. Decodes that frame ahead.
  bool departureIsReal(int64_t at, int64_t expected, int64_t count);
  // (Re)creates the resampler for frame F's rate, layout and format.
  std::optional<MediaError> configureResampler(const AVFrame* f);

  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_frame_free(&ahead);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
  }
};

AudioTrackOutput::AudioTrackOutput(AssetReader* reader, AssetTrack track, AudioOutputSettings settings)
    : AssetReaderOutput(reader, std::move(track)), settings_(settings) {}

AudioTrackOutput::~AudioTrackOutput() = default;

int AudioTrackOutput::outputSampleRate() const { return state_ ? state_->outRate : 0; }
int AudioTrackOutput::outputChannelCount() const { return state_ ? state_->outLayout.nb_channels : 0; }

namespace {

// Positions are kept far from the ends of int64, so sums of positions and counts cannot overflow.
constexpr int64_t kPositionLimit = INT64_MAX / 4;

// Rounds VALUE / TIMESCALE x RATE half away from zero, exactly; clamped to +/- kPositionLimit.
int64_t samplePosition(const MediaTime& t, int rate) {
  const __int128 n = static_cast<__int128>(t.value()) * rate;
  const __int128 d = t.timescale();
  const __int128 q = (n >= 0 ? (2 * n + d) : (2 * n - d)) / (2 * d);
  return static_cast<int64_t>(std::clamp<__int128>(q, -kPositionLimit, kPositionLimit));
}

}  // namespace

std::optional<int64_t> AudioTrackOutput::State::frameStart(const AVFrame* f) const {
  const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  int64_t rel = 0;
  if (ts == AV_NOPTS_VALUE || __builtin_sub_overflow(ts, decoder.origin(), &rel)) return std::nullopt;
  const MediaTime t = streamTime(decoder.stream(), rel);
  if (!t.isNumeric()) return std::nullopt;
  return samplePosition(t, outRate);
}

StreamDecoder::Step AudioTrackOutput::State::take(MediaError* error) {
  if (aheadStep) {
    const StreamDecoder::Step step = *std::exchange(aheadStep, std::nullopt);
    av_frame_unref(frame);
    av_frame_move_ref(frame, ahead);
    silence = aheadSilence;
    *error = aheadError;
    return step;
  }
  // The frame decoded while opening, else a new one; either way the decoder's latest.
  const StreamDecoder::Step step = firstStep ? *std::exchange(firstStep, std::nullopt) : decoder.next(frame, error);
  silence = decoder.filledSilence();
  return step;
}

bool AudioTrackOutput::State::departureIsReal(int64_t at, int64_t expected, int64_t count) {
  // Demuxers' times jitter by more than rounding: where Vorbis switches block size, the Ogg
  // demuxer times one frame 448 samples late and the next one where the samples before put it,
  // and files written from such sound keep that jitter in their own times (an M4A file of its
  // AAC). Placed by its time, such a frame leaves a hole of 10 ms and then an overlap that cuts
  // as much: a dropout. ffmpeg's conversion lays every frame after the one before; a time that
  // departs from that counts only when the sound after it goes on from it, as after a hole in a
  // recording. A frame with nothing after it to tell stays where the samples before put it.
  if (!aheadStep) {
    aheadStep = decoder.next(ahead, &aheadError);
    aheadSilence = decoder.filledSilence();
  }
  if (*aheadStep != StreamDecoder::Step::Frame) return false;
  const std::optional<int64_t> next = frameStart(ahead);
  return next && std::llabs(*next - (at + count)) <= tolerance && std::llabs(*next - (expected + count)) > tolerance;
}

std::optional<MediaError> AudioTrackOutput::State::configureResampler(const AVFrame* f) {
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_copy(&inLayout, &f->ch_layout);
  inRate = f->sample_rate;
  inFormat = f->format;
  // Channels in unstated places are taken to be in the usual places for their count.
  AVChannelLayout placed{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&placed, f->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&placed, &f->ch_layout);
  swr_free(&swr);
  int rc = swr_alloc_set_opts2(&swr, &outLayout, outFormat, outRate, &placed, static_cast<AVSampleFormat>(f->format),
                               f->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&placed);
  if (rc >= 0) rc = swr_init(swr);
  if (rc < 0) return mediaErrorFromAV(rc, QStringLiteral("Cannot convert the audio"));
  return std::nullopt;
}

std::optional<MediaError> AudioTrackOutput::open(const QString& path, const MediaTimeRange& range) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  if (auto err = s.decoder.open(path, track_.streamIndex, 1)) return err;
  if (range.isValid() && range.start > MediaTime::zero()) {
    // Start decoding a little early: codecs with overlapping frames (AAC, MP3, Opus) need the
    // frame before to produce the first wanted samples correctly. The extra samples are trimmed.
    const MediaTime preroll = MediaTime::maximum(MediaTime::zero(), range.start - MediaTime::make(1, 10));
    s.decoder.seekBackward(toStreamTimestamp(s.decoder.stream(), preroll) + s.decoder.origin());
  }
  // The track's own rate and channels are those of its sound as it decodes. The decoder starts
  // out with what FFmpeg's probing stated, which damaged first packets can mislead (AC-3 stated
  // as 32 kHz, or mono as three channels), and keeps that until a packet decodes cleanly; so the
  // first frame is decoded now (silence for damage comes in the form of the sound after it).
  const AVFrame* first = nullptr;
  if (settings_.sampleRate <= 0 || settings_.channelCount <= 0) {
    MediaError err;
    s.firstStep = s.decoder.next(s.frame, &err);
    if (*s.firstStep == StreamDecoder::Step::Error) return err;
    if (*s.firstStep == StreamDecoder::Step::Frame) first = s.frame;
  }
  const AVCodecContext* dec = s.decoder.codec();
  s.outRate = settings_.sampleRate > 0 ? settings_.sampleRate : first ? first->sample_rate : dec->sample_rate;
  if (s.outRate <= 0) return MediaError::make(MediaError::DecodeFailed, QStringLiteral("The audio track has no sample rate."));
  const AVChannelLayout& ownLayout = first ? first->ch_layout : dec->ch_layout;
  if (settings_.channelCount > 0) {
    av_channel_layout_default(&s.outLayout, settings_.channelCount);
  } else if (ownLayout.nb_channels > 0) {
    if (ownLayout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&s.outLayout, ownLayout.nb_channels);
    else
      av_channel_layout_copy(&s.outLayout, &ownLayout);
  } else {
    return MediaError::make(MediaError::DecodeFailed, QStringLiteral("The audio track has no channels."));
  }
  s.tolerance = audioJitterSamples(s.outRate, s.decoder.stream()->time_base);
  const bool planar = !settings_.interleaved;
  if (settings_.format == AudioSampleFormat::Int16)
    s.outFormat = planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
  else
    s.outFormat = planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;

  // The track ends where the file states (or where its packets were measured to end): encoder
  // padding after the last real sample (AAC writes up to a frame of it) is not part of the media.
  // A length FFmpeg only estimates may fall short of the real sound, so it trims nothing.
  const int64_t knownEnd = s.decoder.knownEnd();
  int64_t knownRel = 0;
  if (knownEnd != AV_NOPTS_VALUE && !__builtin_sub_overflow(knownEnd, s.decoder.origin(), &knownRel)) {
    const MediaTime end = streamTime(s.decoder.stream(), knownRel);
    if (end.isNumeric() && end > MediaTime::zero()) s.endSample = samplePosition(end, s.outRate);
  }
  if (range.isValid()) {
    s.startSample = samplePosition(range.start, s.outRate);
    if (range.duration.isNumeric()) s.endSample = std::min(s.endSample, samplePosition(range.end(), s.outRate));
  }
  return std::nullopt;
}

std::optional<AudioBuffer> AudioTrackOutput::copyNextBuffer() {
  if (!state_ || !reader_->isReading()) return std::nullopt;
  State& s = *state_;
  const int channels = s.outLayout.nb_channels;
  const int bytesPerSample = av_get_bytes_per_sample(s.outFormat);
  const bool planar = av_sample_fmt_is_planar(s.outFormat);
  auto failed = [&](const MediaError& e) -> std::optional<AudioBuffer> {
    s.ended = true;
    reader_->fail(e);
    return std::nullopt;
  };

  while (!s.ended) {
    AVFrame* in = nullptr;
    bool drain = false;  // empty the resampler instead of converting a frame
    const bool held = s.held;
    if (held) {
      in = s.frame;
      s.held = false;
    } else {
      MediaError err;
      const auto step = s.take(&err);
      if (step == StreamDecoder::Step::Error) return failed(err);
      if (step == StreamDecoder::Step::Frame) {
        in = s.frame;
      } else {
        s.ended = true;
        if (!s.swr) break;  // nothing was decoded
        drain = true;
      }
    }
    if (in) {
      const bool changed = !s.swr || in->sample_rate != s.inRate || in->format != s.inFormat ||
                           av_channel_layout_compare(&in->ch_layout, &s.inLayout) != 0;
      // Every frame is placed by its own timestamp where that shows a hole in the sound, or sound
      // that starts again earlier: such a jump moves the position; jitter within the tolerance
      // does not, and neither does a departure that the frame after it does not go on from.
      const std::optional<int64_t> at = s.frameStart(in);
      const int64_t count = in->sample_rate > 0 ? av_rescale(in->nb_samples, s.outRate, in->sample_rate) : 0;
      if (!held && !s.silence && (!at || in->sample_rate <= 0 || (*at < s.endSample && *at + count > s.startSample)))
        s.heard = true;
      const int64_t pending = s.swr ? swr_get_delay(s.swr, s.outRate) : 0;
      const bool departs = s.positioned && at && std::llabs(*at - (s.position + pending)) > s.tolerance;
      if (!held) s.placedByTime = !departs || s.departureIsReal(*at, s.position + pending, count);
      const bool jump = departs && s.placedByTime;
      if (!held && pending > 0 && (changed || jump)) {
        // What the resampler still holds belongs before this frame: deliver it first.
        s.held = true;
        drain = true;
      } else {
        if (changed) {
          if (auto e = s.configureResampler(in)) return failed(*e);
        } else if (jump) {
          const int rc = swr_init(s.swr);  // starts afresh after the hole
          if (rc < 0) return failed(mediaErrorFromAV(rc, QStringLiteral("Cannot convert the audio")));
        }
        if (at && (!s.positioned || jump)) s.position = *at;
        s.positioned = true;
      }
    }

    // Convert (or drain the resampler at the end).
    const AVFrame* source = drain ? nullptr : in;
    const int inCount = source ? source->nb_samples : 0;
    const int capacity = swr_get_out_samples(s.swr, inCount);
    if (capacity <= 0) {
      if (in && !s.held) av_frame_unref(in);
      continue;
    }
    AudioBuffer buf;
    buf.sampleRate = s.outRate;
    buf.channelCount = channels;
    buf.format = settings_.format;
    buf.interleaved = !planar;
    const int planeCount = planar ? channels : 1;
    const int planeBytes = capacity * bytesPerSample * (planar ? 1 : channels);
    buf.planes.resize(planeCount);
    std::vector<uint8_t*> outPtrs(planeCount);
    for (int p = 0; p < planeCount; ++p) {
      buf.planes[p].resize(planeBytes);
      outPtrs[p] = reinterpret_cast<uint8_t*>(buf.planes[p].data());
    }
    const int got = swr_convert(s.swr, outPtrs.data(), capacity,
                                source ? const_cast<const uint8_t**>(source->extended_data) : nullptr, inCount);
    if (in && !s.held) av_frame_unref(in);
    if (got < 0) return failed(mediaErrorFromAV(got, QStringLiteral("Cannot convert the audio")));
    // Trim to the range at sample precision.
    const int64_t blockStart = s.position;
    const int64_t blockEnd = s.position + got;
    s.position = blockEnd;
    const int64_t keepStart = std::max(blockStart, s.startSample);
    const int64_t keepEnd = std::min(blockEnd, s.endSample);
    if (blockStart >= s.endSample) {
      s.ended = true;
      break;
    }
    if (keepEnd <= keepStart) continue;
    const int skip = static_cast<int>(keepStart - blockStart);
    const int count = static_cast<int>(keepEnd - keepStart);
    const int frameBytes = bytesPerSample * (planar ? 1 : channels);
    for (auto& plane : buf.planes) {
      if (skip > 0) std::memmove(plane.data(), plane.data() + static_cast<ptrdiff_t>(skip) * frameBytes, static_cast<size_t>(count) * frameBytes);
      plane.resize(count * frameBytes);
    }
    buf.frameCount = count;
    buf.presentationTime = MediaTime::make(keepStart, s.outRate);
    buf.duration = MediaTime::make(count, s.outRate);
    if (keepEnd >= s.endSample) s.ended = true;
    return buf;
  }
  // Damage may leave nothing of the range to hear: that is a failure, not silence.
  if (!s.reported) {
    s.reported = true;
    if (!s.heard && s.decoder.metDamage())
      reader_->fail(s.decoder.nothingDecodable());
    else
      reader_->outputFinished();
  }
  return std::nullopt;
}

}  // namespace tovalen
