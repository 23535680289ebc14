// Sound placed by its timestamps: the reader's buffers carry the time of their first sample, the
// writer puts samples where their time says, and stream times never overflow.
#include "platform/av/asset_reader.h"
#include "platform/av/asset_writer.h"
#include "platform/av/stream_decoder.h"
#include "platform/av/stream_time.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/ogg_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tovalen;
using tovalen::test::beepOnsets;
using tovalen::test::decodeTimeline;

namespace {

using AudioTimingTest = tovalen::test::MediaFileTest;

struct ReadBuffer {
  int64_t start = 0;  // first sample, in samples of the output rate
  std::vector<float> mono;
};

// Every buffer of FILE's first audio track at RATE, mono float (of RANGE alone, where valid).
std::vector<ReadBuffer> readBuffers(const QString& file, int rate, const MediaTimeRange& range = {}) {
  std::vector<ReadBuffer> out;
  auto reader = AssetReader::create(Asset::createForPath(file));
  if (!reader.ok()) return out;
  if (range.isValid()) reader.value()->setTimeRange(range);
  const auto tracks = reader.value()->asset()->tracks(MediaType::Audio);
  if (!tracks.ok() || tracks->empty()) return out;
  AudioTrackOutput* audio = reader.value()->addAudioOutput(tracks->front(), {.sampleRate = rate, .channelCount = 1});
  if (!audio || !reader.value()->startReading()) return out;
  while (auto b = audio->copyNextBuffer()) {
    EXPECT_EQ(b->presentationTime.timescale(), rate);
    ReadBuffer r;
    r.start = b->presentationTime.value();
    r.mono.resize(static_cast<size_t>(b->frameCount));
    std::memcpy(r.mono.data(), b->planes[0].constData(), r.mono.size() * sizeof(float));
    out.push_back(std::move(r));
  }
  EXPECT_EQ(reader.value()->status(), AssetReader::Status::Completed);
  return out;
}

// The buffers laid out on one time line by their times (holes stay silent).
std::vector<float> placed(const std::vector<ReadBuffer>& buffers) {
  std::vector<float> line;
  for (const ReadBuffer& b : buffers) {
    if (b.start < 0) continue;
    const size_t end = static_cast<size_t>(b.start) + b.mono.size();
    if (line.size() < end) line.resize(end);
    std::copy(b.mono.begin(), b.mono.end(), line.begin() + b.start);
  }
  return line;
}

}  // namespace

// A recording that lost a second of sound after 3 s: the buffers after the hole start a second
// later than the samples before them add up to, and the beeps sit where the ffmpeg CLI puts them.
TEST_F(AudioTimingTest, ReaderTimesEveryBufferFromItsFrames) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    const char* name;
    QStringList codec;
    int readRate;  // 44.1 kHz resamples: the resampler's held-back samples go before the hole
  } cases[] = {
      {"gap.mkv", {"-c:a", "aac"}, 48000},
      {"gap.mkv", {"-c:a", "aac"}, 44100},
      {"gap.mp4", {"-c:a", "aac"}, 48000},
      {"gap.webm", {"-c:a", "libopus"}, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1 at %2").arg(c.name).arg(c.readRate).toStdString());
    const QString plain = tovalen::test::makeBeepClip(path(QString("plain_") + c.name), 6, c.codec, false);
    ASSERT_FALSE(plain.isEmpty());
    const QString file = tovalen::test::makeAudioGapCopy(plain, path(c.name), 3.5, 1.0);
    ASSERT_FALSE(file.isEmpty());

    const auto buffers = readBuffers(file, c.readRate);
    ASSERT_GT(buffers.size(), 10u);
    const int64_t tolerance = audioJitterSamples(c.readRate);
    int holes = 0;
    for (size_t i = 1; i < buffers.size(); ++i) {
      const int64_t end = buffers[i - 1].start + static_cast<int64_t>(buffers[i - 1].mono.size());
      const int64_t step = buffers[i].start - end;
      if (std::llabs(step) <= tolerance) continue;
      ++holes;
      EXPECT_NEAR(double(end) / c.readRate, 3.5, 0.05) << "buffer " << i;
      EXPECT_NEAR(double(step) / c.readRate, 1.0, 0.002) << "buffer " << i;
    }
    EXPECT_EQ(holes, 1);

    const auto expected = beepOnsets(decodeTimeline(file));
    const auto found = beepOnsets(placed(buffers), c.readRate);
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(found[i], expected[i], 0.002) << "beep " << i;
  }
}

