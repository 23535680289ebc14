// The encoding side of AssetWriter's inputs: picture conversion, resampling, encoders.
#include "platform/av/asset_writer_impl.h"
#include "platform/av/copied_picture.h"
#include "platform/av/ffmpeg_error.h"
#include "platform/av/stream_time.h"
#include "platform/av/picture_budget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace tovalen {

namespace {

AVPixelFormat avFormat(PictureFormat f) {
  switch (f) {
    case PictureFormat::rgba8: return AV_PIX_FMT_RGBA;
    case PictureFormat::bgra8: return AV_PIX_FMT_BGRA;
    case PictureFormat::yuv420p: return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_NONE;
}

AVSampleFormat avFormat(PcmFormat f) {
  switch (f) {
    case PcmFormat::int16Interleaved: return AV_SAMPLE_FMT_S16;
    case PcmFormat::float32Interleaved: return AV_SAMPLE_FMT_FLT;
    case PcmFormat::int16Planar: return AV_SAMPLE_FMT_S16P;
    case PcmFormat::float32Planar: return AV_SAMPLE_FMT_FLTP;
  }
  return AV_SAMPLE_FMT_NONE;
}

// What the frame threads of one video encoder may hold. Each libx264 thread with its share of the
// look-ahead keeps about ten 4:2:0 pictures' worth (pictures with their half-pixel planes), besides
// the references and B-frames every encoder keeps; each thread of FFmpeg's ProRes encoder about
// five 10-bit 4:2:2 pictures (the picture and its packet). So 1080p and 4K encode on every core,
// 8K UHD on two or three threads with as short a look-ahead.
constexpr int64_t kEncoderPictureBytes = int64_t(1536) << 20;
constexpr int kPicturesPerX264Thread = 10;
constexpr int kPicturesPerProResThread = 5;

bool isIdentity(const std::array<double, 6>& t) {
  return t[0] == 1.0 && t[1] == 0.0 && t[2] == 0.0 && t[3] == 1.0 && t[4] == 0.0 && t[5] == 0.0;
}

void tagBt709(AVCodecContext* enc) {
  enc->color_primaries = AVCOL_PRI_BT709;
  enc->color_trc = AVCOL_TRC_BT709;
  enc->colorspace = AVCOL_SPC_BT709;
  // The conversion below produces limited-range ("tv") samples, and that is what we declare.
  enc->color_range = AVCOL_RANGE_MPEG;
}

// The picture says what the stream says: ProRes writes a picture's own description into its
// frame header, which decoders take over the container's, so an untagged picture would be read
// with a matrix guessed from its size.
void tagAsStream(AVFrame* picture, const AVCodecContext* enc) {
  picture->color_primaries = enc->color_primaries;
  picture->color_trc = enc->color_trc;
  picture->colorspace = enc->colorspace;
  picture->color_range = enc->color_range;
}

}  // namespace

AssetWriterInput::Impl::~Impl() {
  avcodec_free_context(&enc);
  av_packet_free(&pkt);
  av_frame_free(&pic);
  av_buffer_pool_uninit(&picturePool);  // the pool goes once the encoder let go of its pictures
  av_frame_free(&aframe);
  sws_freeContext(sws);
  swr_free(&swr);
  if (fifo) av_audio_fifo_free(fifo);
}

bool AssetWriterInput::Impl::openEncoderStream(const AVCodec* codec, bool globalHeader, QString* why) {
  const QString kind = video ? QStringLiteral("video") : QStringLiteral("audio");
  if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(enc, codec, nullptr);
  if (rc < 0) {
    *why = QStringLiteral("Cannot open the ") + kind + QStringLiteral(" encoder: ") + averrorText(rc);
    return false;
  }
  st = avformat_new_stream(w->oc, nullptr);
  if (!st) {
    *why = video ? QStringLiteral("Cannot add a video stream.") : QStringLiteral("Cannot add an audio stream.");
    return false;
  }
  st->time_base = enc->time_base;
  avcodec_parameters_from_context(st->codecpar, enc);
  return true;
}

bool AssetWriterInput::Impl::openVideo(bool globalHeader, QString* why) {
  const bool h264 = vs.codec == VideoWriterSettings::Codec::h264;
  const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "prores");
  if (!codec) {
    *why = QStringLiteral("No video encoder is available.");
    return false;
  }
  enc = avcodec_alloc_context3(codec);
  pkt = av_packet_alloc();
  frameRate = av_d2q(vs.expectedSourceFrameRate, 1001000);
  const int32_t ts = vs.timescale > 0 ? vs.timescale : frameRate.num;
  enc->time_base = AVRational{1, ts};
  enc->framerate = frameRate;
  frameDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(frameRate), enc->time_base));
  enc->width = vs.width;
  enc->height = vs.height;
  enc->sample_aspect_ratio = AVRational{vs.sampleAspect.num(), vs.sampleAspect.den()};
  enc->pix_fmt = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P10LE;
  const int64_t picture = h264 ? yuv420Bytes(vs.width, vs.height) : int64_t(std::max(vs.width, 0)) * std::max(vs.height, 0) * 4;
  const CodecThreads spread = codecThreadsWithin(0, picture, kEncoderPictureBytes,
                                                 h264 ? kPicturesPerX264Thread : kPicturesPerProResThread, av_cpu_count());
  const bool fewerThreads = spread.count > 0 || !spread.frameThreads;
  enc->thread_count = spread.frameThreads ? spread.count : 1;
  tagBt709(enc);
  if (h264) {
    // Average bit rate mode (not constant quality): the copy's size is what was projected.
    if (vs.averageBitRate > 0) enc->bit_rate = vs.averageBitRate;
    av_opt_set(enc->priv_data, "preset", vs.x264Preset.toUtf8().constData(), 0);
    if (!vs.h264Profile.isEmpty()) av_opt_set(enc->priv_data, "profile", vs.h264Profile.toUtf8().constData(), 0);
    if (vs.maxKeyFrameInterval > 0) enc->gop_size = vs.maxKeyFrameInterval;
    // Warnings only: the encoder's statistics would otherwise fill our log at the end of each file.
    // With fewer threads for huge pictures, the look-ahead holds no more pictures than threads.
    const QByteArray params = fewerThreads ? QByteArrayLiteral("log=1:rc-lookahead=") + QByteArray::number(enc->thread_count)
                                           : QByteArrayLiteral("log=1");
    av_opt_set(enc->priv_data, "x264-params", params.constData(), 0);
    // The pictures of another file a copy's frames repeat go into the stream (copied_picture.h);
    // no other file carries user data of ours.
    av_opt_set_int(enc->priv_data, "udu_sei", vs.recordsCopiedPictures ? 1 : 0, 0);
  } else {
    // The native encoder takes the profile from the codec context; it has no option of that name.
    enc->profile = FF_PROFILE_PRORES_STANDARD;
  }
  if (!openEncoderStream(codec, globalHeader, why)) return false;
  st->avg_frame_rate = frameRate;
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  if (!isIdentity(vs.preferredTransform)) {
    auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (m) {
      const auto& t = vs.preferredTransform;
      auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
      m[0] = fixed(t[0]);
      m[1] = fixed(t[1]);
      m[2] = 0;
      m[3] = fixed(t[2]);
      m[4] = fixed(t[3]);
      m[5] = 0;
      m[6] = fixed(t[4]);
      m[7] = fixed(t[5]);
      m[8] = 1 << 30;
    }
  }
  pic = av_frame_alloc();
  if (!pic || !freshPicture()) {
    *why = QStringLiteral("Out of memory for pictures.");
    return false;
  }
  return true;
}

