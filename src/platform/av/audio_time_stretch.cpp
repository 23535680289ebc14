#include "platform/av/audio_time_stretch.h"

#include "platform/av/ffmpeg_input.h"

#include <QString>

#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tovalen {

namespace {

// atempo takes 0.5 to 100 per instance: a speed outside that is a chain of instances.
QString atempoChain(double speed) {
  QStringList parts;
  while (speed < 0.5) {
    parts << QStringLiteral("atempo=0.5");
    speed /= 0.5;
  }
  while (speed > 100.0) {
    parts << QStringLiteral("atempo=100");
    speed /= 100.0;
  }
  parts << QStringLiteral("atempo=") + QString::number(speed, 'g', 17);
  return parts.join(QLatin1Char(','));
}

}  // namespace

struct AudioTimeStretch::Graph {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVFrame* frame = av_frame_alloc();
  ~Graph() {
    avfilter_graph_free(&graph);
    av_frame_free(&frame);
  }
};

MediaResult<std::unique_ptr<AudioTimeStretch>> AudioTimeStretch::create(double speed, int rate, int channels,
                                                                       AudioTimePitchAlgorithm algorithm) {
  if (!(speed > 0) || rate < 1 || channels < 1)
    return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The speed change is not valid."));
  std::unique_ptr<AudioTimeStretch> s(new AudioTimeStretch);
  s->channels_ = channels;
  s->rate_ = rate;
  s->graph_ = std::make_unique<Graph>();
  Graph& g = *s->graph_;
  if (!g.graph || !g.frame) return MediaError::make(MediaError::Unknown, QStringLiteral("Out of memory."));
  g.graph->nb_threads = 1;

  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  char layoutName[64] = {0};
  av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  av_channel_layout_uninit(&layout);
  const QString args = QStringLiteral("sample_rate=%1:sample_fmt=flt:channel_layout=%2:time_base=1/%1")
                           .arg(rate)
                           .arg(QString::fromLatin1(layoutName));
  int err = avfilter_graph_create_filter(&g.source, avfilter_get_by_name("abuffer"), "in", args.toUtf8().constData(),
                                         nullptr, g.graph);
  if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
  err = avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, g.graph);
  if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));

  const bool spectral = algorithm == AudioTimePitchAlgorithm::Spectral && avfilter_get_by_name("rubberband") != nullptr;
  const QString stretch = spectral ? QStringLiteral("rubberband=tempo=") + QString::number(speed, 'g', 17)
                                   : atempoChain(speed);
  const QString chain = stretch + QStringLiteral(",aformat=sample_fmts=flt:sample_rates=%1:channel_layouts=%2")
                                      .arg(rate)
                                      .arg(QString::fromLatin1(layoutName));
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return MediaError::make(MediaError::Unknown, QStringLiteral("Out of memory."));
  }
  outputs->name = av_strdup("in");
  outputs->filter_ctx = g.source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = g.sink;
  err = avfilter_graph_parse_ptr(g.graph, chain.toUtf8().constData(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
  err = avfilter_graph_config(g.graph, nullptr);
  if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
  return s;
}

AudioTimeStretch::~AudioTimeStretch() = default;

std::optional<MediaError> AudioTimeStretch::push(const float* samples, int frames) {
  Graph& g = *graph_;
  if (frames <= 0) {
    const int err = av_buffersrc_add_frame_flags(g.source, nullptr, 0);
    if (err < 0 && err != AVERROR_EOF) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
    return std::nullopt;
  }
  AVFrame* f = g.frame;
  av_frame_unref(f);
  f->format = AV_SAMPLE_FMT_FLT;
  f->sample_rate = rate_;
  av_channel_layout_default(&f->ch_layout, channels_);
  f->nb_samples = frames;
  f->pts = pushed_;
  int err = av_frame_get_buffer(f, 0);
  if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
  std::memcpy(f->data[0], samples, sizeof(float) * static_cast<size_t>(frames) * static_cast<size_t>(channels_));
  pushed_ += frames;
  err = av_buffersrc_add_frame_flags(g.source, f, 0);
  av_frame_unref(f);
  if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
  return std::nullopt;
}

std::optional<MediaError> AudioTimeStretch::pull(std::vector<float>& out) {
  Graph& g = *graph_;
  for (;;) {
    const int err = av_buffersink_get_frame(g.sink, g.frame);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return std::nullopt;
    if (err < 0) return mediaErrorFromAV(err, QStringLiteral("Audio speed change"));
    const auto* data = reinterpret_cast<const float*>(g.frame->data[0]);
    out.insert(out.end(), data, data + static_cast<size_t>(g.frame->nb_samples) * static_cast<size_t>(channels_));
    av_frame_unref(g.frame);
  }
}

}  // namespace tovalen