// Ogg Vorbis music and what is made of it: the demuxer times a frame where Vorbis switches block
// size 448 samples late and the next one where the samples before put it. Laid out by the times
// the reader gives its buffers, at the file's own rate (as the export reads) and at 48 kHz (as the
// player does), the sound has no flat run where ffmpeg's conversion has none (each such time
// placed a frame 10 ms late, leaving a hole, and the next one back, cutting as much), and stays
// in step with that conversion window by window.
TEST_F(AudioTimingTest, JitteredFrameTimesLeaveNoDropouts) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<QString> files = tovalen::test::makeJitteredSoundFiles(path("jitter"), 6);
  ASSERT_EQ(files.size(), 3u);
  for (const QString& file : files) {
    ASSERT_GE(tovalen::test::departingFrames(file), 8) << "the fixture shows no jitter: " << file.toStdString();
    for (const int rate : {44100, 48000}) {
      SCOPED_TRACE(QString("%1 at %2").arg(QFileInfo(file).fileName()).arg(rate).toStdString());
      std::vector<float> reference = tovalen::test::ffmpegMono(file, rate);
      const std::vector<float> read = placed(readBuffers(file, rate));
      // ffmpeg decodes the AAC encoder's padding after the last sample, which the reader leaves out.
      EXPECT_NEAR(double(read.size()), double(reference.size()), rate / 40);
      reference.resize(std::min(reference.size(), read.size()));
      EXPECT_EQ(tovalen::test::flatRuns(read, reference, rate), tovalen::test::flatRuns(reference, reference, rate));
      const std::vector<int> lags = tovalen::test::windowLags(reference, read, rate);
      ASSERT_GE(lags.size(), 15u);
      const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
      EXPECT_LE(std::max(std::abs(*least), std::abs(*most)), 2) << "lags from " << *least << " to " << *most;
    }
  }
}