bool AssetWriterInput::Impl::openAudio(bool globalHeader, QString* why) {
  const bool aac = as.codec == AudioWriterSettings::Codec::aac;
  const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
  if (!codec) {
    *why = QStringLiteral("No audio encoder is available.");
    return false;
  }
  enc = avcodec_alloc_context3(codec);
  pkt = av_packet_alloc();
  enc->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  enc->sample_rate = as.sampleRate;
  av_channel_layout_default(&enc->ch_layout, as.channels);
  if (aac) enc->bit_rate = as.bitRate;
  enc->time_base = AVRational{1, as.sampleRate};
  if (!openEncoderStream(codec, globalHeader, why)) return false;
  fifo = av_audio_fifo_alloc(enc->sample_fmt, as.channels, 8192);
  aframe = av_frame_alloc();
  aframe->format = enc->sample_fmt;
  av_channel_layout_copy(&aframe->ch_layout, &enc->ch_layout);
  aframe->sample_rate = enc->sample_rate;
  aframe->nb_samples = enc->frame_size > 0 ? enc->frame_size : 1024;
  const int rc = av_frame_get_buffer(aframe, 0);
  if (!fifo || rc < 0) {
    *why = QStringLiteral("Out of memory for audio.");
    return false;
  }
  return true;
}