// Ogg files joined with `cat` (a chain): ffmpeg's conversion reads every link, one after the
// other, and converts each to the form of the first. The reader's sound lasts as long, the first
// link's tone before 3 s and the second's after, read from the start and from a seek into the
// second link, at the export's rate and at the player's: two Vorbis links alike, a Vorbis link of
// 44.1 kHz mono followed by one of 48 kHz stereo, whose times the demuxer counts at 44.1 kHz, and
// Opus links of mono then stereo. The asset lasts 6 s, not its last link's 3 s.
TEST_F(AudioTimingTest, ChainedOggReadsEveryLink) {
  TOVALEN_REQUIRE_FFMPEG();
  using tovalen::test::OggLink;
  using tovalen::test::toneFrequency;
  const struct {
    const char* name;
    std::vector<OggLink> links;
  } cases[] = {
      {"chain.ogg", {{440, 44100, 1}, {880, 44100, 1}}},
      {"rates.ogg", {{440, 44100, 1}, {880, 48000, 2}}},
      {"opus.ogg", {{440, 48000, 1, "libopus"}, {880, 48000, 2, "libopus"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = tovalen::test::makeChainedOgg(path(c.name), c.links);
    ASSERT_FALSE(file.isEmpty());
    const std::vector<float> reference = tovalen::test::ffmpegMono(file, 44100);
    ASSERT_NEAR(double(reference.size()) / 44100, 6.0, 0.01);
    ASSERT_NEAR(toneFrequency(reference, 44100, 4.4, 4.6), 880, 5);
    const MediaResult<MediaTime> length = Asset::createForPath(file)->duration();
    ASSERT_TRUE(length.ok());
    EXPECT_NEAR(length->seconds(), 6.0, 0.01);

    for (const int rate : {44100, 48000}) {
      SCOPED_TRACE(rate);
      const std::vector<float> read = placed(readBuffers(file, rate));
      EXPECT_NEAR(double(read.size()) / rate, 6.0, 0.01);
      EXPECT_NEAR(toneFrequency(read, rate, 1.4, 1.6), 440, 5);
      EXPECT_NEAR(toneFrequency(read, rate, 2.8, 2.99), 440, 5);
      EXPECT_NEAR(toneFrequency(read, rate, 3.01, 3.2), 880, 5);
      EXPECT_NEAR(toneFrequency(read, rate, 4.4, 4.6), 880, 5);
      EXPECT_NEAR(toneFrequency(read, rate, 5.8, 5.99), 880, 5);

      const std::vector<ReadBuffer> sought = readBuffers(file, rate, {MediaTime::make(4, 1), MediaTime::make(1, 1)});
      ASSERT_FALSE(sought.empty());
      EXPECT_EQ(sought.front().start, 4 * rate);
      const std::vector<float> late = placed(sought);
      EXPECT_NEAR(double(late.size()) / rate, 5.0, 1e-3);
      EXPECT_NEAR(toneFrequency(late, rate, 4.1, 4.9), 880, 5);
    }

    // One decoder seeking back and forth between the links: each seek gives the sound of the
    // link sought into, in that link's rate, from a time at or before the one sought.
    StreamDecoder decoder;
    ASSERT_FALSE(decoder.open(file, 0, 1));
    AVFrame* frame = av_frame_alloc();
    for (const double at : {4.5, 1.5, 5.0, 2.0}) {
      SCOPED_TRACE(at);
      const OggLink& link = c.links[at < 3 ? 0 : 1];
      const int rate = link.codec == std::string("libopus") ? 48000 : link.rate;
      ASSERT_TRUE(decoder.seekBackward(toStreamTimestamp(decoder.stream(), MediaTime::fromSeconds(at, 1000))));
      std::vector<float> samples;
      double first = -1;
      MediaError error;
      while (samples.size() < 8192 && decoder.next(frame, &error) == StreamDecoder::Step::Frame) {
        if (first < 0) first = streamTime(decoder.stream(), frame->best_effort_timestamp).seconds();
        ASSERT_EQ(frame->sample_rate, rate);
        const auto* plane = reinterpret_cast<const float*>(frame->extended_data[0]);
        samples.insert(samples.end(), plane, plane + frame->nb_samples);
      }
      EXPECT_LE(first, at);
      EXPECT_GT(first, at - 1);
      EXPECT_NEAR(toneFrequency(samples, rate, 0, double(samples.size()) / rate), link.frequency, 5);
    }
    av_frame_free(&frame);
  }
}

// Chains whose links change rate, channels or codec, with a link of 0.08 s, or with a page
// damaged: each link lasts its own length, from where the one before ends, with no silence
// between. A page left out for its bad checksum, or whose granule position steps back, leaves no
// silence either, in a chain or in a file of one link: the file lasts as long as the sound
// ffmpeg's conversion decodes of it. Read from the start and from a seek into a later link, as the
// export reads them.
TEST_F(AudioTimingTest, EveryLinkOfAChainFollowsTheOneBefore) {
  TOVALEN_REQUIRE_FFMPEG();
  using tovalen::test::OggDamage;
  using tovalen::test::OggLink;
  using tovalen::test::silentRuns;
  using tovalen::test::toneFrequency;
  constexpr int kRate = 44100;
  const OggLink a{330, 44100, 2, "libvorbis", 2}, b{770, 8000, 1, "libvorbis", 2};
  const OggLink low{440, 44100, 1, "libvorbis", 2}, middle{550, 44100, 1, "libvorbis", 2}, high{660, 44100, 1, "libvorbis", 2};
  const struct {
    const char* name;
    std::vector<OggLink> links;
    std::optional<std::pair<int, OggDamage>> damage;  // of a link's first page of sound
    double length;                    // 0: as long as ffmpeg's conversion
    std::vector<std::pair<double, double>> tones;  // time, frequency
  } cases[] = {
      {"ab.ogg", {a, b}, std::nullopt, 4.0, {{1, 330}, {3, 770}}},
      {"aba.ogg", {a, b, a}, std::nullopt, 6.0, {{1, 330}, {3, 770}, {5, 330}}},
      {"short.ogg", {low, {550, 44100, 1, "libvorbis", 0.08}, high}, std::nullopt, 4.08, {{1, 440}, {2.04, 550}, {3.5, 660}}},
      {"codecs.ogg",
       {low, {550, 48000, 2, "libopus", 2}, {660, 22050, 1, "flac", 2}},
       std::nullopt,
       6.0,
       {{1, 440}, {3, 550}, {5, 660}}},
      {"checksum.ogg", {low, middle, high}, std::pair{1, OggDamage::BadChecksum}, 0, {{1, 440}, {2.5, 550}, {4, 660}}},
      {"granule.ogg", {low, middle, high}, std::pair{1, OggDamage::GranuleBack}, 0, {{1, 440}, {3, 550}, {5, 660}}},
      {"lost.ogg", {middle}, std::pair{0, OggDamage::BadChecksum}, 0, {{0.5, 550}}},
      {"back.ogg", {middle}, std::pair{0, OggDamage::GranuleBack}, 0, {{1, 550}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = tovalen::test::makeChainedOgg(path(c.name), c.links);
    ASSERT_FALSE(file.isEmpty());
    if (c.damage) {
      ASSERT_TRUE(tovalen::test::damageOggLink(file, c.damage->first, c.damage->second));
    }
    const double length = c.length > 0 ? c.length : double(tovalen::test::ffmpegMono(file, kRate).size()) / kRate;
    const double tolerance = c.length > 0 ? 0.01 : 0.03;
    const MediaResult<MediaTime> duration = Asset::createForPath(file)->duration();
    if (!duration.ok()) {
      ADD_FAILURE() << duration.error().description.toStdString();
      continue;
    }
    EXPECT_NEAR(duration->seconds(), length, tolerance);

    const std::vector<float> read = placed(readBuffers(file, kRate));
    EXPECT_NEAR(double(read.size()) / kRate, length, tolerance);
    EXPECT_EQ(silentRuns(read, kRate, 0.05, length - 0.05), (std::vector<std::pair<double, double>>{}));
    for (const auto& [at, frequency] : c.tones) EXPECT_NEAR(toneFrequency(read, kRate, at - 0.03, at + 0.03), frequency, 10) << at;

    const double into = c.tones.back().first;
    const std::vector<float> late = placed(readBuffers(file, kRate, {MediaTime::fromSeconds(into - 0.2, 1000), MediaTime::make(1, 5)}));
    EXPECT_NEAR(toneFrequency(late, kRate, into - 0.15, into - 0.05), c.tones.back().second, 10);
  }
}

// 400 links of 0.05 s joined, each a file of its own whose sound fits one page: every link keeps
// its length, 20 s in all, read from the start and from a seek into one of them.
TEST_F(AudioTimingTest, HundredsOfTinyLinksKeepTheirLength) {
  TOVALEN_REQUIRE_FFMPEG();
  constexpr int kRate = 44100;
  const QString link = tovalen::test::makeChainedOgg(path("link.ogg"), {{600, kRate, 1, "libvorbis", 0.05}});
  const QString file = tovalen::test::joinFiles(path("tiny.ogg"), {link}, 400);
  ASSERT_FALSE(file.isEmpty());
  const MediaResult<MediaTime> duration = Asset::createForPath(file)->duration();
  ASSERT_TRUE(duration.ok()) << duration.error().description.toStdString();
  EXPECT_NEAR(duration->seconds(), 20.0, 0.01);
  const std::vector<float> read = placed(readBuffers(file, kRate));
  EXPECT_NEAR(double(read.size()) / kRate, 20.0, 0.01);
  EXPECT_EQ(tovalen::test::silentRuns(read, kRate, 0.05, 19.95), (std::vector<std::pair<double, double>>{}));
  EXPECT_NEAR(tovalen::test::toneFrequency(read, kRate, 9.9, 10.1), 600, 5);
  const std::vector<float> late = placed(readBuffers(file, kRate, {MediaTime::make(1251, 100), MediaTime::make(1, 10)}));
  EXPECT_NEAR(double(late.size()) / kRate, 12.61, 1e-3);
  EXPECT_NEAR(tovalen::test::toneFrequency(late, kRate, 12.52, 12.6), 600, 10);
}

// PCM of every kind read at another rate, as the export reads it at 44.1 kHz, stays in step with
// ffmpeg's own conversion of the file, window by window over 20 s, and is that conversion: the
// resampler runs on from one frame to the next, so the samples it gives add up to the frames'
// times and nothing is cut or padded where a frame ends.
TEST_F(AudioTimingTest, PcmOfEveryKindStaysInStepWithItsFile) {
  TOVALEN_REQUIRE_FFMPEG();
  constexpr int kRate = 44100;
  const std::vector<tovalen::test::PcmKind> kinds = tovalen::test::makePcmKinds(path("pcm"), 20);
  ASSERT_FALSE(kinds.empty());
  for (const tovalen::test::PcmKind& kind : kinds) {
    SCOPED_TRACE(kind.label.toStdString());
    const std::vector<float> reference = tovalen::test::ffmpegMono(kind.path, kRate);
    const std::vector<float> read = placed(readBuffers(kind.path, kRate));
    EXPECT_NEAR(double(read.size()), double(reference.size()), 2);
    const std::vector<int> lags = tovalen::test::windowLags(reference, read, kRate);
    ASSERT_GE(lags.size(), 79u);
    const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
    EXPECT_LE(std::max(std::abs(*least), std::abs(*most)), 2) << "lags from " << *least << " to " << *most;
    double signal = 0, error = 0;
    for (size_t i = 0; i < std::min(read.size(), reference.size()); ++i) {
      signal += double(reference[i]) * reference[i];
      error += double(read[i] - reference[i]) * (read[i] - reference[i]);
    }
    EXPECT_GE(10 * std::log10(signal / std::max(error, 1e-30)), 60.0) << "dB against ffmpeg's conversion";
  }
}

// Chunks go where their times say: silence before and between, overlaps cut in any chunk, jitter
// of a few samples ignored, and a start ten minutes in written as silence piece by piece. Input
// at another rate goes through the resampler, whose held-back samples must land before a hole.
TEST_F(AudioTimingTest, WriterPlacesChunksByTheirTimes) {
  TOVALEN_REQUIRE_FFMPEG();
  constexpr int kRate = 8000;  // written
  struct Chunk {
    int64_t at;     // first sample, at 8 kHz
    int count;      // samples at 8 kHz
    int16_t value;  // every sample of the chunk
  };
  const std::vector<Chunk> mixed = {
      {800, 800, 1000},   // starts late: silence before it
      {2400, 800, 2000},  // a hole of 800
      {2800, 800, 3000},  // overlaps the chunk before by 400: its first half is cut
      {3601, 800, 4000},  // one sample late: jitter, follows on
      {4397, 800, 5000},  // three samples early: jitter, follows on
      {0, 400, 6000},     // wholly in the past: dropped
      {5200, 100, 7000},
  };
  const std::vector<Chunk> mixedPlaced = {{800, 800, 1000},  {2400, 800, 2000}, {3200, 400, 3000},
                                          {3600, 800, 4000}, {4400, 800, 5000}, {5200, 100, 7000}};
  const struct {
    const char* name;
    int inputRate;
    std::vector<Chunk> chunks;
    std::vector<Chunk> expected;  // the file's time line; what is not listed is silent
  } cases[] = {
      {"placement.mov", kRate, mixed, mixedPlaced},
      {"resampled.mov", 16000, mixed, mixedPlaced},
      {"late.mov", kRate, {{600LL * kRate, 800, 1000}}, {{600LL * kRate, 800, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = path(c.name);
    auto writer = AssetWriter::create(out, MediaFileType::quickTimeMovie).value();
    AudioWriterSettings settings;
    settings.codec = AudioWriterSettings::Codec::linearPCM;
    settings.channels = 1;
    settings.sampleRate = kRate;
    AssetWriterInput* input = writer->addAudioInput(settings);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (const Chunk& chunk : c.chunks) {
      const int count = static_cast<int>(int64_t{chunk.count} * c.inputRate / kRate);
      const std::vector<int16_t> samples(static_cast<size_t>(count), chunk.value);
      const void* planes[] = {samples.data()};
      ASSERT_TRUE(input->appendPcm(planes, count, PcmFormat::int16Interleaved, 1, c.inputRate,
                                   MediaTime::make(chunk.at, kRate)));
    }
    input->markAsFinished();
    ASSERT_TRUE(writer->finishWriting());

    const QByteArray raw = tovalen::test::ffmpegOutput({"-i", out, "-map", "0:a:0", "-f", "s16le", "-c:a", "pcm_s16le"});
    std::vector<int16_t> line(static_cast<size_t>(raw.size()) / 2);
    std::memcpy(line.data(), raw.constData(), line.size() * 2);
    const Chunk& last = c.expected.back();
    ASSERT_NEAR(static_cast<double>(line.size()), static_cast<double>(last.at + last.count), c.inputRate == kRate ? 0 : 16);
    std::vector<int16_t> want(line.size(), 0);
    for (const Chunk& e : c.expected) std::fill_n(want.begin() + e.at, std::min<int64_t>(e.count, line.size() - e.at), e.value);
    // Resampled edges ring for a few samples: away from them the levels must match, and in
    // the silences the sound so far must add up, so nothing crossed a hole.
    const size_t edge = c.inputRate == kRate ? 0 : 12;
    size_t wrong = 0;
    double sumLine = 0, sumWant = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      sumLine += line[i];
      sumWant += want[i];
      bool nearEdge = false;
      for (size_t k = i >= edge ? i - edge : 0; k <= std::min(i + edge, line.size() - 1) && !nearEdge; ++k)
        nearEdge = want[k] != want[i];
      if (nearEdge) continue;
      const bool levelWrong = std::abs(line[i] - want[i]) > (edge ? want[i] / 50 + 30 : 0);
      const bool sumWrong = want[i] == 0 && std::abs(sumLine - sumWant) > (edge ? sumWant / 500 + 300 : 0);
      if ((levelWrong || sumWrong) && wrong++ == 0)
        ADD_FAILURE() << "sample " << i << " is " << line[i] << ", not " << want[i] << "; sum " << sumLine << ", not "
                      << sumWant;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Times of any size come out right or as an infinity, never wrapped (the sanitizer build checks
// that nothing overflows on the way).
TEST(StreamTime, HugeTimestampsAndTimeBases) {
  AVFormatContext* ctx = avformat_alloc_context();
  AVStream* st = avformat_new_stream(ctx, nullptr);
  ASSERT_NE(st, nullptr);
  const struct {
    int64_t ts;
    AVRational tb;
  } cases[] = {
      {3, {1001, 30000}},      {INT64_MAX, {1, 90000}},         {INT64_MAX / 2, {1001, 30000}},
      {INT64_MAX, {INT_MAX, 1}}, {INT64_MIN + 1, {1000, 1}},     {-(INT64_C(1) << 40), {INT_MAX, INT_MAX - 2}},
      {INT64_C(1) << 62, {3, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ts << " x " << c.tb.num << "/" << c.tb.den);
    st->time_base = c.tb;
    const MediaTime t = streamTime(st, c.ts);
    const long double exact = static_cast<long double>(c.ts) * c.tb.num / c.tb.den;
    ASSERT_TRUE(t.isValid());
    if (t.isNumeric()) {
      EXPECT_NEAR(static_cast<long double>(t.value()) / t.timescale() / exact, 1.0L, 1e-9L);
    } else {
      EXPECT_TRUE(exact > 0 ? t.isPositiveInfinity() : t.isNegativeInfinity());
      EXPECT_GT(std::fabs(exact), 9.2e18L);  // only when not even whole seconds fit 64 bits
    }
  }
  st->time_base = {1001, 30000};
  EXPECT_EQ(streamTime(st, 3).value(), 3003);
  EXPECT_EQ(streamTime(st, 3).timescale(), 30000);
  EXPECT_FALSE(streamTime(st, AV_NOPTS_VALUE).isValid());
  avformat_free_context(ctx);
}