bool AssetWriterInput::Impl::sendFrame(AVFrame* f) {
  int rc = avcodec_send_frame(enc, f);
  if (rc < 0 && rc != AVERROR_EOF) {
    w->fail(writerError(rc, QStringLiteral("The encoder failed: ") + averrorText(rc)));
    return false;
  }
  for (;;) {
    rc = avcodec_receive_packet(enc, pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      w->fail(writerError(rc, QStringLiteral("The encoder failed: ") + averrorText(rc)));
      return false;
    }
    if (video) {
      // The encoders leave the duration at 0; without it the last picture of the file has no length.
      const auto stated = pictureDurations.find(pkt->pts);
      if (stated != pictureDurations.end()) {
        pkt->duration = stated->second;
        pictureDurations.erase(stated);
      } else if (pkt->duration == 0) {
        pkt->duration = frameDuration;
      }
    }
    pkt->stream_index = st->index;
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    const bool ok = w->writePacket(pkt);
    av_packet_unref(pkt);
    if (!ok) return false;
  }
  return true;
}

bool AssetWriterInput::Impl::freshPicture() {
  constexpr int kAlign = 64;  // rows and planes aligned for the widest SIMD
  av_frame_unref(pic);
  pic->format = enc->pix_fmt;
  pic->width = enc->width;
  pic->height = enc->height;
  if (!picturePool) {
    const int size = av_image_get_buffer_size(enc->pix_fmt, enc->width, enc->height, kAlign);
    if (size <= 0) return false;
    picturePool = av_buffer_pool_init(static_cast<size_t>(size) + kAlign, nullptr);
    if (!picturePool) return false;
  }
  pic->buf[0] = av_buffer_pool_get(picturePool);
  if (!pic->buf[0]) return false;
  // av_malloc aligns the buffer itself; the planes follow at aligned offsets.
  uint8_t* base = pic->buf[0]->data;
  base += (kAlign - reinterpret_cast<uintptr_t>(base) % kAlign) % kAlign;
  return av_image_fill_arrays(pic->data, pic->linesize, base, enc->pix_fmt, enc->width, enc->height, kAlign) >= 0;
}

bool AssetWriterInput::Impl::convertPicture(const PictureView& p) {
  if (p.identity && p.identity == lastIdentity) return true;
  lastIdentity = 0;
  const AVPixelFormat srcFmt = avFormat(p.format);
  if (p.width <= 0 || p.height <= 0 || !p.planes[0] || srcFmt == AV_PIX_FMT_NONE) return false;
  // The encoder still holds the last picture (its frame threads keep a reference). Every pixel
  // is written anew below, so take other buffers instead of copying the old picture into them.
  if (!av_frame_is_writable(pic) && !freshPicture()) return false;
  const int W = enc->width, H = enc->height;
  // A picture one pixel larger (an odd size rounded down to even) is cropped, not scaled.
  const bool crop = p.width >= W && p.height >= H && p.width - W <= 1 && p.height - H <= 1;
  const int sw = crop ? W : p.width, sh = crop ? H : p.height;
  const uint8_t* const* src = p.planes;

  if (crop && srcFmt == AV_PIX_FMT_YUV420P && enc->pix_fmt == AV_PIX_FMT_YUV420P) {
    // Already what the encoder takes: copy the planes as they are.
    av_image_copy(pic->data, pic->linesize, const_cast<const uint8_t**>(src), p.strides, AV_PIX_FMT_YUV420P, W, H);
    lastIdentity = p.identity;
    return true;
  }
  const int* inv = sws_getCoefficients(SWS_CS_ITU709);
  const int srcFull = srcFmt != AV_PIX_FMT_YUV420P ? 1 : 0;
  if (!sws || swsW != sw || swsH != sh || swsFmt != srcFmt || swsInv != inv || swsFull != srcFull) {
    sws_freeContext(sws);
    sws = sws_alloc_context();
    if (!sws) return false;
    av_opt_set_int(sws, "srcw", sw, 0);
    av_opt_set_int(sws, "srch", sh, 0);
    av_opt_set_int(sws, "src_format", srcFmt, 0);
    av_opt_set_int(sws, "dstw", W, 0);
    av_opt_set_int(sws, "dsth", H, 0);
    av_opt_set_int(sws, "dst_format", enc->pix_fmt, 0);
    av_opt_set_int(sws, "sws_flags", crop ? SWS_BILINEAR : SWS_BICUBIC, 0);
    // Slice threads of the scaler's own, one per core: they wait without spinning, so they take
    // nothing from the encoder's threads between pictures.
    av_opt_set_int(sws, "threads", 0, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
      sws_freeContext(sws);
      sws = nullptr;
      return false;
    }
    sws_setColorspaceDetails(sws, inv, srcFull, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    swsW = sw;
    swsH = sh;
    swsFmt = srcFmt;
    swsInv = inv;
    swsFull = srcFull;
  }
  // The scaler takes frames; these name the caller's pixels without owning or copying them.
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  bool ok = in && out;
  if (ok) {
    in->format = srcFmt;
    in->width = sw;
    in->height = sh;
    for (int i = 0; i < 3; ++i) {
      in->data[i] = const_cast<uint8_t*>(src[i]);
      in->linesize[i] = p.strides[i];
    }
    const auto unowned = [](const uint8_t* data) {
      return av_buffer_create(const_cast<uint8_t*>(data), 1, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    };
    in->buf[0] = unowned(src[0]);
    out->format = enc->pix_fmt;
    out->width = W;
    out->height = H;
    for (int i = 0; i < 3; ++i) {
      out->data[i] = pic->data[i];
      out->linesize[i] = pic->linesize[i];
    }
    out->buf[0] = unowned(pic->data[0]);
    ok = in->buf[0] && out->buf[0] && sws_scale_frame(sws, out, in) >= 0;
  }
  av_frame_free(&in);
  av_frame_free(&out);
  if (!ok) return false;
  lastIdentity = p.identity;
  return true;
}

bool AssetWriterInput::Impl::encodePicture(const PictureView& p) {
  MediaTime t = p.time.isNumeric() ? p.time - w->sessionStart : MediaTime::invalid();
  int64_t pts;
  if (t.isNumeric()) {
    const MediaTime scaled = t.convertScale(enc->time_base.den);
    pts = scaled.value();
  } else {
    pts = lastPts == INT64_MIN ? 0 : lastPts + frameDuration;
  }
  if (lastPts != INT64_MIN && pts <= lastPts) pts = lastPts + 1;  // the encoder needs rising times
  if (!convertPicture(p)) {
    w->fail(writerError(AVERROR(EINVAL), QStringLiteral("A picture could not be converted for the encoder.")));
    return false;
  }
  pic->pts = pts;
  tagAsStream(pic, enc);
  // A copy's picture goes with the record of the picture of another file it repeats, as a
  // user-data SEI message.
  av_frame_remove_side_data(pic, AV_FRAME_DATA_SEI_UNREGISTERED);
  if (p.copied && vs.recordsCopiedPictures && enc->codec_id == AV_CODEC_ID_H264) addCopiedPicture(pic, *p.copied);
  lastPts = pts;
  if (p.duration.isNumeric() && p.duration > MediaTime::zero())
    pictureDurations[pts] = std::max<int64_t>(1, p.duration.convertScale(enc->time_base.den).value());
  if (!sendFrame(pic)) return false;
  w->progressed(this, static_cast<double>(pts + frameDuration) * av_q2d(enc->time_base));
  return true;
}

bool AssetWriterInput::Impl::encodePcm(const void* const* planes, int frames, PcmFormat format, int channels,
                                       int rate, const MediaTime& time) {
  if (frames <= 0) return true;
  if (!planes || !planes[0] || channels < 1 || channels > 64 || rate <= 0) return false;
  const AVSampleFormat inFmt = avFormat(format);
  // Where this chunk's first sample belongs on the file's time line, in output samples; a chunk
  // without a usable time follows on from the one before.
  std::optional<int64_t> at;
  const MediaTime rel = time.isNumeric() ? time - w->sessionStart : MediaTime::invalid();
  if (rel.isNumeric()) {
    const MediaTime scaled = rel.convertScale(enc->sample_rate);
    if (scaled.isNumeric()) at = std::clamp(scaled.value(), -kAudioPositionLimit, kAudioPositionLimit);
  }
  const bool reconfigure = !swr || swrInRate != rate || swrInChannels != channels || swrInFmt != inFmt;
  bool jump = false;
  if (swr && audioStarted) {
    // The samples handed in so far end where the resampler's output will, once it lets go of
    // what it holds back.
    const int64_t fedEnd = audioNext + swr_get_delay(swr, enc->sample_rate);
    jump = at && std::llabs(*at - fedEnd) > audioJitterSamples(enc->sample_rate);
    // What the resampler holds belongs before this chunk: out with it before moving on.
    if ((reconfigure || jump) && !flushResampler()) return false;
  }
  if (reconfigure) {
    swr_free(&swr);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, channels);
    int rc = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout, inFmt, rate, 0,
                                 nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc >= 0) rc = swr_init(swr);
    if (rc < 0) {
      w->fail(writerError(rc, QStringLiteral("Cannot convert this audio.")));
      return false;
    }
    swrInRate = rate;
    swrInChannels = channels;
    swrInFmt = inFmt;
  } else if (jump && swr_init(swr) < 0) {  // emptied above: start afresh after the hole
    w->fail(writerError(AVERROR(EINVAL), QStringLiteral("Cannot convert this audio.")));
    return false;
  }
  if (!audioStarted || jump) audioNext = at.value_or(audioNext);
  audioStarted = true;

  const int cap = swr_get_out_samples(swr, frames);
  uint8_t** out = nullptr;
  if (av_samples_alloc_array_and_samples(&out, nullptr, enc->ch_layout.nb_channels, std::max(cap, 1),
                                         enc->sample_fmt, 0) < 0) {
    w->fail(writerError(AVERROR(ENOMEM), QStringLiteral("Out of memory for audio.")));
    return false;
  }
  const int n = swr_convert(swr, out, cap, reinterpret_cast<const uint8_t**>(const_cast<const void**>(planes)), frames);
  const bool ok = n >= 0 && placeSamples(out, n);
  av_freep(&out[0]);
  av_freep(&out);
  if (n < 0) {
    w->fail(writerError(n, QStringLiteral("Cannot convert this audio: ") + averrorText(n)));
    return false;
  }
  if (!ok || !drainFifo(false)) return false;
  w->progressed(this, static_cast<double>(samplesQueued) / enc->sample_rate);
  return true;
}

bool AssetWriterInput::Impl::placeSamples(uint8_t* const* data, int count) {
  const int64_t at = audioNext;
  audioNext += count;
  // Audio before what is already written (an overlap, or sound before the session start) is cut.
  const int skip = static_cast<int>(std::clamp<int64_t>(samplesQueued - at, 0, count));
  // A hole before it is filled with silence.
  if (at > samplesQueued && !writeSilence(at - samplesQueued)) return false;
  if (count <= skip) return true;
  const bool planar = av_sample_fmt_is_planar(enc->sample_fmt);
  const int channels = enc->ch_layout.nb_channels;
  const ptrdiff_t offset =
      static_cast<ptrdiff_t>(skip) * av_get_bytes_per_sample(enc->sample_fmt) * (planar ? 1 : channels);
  std::array<void*, 64> from{};  // more planes than an input may have channels
  for (int p = 0; p < (planar ? channels : 1); ++p) from[p] = data[p] + offset;
  if (av_audio_fifo_write(fifo, from.data(), count - skip) < count - skip) {
    w->fail(writerError(AVERROR(ENOMEM), QStringLiteral("Out of memory for audio.")));
    return false;
  }
  samplesQueued += count - skip;
  return true;
}

bool AssetWriterInput::Impl::writeSilence(int64_t count) {
  // In pieces of a few encoder frames, each encoded before the next: a long hole (sound that
  // starts ten minutes in) never sits in memory as a whole.
  constexpr int kPiece = 8192;
  uint8_t** silence = nullptr;
  const int channels = enc->ch_layout.nb_channels;
  if (av_samples_alloc_array_and_samples(&silence, nullptr, channels, kPiece, enc->sample_fmt, 0) < 0) {
    w->fail(writerError(AVERROR(ENOMEM), QStringLiteral("Out of memory for audio.")));
    return false;
  }
  av_samples_set_silence(silence, 0, kPiece, channels, enc->sample_fmt);
  bool ok = true;
  for (int64_t left = count; ok && left > 0;) {
    const int n = static_cast<int>(std::min<int64_t>(left, kPiece));
    ok = av_audio_fifo_write(fifo, reinterpret_cast<void**>(silence), n) == n;
    if (!ok) w->fail(writerError(AVERROR(ENOMEM), QStringLiteral("Out of memory for audio.")));
    samplesQueued += n;
    left -= n;
    ok = ok && drainFifo(false) && w->isWriting();
  }
  av_freep(&silence[0]);
  av_freep(&silence);
  return ok;
}

bool AssetWriterInput::Impl::flushResampler() {
  const int cap = swr_get_out_samples(swr, 0);
  if (cap <= 0) return true;
  uint8_t** out = nullptr;
  if (av_samples_alloc_array_and_samples(&out, nullptr, enc->ch_layout.nb_channels, cap, enc->sample_fmt, 0) < 0) {
    w->fail(writerError(AVERROR(ENOMEM), QStringLiteral("Out of memory for audio.")));
    return false;
  }
  const int n = swr_convert(swr, out, cap, nullptr, 0);
  const bool ok = n <= 0 || placeSamples(out, n);
  av_freep(&out[0]);
  av_freep(&out);
  return ok;
}

bool AssetWriterInput::Impl::drainFifo(bool all) {
  const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
  while (av_audio_fifo_size(fifo) >= frameSize || (all && av_audio_fifo_size(fifo) > 0)) {
    const int n = std::min(frameSize, av_audio_fifo_size(fifo));
    if (av_frame_make_writable(aframe) < 0) return false;
    aframe->nb_samples = n;
    av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n);
    aframe->pts = samplesSent;
    samplesSent += n;
    if (!sendFrame(aframe)) return false;
  }
  return true;
}

void AssetWriterInput::Impl::flush() {
  if (!enc) return;
  if (!video && swr && fifo) {
    // What the resampler still holds, then the last (short) frame.
    if (!flushResampler() || !drainFifo(true)) return;
  }
  sendFrame(nullptr);
}

}  // namespace tovalen
