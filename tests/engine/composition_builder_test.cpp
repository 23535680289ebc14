// The layout of a rebuilt composition, without an engine: which lane each clip takes and where it
// lands, the slices and what each instruction draws, the item's video composition, and the
// volume envelopes of audio clips.
#include "engine/composition_builder.h"

#include "editing/composition_layout.h"
#include "editing/timeline_queries.h"
#include "engine_test_support.h"
#include "model/json_coding.h"
#include "platform/av/player_item.h"
#include "render/nolt_video_instruction.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

// Each made-up file's one track spans these bounds; "fine.mp4" keeps a clock of 1/10^7 s, so
// that a millionth of a second is visible in it; the tracks of the "late" files start half a
// second into the file, as a file's picture or sound that starts after the other does; "tone.wav"
// counts samples at 48 kHz; the pictures of "tail.mp4", 30 a second, end at 2 s, those of
// "tail60.mp4", 60 a second, too; the pictures of "lead.ts", 30 a second, start 21.3 ms into the
// file, after its sound (one AAC packet, as an MPEG-TS muxer writes it), those of "later.ts"
// 60 ms; "film.avi" counts a film's 23.976 pictures a second in ticks of 1/2997 s, as an AVI
// file does.
MediaTimeRange boundsOf(const QString& file) {
  if (file == QStringLiteral("tail.mp4") || file == QStringLiteral("tail60.mp4"))
    return {MediaTime::zero(), MediaTime::make(1200, 600)};
  // 1920/90000 s is 21.3 ms, less than a frame and a half at 30 a second (50 ms), so the first
  // picture is stretched back to the clip's start. The 60 ms of later.ts are more, and leave the
  // lane empty.
  if (file == QStringLiteral("lead.ts")) return {MediaTime::make(1920, 90000), MediaTime::make(180000, 90000)};
  // Must be tested before the prefix "late" below, which this name matches too; it would then
  // start at 0.5 s instead of 60 ms.
  if (file == QStringLiteral("later.ts")) return {MediaTime::make(5400, 90000), MediaTime::make(180000, 90000)};
  if (file == QStringLiteral("film.avi")) return {MediaTime::make(0, 2997), MediaTime::make(33750, 2997)};
  // The track ends at 5 s, so a clip asking for 5 s from 3 s on gets 2 s of media, and one asking
  // from 6 s on gets none.
  if (file == QStringLiteral("short.mp4") || file == QStringLiteral("short_hd.mp4")) return {MediaTime::zero(), MediaTime::make(3000, 600)};
  if (file == QStringLiteral("fine.mp4")) return {MediaTime::make(0, 10'000'000), MediaTime::make(600'000'000, 10'000'000)};
  if (file.startsWith(QStringLiteral("late"))) return {MediaTime::make(300, 600), MediaTime::make(36000, 600)};
  if (file == QStringLiteral("tone.wav")) return {MediaTime::make(0, 48000), MediaTime::make(480000, 48000)};
  return {MediaTime::make(0, 600), MediaTime::make(36000, 600)};
}

// The file name is the key to a made-up file's properties: the bounds, frame rate, picture size
// and sound packet are all chosen from it, so a new name in a table may match one of the prefixes
// or parts tested here.
QUrl fileURL(const QString& file) { return QUrl::fromLocalFile(QStringLiteral("/media/") + file); }

// The one track of CLIP's made-up file of the clip's kind.
AssetTrack sourceTrack(const EditorTrack& clip) {
  // The clip must have an asset URL, which is dereferenced without a check; lay() skips overlays
  // before it gets here.
  AssetTrack source;
  source.trackID = 1;
  source.mediaType = clip.isAudioOnly ? MediaType::Audio : MediaType::Video;
  source.timeRange = boundsOf(clip.assetURL->fileName());
  const QString name = clip.assetURL->fileName();
  // At 30 a second a frame is 20 ticks of 1/600 s. A clip of 1220 ticks over the 1200 of tail.mp4
  // lacks a whole frame and is not held to its end; one of 1219 lacks 19 ticks and is.
  if (name == QStringLiteral("tail.mp4") || name.endsWith(QStringLiteral(".ts"))) source.nominalFrameRate = 30;
  if (name == QStringLiteral("tail60.mp4")) source.nominalFrameRate = 60;
  if (name == QStringLiteral("film.avi")) source.nominalFrameRate = 23.976f;
  // The pictures' size is known only for the files named by it; the others' stays empty.
  if (clip.assetURL->fileName().contains(QStringLiteral("hd"))) source.naturalSize = QSize(1280, 720);
  if (clip.assetURL->fileName().contains(QStringLiteral("tall"))) source.naturalSize = QSize(1080, 1920);
  // A phone's portrait video: stored landscape, shown after a quarter turn clockwise.
  if (clip.assetURL->fileName().contains(QStringLiteral("phone"))) {
    source.naturalSize = QSize(1920, 1080);
    // Maps a stored point (x, y) to (1080 - y, x), so the 1920x1080 picture is shown 1080 wide and
    // 1920 high. The shift by 1080 brings the turned picture back to coordinates from 0 on.
    source.preferredTransform = QTransform(0, 1, -1, 0, 1080, 0);
  }
  return source;
}

// One packet of the sound of CLIP's made-up file: AAC's 1024 samples at 48 kHz for the files
// whose pictures start or end a packet away from their sound, unknown for the others.
MediaTime soundPacketOf(const EditorTrack& clip) {
  const QString name = clip.assetURL->fileName();
  // A packet lasts 21.3 ms, longer than a frame at 60 a second (16.7 ms). The 20 ms missing at the
  // end of a 2.02 s clip of tail60.mp4 lie between the two, so they are held only because the
  // packet is known.
  if (name == QStringLiteral("tail60.mp4") || name.endsWith(QStringLiteral(".ts"))) return MediaTime::make(1024, 48000);
  return MediaTime::invalid();
}

// The label stands for the track's id in the written layout, so that a table can name clips whose
// ids it cannot know.
struct Clip {
  QString label;
  EditorTrack track;
};

Clip video(const char* label, double start, double seconds, int64_t layer = 0, const char* file = "a.mp4") {
  EditorTrack t = makeClip(start, seconds, layer, fileURL(QString::fromLatin1(file)));
  // Replaces the start made at 1/600 s, where 4.0000005 would round to 4 and the rows about
  // millionths of a second would test nothing. The length stays at 1/600 s.
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 10'000'000);
  return {QString::fromLatin1(label), t};
}

Clip sound(const char* label, double start, double seconds) {
  Clip c = video(label, start, seconds);
  // The file stays the same as for a picture; this flag alone makes sourceTrack() give an audio
  // track.
  c.track.isAudioOnly = true;
  return c;
}

Clip overlay(const char* label, double start, double seconds, const std::function<void(EditorTrack&)>& payload) {
  EditorTrack t = makeText(start, seconds);
  // Takes out the text that makeText put in, so that the payload function alone decides what kind
  // of overlay this is.
  t.textPayload.reset();
  payload(t);
  return {QString::fromLatin1(label), t};
}

Clip title(const char* label, double start, double seconds) {
  return overlay(label, start, seconds, [](EditorTrack& t) { t.textPayload = QStringLiteral("Title"); });
}

// Works on its own copy and returns it, so a table row can change one field of a clip in place,
// and calls can be nested.
Clip with(Clip c, const std::function<void(EditorTrack&)>& change) {
  change(c.track);
  return c;
}

// portraitAtStart goes to the builder's constructor and portrait to the hand-over, so a row can
// turn the project while it is being rebuilt. Rows fill the fields by position, so their order
// matters.
struct Settings {
  bool portraitAtStart = false;
  bool portrait = false;
  bool outputPreview = false;
  int32_t fps = 30;
};

// Twelve significant digits keep 4.000002 and 7.9999995 apart from whole seconds, where the usual
// six would print 4 and 8, and still drop the rounding noise of binary fractions.
QString number(double seconds) { return QString::number(seconds, 'g', 12); }
QString range(const MediaTimeRange& r) { return number(r.start.seconds()) + QLatin1Char('-') + number(r.end().seconds()); }
QString size(const QSizeF& s) { return QString::number(s.width()) + QLatin1Char('x') + QString::number(s.height()); }

// The layout of CLIPS, written out so that a table can state it.
struct Layout {
  QString lanes;     // each media clip: "label:L<track ID> start-end", or "label:-" when not placed
  QString segments;  // each lane: "L<id>: media 0-4, empty 4-6, ..."
  QString slices;    // each instruction: "start-end v:a,b t:x ..."
  QString item;      // the video composition, instruction flags, pitch, mix and silence

  // Compares all four texts, including those that a table row leaves unchecked, when the stepwise
  // layout is held against the one made at once.
  friend bool operator==(const Layout&, const Layout&) = default;
};

// With a BUDGET, the instructions are made in steps of about that many tracks, after a first step
// that is thrown away by starting over (as when the timeline changes during the hand-over).
Layout lay(const QList<Clip>& clips, const Settings& settings, std::optional<int> budget = std::nullopt) {
  QList<EditorTrack> tracks;
  QHash<QUuid, QString> labels;
  for (const Clip& c : clips) {
    tracks.append(c.track);
    labels.insert(c.track.id(), c.label);
  }
  CompositionBuilder builder(settings.portraitAtStart);
  QHash<QUuid, int32_t> lanes;
  // Lane numbers follow the placing order and not the list: a sound listed last but starting at 0
  // takes L3 before a clip listed earlier that starts at 1, which gets L4.
  for (const qsizetype index : placingOrder(tracks)) {
    const EditorTrack& clip = tracks[index];
    // Overlays take no lane but stay in the list for the hand-over, where they cut the slices and
    // are drawn.
    if (!clip.assetURL) continue;
    // An empty result means that the clip was not placed, as for one that asks only for time past
    // its source's end.
    if (const std::optional<int32_t> lane =
            builder.placeClip(clip, *Asset::create(*clip.assetURL), sourceTrack(clip), soundPacketOf(clip)))
      lanes.insert(clip.id(), *lane);
  }
  CompositionBuilder::HandOver state{tracks, timelineLength(tracks), settings.portrait, settings.outputPreview, settings.fps};
  // The builder calls this with the finished composition; the item is a bare one, so its mix,
  // pitch and video composition seen below are not set here.
  const CompositionBuilder::MakeItem makeItem = [](const Composition& c) { return std::make_shared<PlayerItem>(c); };
  CompositionBuilder::Result result;
  if (budget) {
    builder.beginFinish(state);
    builder.finishSome(*budget);
    // Starting again with the same state must drop the slices made by the step above; otherwise
    // they would appear twice in the layout.
    builder.beginFinish(state);
    // finishSome gives false while slices remain, so endFinish is reached only once all are made.
    while (!builder.finishSome(*budget)) {
    }
    result = builder.endFinish(makeItem);
  } else {
    result = builder.finish(state, makeItem);
  }

  Layout out;
  QStringList parts;
  for (const Clip& c : clips) {
    if (!c.track.assetURL) continue;
    // This range is the clip's own and can differ from the media on the lane: a sound of 10 s at
    // rate 2 is listed as 0-10 while its segment is 0-5, and a clip cut by its source's end keeps
    // 0-5 over media of 0-2.
    const auto placed = builder.placedRanges().constFind(c.track.id());
    if (placed == builder.placedRanges().cend()) {
      parts << c.label + QStringLiteral(":-");
      continue;
    }
    parts << c.label + QStringLiteral(":L") + QString::number(lanes.value(c.track.id())) + QLatin1Char(' ') + range(*placed);
  }
  out.lanes = parts.join(QStringLiteral(" | "));

  parts.clear();
  // The silent track belongs to no clip but is listed as well, which is why the expected segments
  // often end with one more lane that is empty throughout.
  for (const CompositionTrack* t : builder.composition().tracks()) {
    QStringList segments;
    for (const CompositionTrackSegment& s : t->segments())
      segments << (s.isEmpty ? QStringLiteral("empty ") : QStringLiteral("media ")) + range(s.timeMapping.target);
    parts << QStringLiteral("L") + QString::number(t->trackID()) + QStringLiteral(": ") + segments.join(QStringLiteral(", "));
  }
  out.segments = parts.join(QStringLiteral(" | "));

  parts.clear();
  const auto names = [&labels](const QList<EditorTrack>& list) {
    QStringList n;
    for (const EditorTrack& t : list) n << labels.value(t.id());
    return n.join(QLatin1Char(','));
  };
  for (const CachedInstruction& c : result.instructions) {
    const NoltVideoInstruction& i = *c.instruction;
    QString text = range(i.timeRange);
    // The tags come in this fixed order whatever the layers, and an empty list writes none, so a
    // slice over a gap is only its range, as in "3-5".
    const std::pair<const char*, const QList<EditorTrack>*> kinds[] = {
        {" v:", &i.videoTracks}, {" t:", &i.textTracks},    {" i:", &i.imageTracks}, {" s:", &i.shapeTracks},
        {" d:", &i.drawingTracks}, {" e:", &i.effectTracks}, {" j:", &i.emojiTracks}};
    for (const auto& [tag, list] : kinds) {
      if (!list->isEmpty()) text += QLatin1String(tag) + names(*list);
    }
    // The clips whose pictures are decoded, where some are left out.
    if (i.requiredSourceTrackIDs && i.requiredSourceTrackIDs->size() != size_t(i.videoTracks.size())) {
      QStringList decoded;
      for (const EditorTrack& t : i.videoTracks)
        if (std::count(i.requiredSourceTrackIDs->begin(), i.requiredSourceTrackIDs->end(), i.trackMap.value(t.id(), -1)))
          decoded << labels.value(t.id());
      text += QStringLiteral(" decoded:") + decoded.join(QLatin1Char(','));
    }
    parts << text;
  }
  out.slices = parts.join(QStringLiteral(" | "));

  const PlayerItem& item = *result.item;
  QStringList facts;
  if (const auto vc = item.videoComposition()) {
    facts << QStringLiteral("video %1x%2 %3/%4 (%5 instructions)")
                 .arg(vc->renderSize.width())
                 .arg(vc->renderSize.height())
                 .arg(vc->frameDuration.value())
                 .arg(vc->frameDuration.timescale())
                 .arg(vc->instructions.size());
  } else {
    facts << QStringLiteral("no video");
  }
  // An empty timeline has no instruction, and front() on an empty list is undefined. The flag and
  // the sizes are read from the first slice only.
  if (!result.instructions.empty()) {
    const NoltVideoInstruction& first = *result.instructions.front().instruction;
    facts << (first.isPreview ? QStringLiteral("preview") : QStringLiteral("output"));
    facts << QStringLiteral("render ") + size(first.renderSize) + QStringLiteral(" project ") + size(first.projectRenderSize);
  }
  if (item.audioTimePitchAlgorithm() == AudioTimePitchAlgorithm::Spectral) facts << QStringLiteral("spectral");
  if (item.audioMix()) facts << QStringLiteral("mix");
  // Silence is recognised by its form: the last track, of sound, with one segment that is empty. A
  // last lane holding any media does not count.
  const auto allTracks = item.composition()->tracks();
  if (!allTracks.empty() && allTracks.back()->mediaType() == MediaType::Audio &&
      allTracks.back()->segments().size() == 1 && allTracks.back()->segments().front().isEmpty) {
    facts << QStringLiteral("silence ") + number(allTracks.back()->endTime().seconds());
  }
  out.item = facts.join(QLatin1Char(' '));
  return out;
}

// The expected texts stand in another order than in Layout, with the segments last. Rows fill them
// by position, so a text in the wrong place is compared with the wrong part.
struct LayoutCase {
  const char* name;
  QList<Clip> clips;
  Settings settings;
  QString lanes;     // unchecked when empty, as are the others
  QString slices;
  QString item;
  QString segments;
};

TEST(CompositionLayout, LanesSlicesAndTheItemFollowTheTimeline) {
  LogCapture log;
  // The inner function holds r by value, because it runs after the outer call has returned.
  const auto rate = [](float r) { return [r](EditorTrack& t) { t.playbackRate = r; }; };
  const auto hidden = [](EditorTrack& t) { t.isVisible = false; };
  // In the row of three clips from fine.mp4, b is half a millionth late and is placed at 4, c half
  // a millionth early and is placed at 6. The timeline still ends at c's own end, 5.9999995 + 2 =
  // 7.9999995, so its last segment is cut there although its range says 6-8.
  const LayoutCase cases[] = {
      {"two clips starting together take two lanes, the earlier in the list the first",
       {video("a", 0, 10), video("b", 0, 10)}, {},
       "a:L1 0-10 | b:L2 0-10", "0-10 v:a,b", "video 1920x1080 1/30 (1 instructions) preview render 1920x1080 project 1920x1080 silence 10", ""},
      {"a start within a millionth of a second of the lane's end, before or after, butts against it; the lane ends with the timeline",
       {video("a", 0, 4, 0, "fine.mp4"), video("b", 4.0000005, 2, 0, "fine.mp4"), video("c", 5.9999995, 2, 0, "fine.mp4")}, {},
       "a:L1 0-4 | b:L1 4-6 | c:L1 6-8", "", "", "L1: media 0-4, media 4-6, media 6-7.9999995 | L2: empty 0-7.9999995"},
      {"a sound whose clip ends within a sample, the nearest sample after its end, runs no further than the timeline",
       {with(video("v", 0, 1.6, 0, "fine.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.duration = MediaTime::make(48048, 30000); }),
        with(sound("m", 0, 1.6), [](EditorTrack& t) {
          // The length, 48048/30000 = 1.6016 s, is 76876.8 samples at 48 kHz. The nearest whole
          // sample, 76877, lies after the clip's end, so the segment has to be cut back to 1.6016
          // or the sound would make the item longer than its picture.
          t.assetURL = fileURL(QStringLiteral("tone.wav"));
          t.timeRangeInAsset.duration = MediaTime::make(48048, 30000);
        })},
       {}, "", "",
       "video 1920x1080 1/30 (1 instructions) preview render 1920x1080 project 1920x1080 mix silence 1.6016",
       "L1: media 0-1.6016 | L2: media 0-1.6016 | L3: empty 0-1.6016"},
      {"a start two millionths after the end leaves a gap; two seconds after, a gap of 2 s",
       {video("a", 0, 4, 0, "fine.mp4"), video("b", 4.000002, 2, 0, "fine.mp4"), video("c", 8.000002, 1, 0, "fine.mp4")}, {},
       "a:L1 0-4 | b:L1 4.000002-6.000002 | c:L1 8.000002-9.000002", "", "",
       "L1: media 0-4, empty 4-4.000002, media 4.000002-6.000002, empty 6.000002-8.000002, media 8.000002-9.000002 | L2: empty 0-9.000002"},
      {"five overlapping clips get five lanes: none is laid over another",
       {video("a", 0, 10), video("b", 0, 10), video("c", 1, 10), video("d", 2, 10), video("e", 3, 10), video("f", 10, 1)}, {},
       "a:L1 0-10 | b:L2 0-10 | c:L3 1-11 | d:L4 2-12 | e:L5 3-13 | f:L1 10-11",
       "0-1 v:a,b | 1-2 v:a,b,c | 2-3 v:a,b,c,d | 3-10 v:a,b,c,d,e | 10-11 v:c,d,e,f | 11-12 v:d,e | 12-13 v:e", "",
       "L1: media 0-10, media 10-11 | L2: media 0-10 | L3: empty 0-1, media 1-11 | L4: empty 0-2, media 2-12 | L5: empty 0-3, media 3-13 | L6: empty 0-13"},
      {"a track starting half a second into its file shows half a second after the clip's start, its sound too",
       {video("v", 0, 4, 0, "late.mp4"), with(sound("m", 0, 4), [](EditorTrack& t) { t.assetURL = fileURL(QStringLiteral("late.mp4")); })},
       {}, "v:L1 0-4 | m:L2 0.5-4", "0-0.5 v:v | 0.5-4 v:v", "", "L1: empty 0-0.5, media 0.5-4 | L2: empty 0-0.5, media 0.5-4 | L3: empty 0-4"},
      {"what is left of the late start after the requested start, at the clip's speed, after another clip on the lane",
       {video("a", 0, 2), with(video("b", 2, 4, 0, "late.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.start = MediaTime::make(1, 5); }),
        with(video("c", 4, 8, 0, "late.mp4"), rate(2)), with(video("d", 8, 1, 0, "late.mp4"), [](EditorTrack& t) {
          // The request starts at 1 s, after the track's start at 0.5, so d has no gap. b asks
          // from 0.2 s and waits the remaining 0.3 s, until 2.3; c waits 0.5 s at rate 2, which is
          // 0.25 s, until 4.25.
          t.timeRangeInAsset.start = MediaTime::make(1, 1);
        })},
       {}, "a:L1 0-2 | b:L1 2-6 | c:L2 4-8 | d:L1 8-9", "", "",
       "L1: media 0-2, empty 2-2.3, media 2.3-6, empty 6-8, media 8-9 | L2: empty 0-4.25, media 4.25-8 | L3: empty 0-9"},
      {"a picture that ends less than a frame before its clip is held to the clip's end, where the next clip follows on",
       {video("a", 0, 2.01, 0, "tail.mp4"), video("b", 2.01, 2.01, 0, "tail.mp4")}, {},
       "a:L1 0-2.01 | b:L1 2.01-4.02", "0-2.01 v:a | 2.01-4.02 v:b", "",
       "L1: media 0-2, media 2-2.01, media 2.01-4.01, media 4.01-4.02 | L2: empty 0-4.02"},
      {"a picture that ends a frame before its clip is not held, one that ends a tick less is",
       {with(video("frame", 0, 2, 0, "tail.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.duration = MediaTime::make(1220, 600); }),
        with(video("less", 0, 2, 0, "tail.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.duration = MediaTime::make(1219, 600); })},
       {}, "frame:L1 0-2.03333333333 | less:L2 0-2.03166666667", "", "",
       "L1: media 0-2 | L2: media 0-2, media 2-2.03166666667 | L3: empty 0-2.03333333333"},
      {"at rate 2 the held picture lasts half as long; the end of a clip cut after the last picture holds it whole",
       {with(video("fast", 0, 2.01, 0, "tail.mp4"), rate(2)),
        with(video("end", 0, 0.01, 0, "tail.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.start = MediaTime::make(2, 1); })},
       {}, "fast:L1 0-1.005 | end:L2 0-0.01", "", "", "L1: media 0-1, media 1-1.005 | L2: media 0-0.01 | L3: empty 0-1.005"},
      {"a picture that starts less than a frame and a half after its clip shows from the clip's start, at its speed too; "
       "one that starts later leaves the lane empty before it",
       {video("lead", 0, 2, 0, "lead.ts"), with(video("fast", 0, 2, 0, "lead.ts"), rate(2)), video("later", 0, 2, 0, "later.ts")},
       {}, "lead:L1 0-2 | fast:L2 0-1 | later:L3 0-2", "", "",
       "L1: media 0-0.0213333333333, media 0.0213333333333-2 | L2: media 0-0.0106666666667, media 0.0106666666667-1 | "
       "L3: empty 0-0.06, media 0.06-2 | L4: empty 0-2"},
      {"a 60 fps picture that ends less than a packet of its sound before its clip is held to the clip's end, and the next "
       "clip's after it",
       {video("a", 0, 2.02, 0, "tail60.mp4"), video("b", 2.02, 2.02, 0, "tail60.mp4")}, {},
       "a:L1 0-2.02 | b:L1 2.02-4.04", "0-2.02 v:a | 2.02-4.04 v:b", "",
       "L1: media 0-2, media 2-2.02, media 2.02-4.02, media 4.02-4.04 | L2: empty 0-4.04"},
      {"the pieces of a film split on the 24 fps grid follow each other on one lane at their own times, not at the "
       "file's ticks of 1/2997 s",
       {with(video("a", 0, 2, 0, "film.avi"), [](EditorTrack& t) {
          // 49/24 s is 6118.875 ticks of 1/2997 s. Rounded to the file's ticks, the piece would
          // end a little after the next one starts, and the two could not follow each other
          // exactly on one lane.
          t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(49, 24)};
        }),
        with(video("b", 0, 2, 0, "film.avi"), [](EditorTrack& t) {
          // Set as a fraction, since seconds rounded to 1/10^7 s cannot hold 49/24 exactly.
          t.startTimeInTimeline = MediaTime::make(49, 24);
          // The 27 frames from 49 to 76 last 1.125 s, so the piece ends at 76/24 = 3.1666... s.
          t.timeRangeInAsset = {MediaTime::make(49, 24), MediaTime::make(76 - 49, 24)};
        })},
       {}, "a:L1 0-2.04166666667 | b:L1 2.04166666667-3.16666666667", "0-2.04166666667 v:a | 2.04166666667-3.16666666667 v:b",
       "", "L1: media 0-2.04166666667, media 2.04166666667-3.16666666667 | L2: empty 0-3.16666666667"},
      {"a clip past its source's end is cut to it; one wholly outside is left out",
       {with(video("a", 0, 5, 0, "short.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.start = MediaTime::make(3, 1); }),
        with(video("b", 0, 2, 0, "short.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.start = MediaTime::make(6, 1); })}, {},
       "a:L1 0-5 | b:-", "0-5 v:a", "", "L1: media 0-2 | L2: empty 0-5"},
      {"at rate 2 a clip fills half its source length; its sound keeps the source length as its range",
       {with(video("a", 0, 10), rate(2)), with(sound("m", 0, 10), rate(2)), with(video("b", 5, 1), rate(0)),
        with(video("c", 6, 1), rate(-1))}, {},
       "a:L1 0-5 | m:L2 0-10 | b:L1 5-6 | c:L1 6-7", "0-5 v:a | 5-6 v:b | 6-7 v:c | 7-10", "", "L1: media 0-5, media 5-6, media 6-7 | L2: media 0-5 | L3: empty 0-7"},
      {"a 10 s clip with a title from 2 to 5 s gives three instructions",
       {video("clip", 0, 10), title("title", 2, 3)}, {}, "clip:L1 0-10", "0-2 v:clip | 2-5 v:clip t:title | 5-10 v:clip", "", ""},
      {"video clips are drawn by layer, ties in list order; hidden tracks and sound stay out",
       {video("a", 0, 4, 2), video("b", 0, 4, 1), video("c", 1, 3, 1), with(video("h", 0, 4, 0), hidden),
        with(title("x", 1, 1), hidden), sound("m", 0, 4)}, {},
       "a:L1 0-4 | b:L2 0-4 | c:L4 1-4 | h:- | m:L3 0-4", "0-1 v:b,a | 1-4 v:b,c,a", "", ""},
      {"a shape with a text is a shape; a text with an effect is in both lists",
       {overlay("shape", 0, 2, [](EditorTrack& t) { t.shapePayload = ShapePayload{}; t.textPayload = QStringLiteral("In a box"); }),
        overlay("fx", 1, 2, [](EditorTrack& t) { t.textPayload = QStringLiteral("Boom"); t.effectPayload = EffectPayload{}; }),
        overlay("smile", 0, 1, [](EditorTrack& t) { t.emojiPayload = EmojiPayload{}; }),
        overlay("pen", 0, 1, [](EditorTrack& t) { t.drawingPayload = DrawingPayload{}; })}, {},
       "", "0-1 s:shape d:pen j:smile | 1-2 t:fx s:shape e:fx | 2-3 t:fx e:fx", "no video output render 1920x1080 project 1920x1080 silence 3", ""},
      {"pictures only: cut at every overlay edge, gaps included, drawn for output, without a video composition",
       {overlay("img", 0, 3, [](EditorTrack& t) { t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/p.png")); }),
        title("x", 1, 1), title("y", 5, 1)}, {},
       "", "0-1 i:img | 1-2 t:x i:img | 2-3 i:img | 3-5 | 5-6 t:y", "no video output render 1920x1080 project 1920x1080 silence 6", "L1: empty 0-6"},
      {"the output preview draws every slice for output", {video("a", 0, 2), title("x", 0, 1)}, {false, false, true},
       "", "", "video 1920x1080 1/30 (2 instructions) output render 1920x1080 project 1920x1080 silence 2", ""},
      {"portrait at the start sizes the picture; the orientation at the hand-over sizes the project",
       {video("a", 0, 2)}, {true, false},
       "", "", "video 1080x1920 1/30 (1 instructions) preview render 1080x1920 project 1920x1080 silence 2", ""},
      {"25 fps", {video("a", 0, 2)}, {true, true, false, 25},
       "", "", "video 1080x1920 1/25 (1 instructions) preview render 1080x1920 project 1080x1920 silence 2", ""},
      {"a frame rate below 1 counts as 30", {video("a", 0, 2)}, {false, false, false, 0}, "", "",
       "video 1920x1080 1/30 (1 instructions) preview render 1920x1080 project 1920x1080 silence 2", ""},
      {"a hidden title at another speed still asks for the spectral pitch (and counts as a picture); sound asks for a mix",
       {sound("m", 0, 2), with(title("x", 0, 1), [](EditorTrack& t) { t.isVisible = false; t.playbackRate = 0.5f; })}, {},
       "m:L1 0-2", "0-2", "no video output render 1920x1080 project 1920x1080 spectral mix silence 2", ""},
      {"an empty timeline: no lane, no silence, no slice, a video composition without instructions",
       {}, {}, "", "", "video 1920x1080 1/30 (0 instructions)", ""},
  };
  for (const LayoutCase& c : cases) {
    // Each call of lay() makes a builder of its own, so the run in steps below shares nothing with
    // this one but the clips.
    const Layout got = lay(c.clips, c.settings);
    // Made a slice at a time, and started over once, the same.
    EXPECT_EQ(lay(c.clips, c.settings, 1), got) << c.name;
    // The guard lets a row state only the part it is about; an empty text skips the comparison and
    // does not stand for an empty result.
    if (!c.lanes.isEmpty()) {
      EXPECT_EQ(got.lanes, c.lanes) << c.name;
    }
    if (!c.slices.isEmpty()) {
      EXPECT_EQ(got.slices, c.slices) << c.name;
    }
    if (!c.item.isEmpty()) {
      EXPECT_EQ(got.item, c.item) << c.name;
    }
    if (!c.segments.isEmpty()) {
      EXPECT_EQ(got.segments, c.segments) << c.name;
    }
  }
}

TEST(CompositionLayout, ClipsHiddenUnderOneThatFillsThePreviewAreNotDecoded) {
  LogCapture log;
  const auto fadeIn = [](double s) { return [s](EditorTrack& t) { t.fadeInDuration = s; }; };
  // The upper clip hides those below only when its picture surely covers the whole preview for the
  // whole slice. hd.mp4 has the preview's 16:9 shape and tall.mp4 has not; late_hd.mp4 shows
  // nothing for the first 0.5 s, and short_hd.mp4, asked for 5 s from 3 s on, has only 2 s left.
  const LayoutCase cases[] = {
      {"three clips stacked at one instant: only the top one", {video("a", 0, 4, 0, "hd.mp4"), video("b", 0, 4, 1, "hd.mp4"), video("c", 0, 4, 2, "hd.mp4")},
       {}, "", "0-4 v:a,b,c decoded:c", "", ""},
      {"a top clip starting later hides from its start on",
       {video("a", 0, 4, 0, "hd.mp4"), video("b", 2, 2, 1, "hd.mp4")}, {}, "", "0-2 v:a | 2-4 v:a,b decoded:b", "", ""},
      {"a top clip fading in hides nothing in its slice",
       {video("a", 0, 4, 0, "hd.mp4"), with(video("b", 2, 2, 1, "hd.mp4"), fadeIn(1))}, {}, "", "0-2 v:a | 2-4 v:a,b", "", ""},
      {"an inset on top hides nothing",
       {video("a", 0, 4, 0, "hd.mp4"), with(video("b", 0, 4, 1, "hd.mp4"), [](EditorTrack& t) { t.layoutPreference = LayoutPreference::pip; })},
       {}, "", "0-4 v:a,b", "", ""},
      {"a portrait clip in a landscape preview leaves bands: nothing hidden",
       {video("a", 0, 4, 0, "hd.mp4"), video("b", 0, 4, 1, "tall.mp4")}, {}, "", "0-4 v:a,b", "", ""},
      {"a phone's portrait clip, stored landscape with a turn, in a landscape preview leaves bands: nothing hidden",
       {video("a", 0, 4, 0, "hd.mp4"), video("b", 0, 4, 1, "phone.mp4")}, {}, "", "0-4 v:a,b", "", ""},
      {"the same clip fills a portrait preview, upright", {video("a", 0, 4, 0, "tall.mp4"), video("b", 0, 4, 1, "phone.mp4")},
       {true, true}, "", "0-4 v:a,b decoded:b", "", ""},
      {"a size unknown hides nothing", {video("a", 0, 4, 0, "hd.mp4"), video("b", 0, 4, 1)}, {}, "", "0-4 v:a,b", "", ""},
      {"a clip whose picture starts late hides nothing",
       {video("a", 0, 4, 0, "hd.mp4"), video("b", 0, 4, 1, "late_hd.mp4")}, {}, "", "0-4 v:a,b", "", ""},
      {"a clip whose source runs out before its end hides nothing",
       {video("a", 0, 5, 0, "hd.mp4"),
        with(video("b", 0, 5, 1, "short_hd.mp4"), [](EditorTrack& t) { t.timeRangeInAsset.start = MediaTime::make(3, 1); })},
       {}, "", "0-5 v:a,b", "", ""},
      {"drawn for output, every clip is decoded", {video("a", 0, 4, 0, "hd.mp4"), video("b", 0, 4, 1, "hd.mp4")}, {false, false, true},
       "", "0-4 v:a,b", "", ""},
  };
  // Here the slices are compared in every row, unlike in the table above, and the other texts are
  // not looked at.
  for (const LayoutCase& c : cases) EXPECT_EQ(lay(c.clips, c.settings).slices, c.slices) << c.name;
}

TEST(CompositionLayout, EveryInsertionIsLoggedInItsBlock) {
  LogCapture log;
  const Clip a = video("a", 0, 4);
  // Starts 2 s after a ends and half a second into its source, so that the source start, the
  // length and the place on the timeline are three different numbers in the log.
  const Clip b = with(video("b", 6, 2), [](EditorTrack& t) { t.timeRangeInAsset.start = MediaTime::make(1, 2); });
  const Clip m = with(sound("m", 0, 2), [](EditorTrack& t) { t.playbackRate = 3; });
  lay({a, b, m}, {});
  const QString id = uuidText(b.track.id());
  // Stops the test on a wrong count, as the lines are indexed below. They follow the placing order
  // a, m, b: both a and m start at 0, and b, second in the list, comes last. One entry holds a
  // whole block of text lines.
  ASSERT_EQ(log.lines().size(), 3) << log.lines().join(QLatin1Char('\n')).toStdString();
  // The times are written in ticks of 1/600 s, the file's clock, though b's start was given in
  // 1/10^7 s. The lane's end reads 6 and not a's end at 4, so the empty stretch before b is
  // already in the lane when the block is written.
  EXPECT_EQ(log.lines()[2], QStringLiteral("🟦 PRE-INSERT VIDEO (") + id +
                                QStringLiteral("):\n - Asset Bounds: Start 0.0s | Dur 60.0s\n"
                                               " - validRange: Start 300/600 (0.5s) | Dur 1200/600 (2.0s)\n"
                                               " - insertionTime: 3600/600 (6.0s)\n - cTrack lastEnd: 6.0s"));
  // Only the head of the block is compared, up to the file's bounds; the lines after it are left
  // open.
  EXPECT_TRUE(log.lines()[1].startsWith(QStringLiteral("🟩 PRE-INSERT AUDIO (") + uuidText(m.track.id()) +
                                        QStringLiteral("):\n - Asset Bounds: Start 0.0s | Dur 60.0s\n")))
      << log.lines()[1].toStdString();
}

// Ramps are written in the order in which the parameters hold them, so the expected texts also fix
// that order: the steady part, then the fade-in, then the fade-out.
QString ramps(const AudioMixInputParameters& p) {
  QStringList out;
  for (const VolumeRamp& r : p.volumeRamps())
    out << QString::number(r.startVolume) + QLatin1Char('>') + QString::number(r.endVolume) + QLatin1Char(' ') + range(r.timeRange);
  return out.join(QStringLiteral(", "));
}

TEST(CompositionLayout, AudioClipsFadeWithinHalfTheirLengthOnTheirLanesParameters) {
  LogCapture log;
  struct Case {
    const char* name;
    float volume;
    double fadeIn, fadeOut;
    double seconds;  // source length
    float rate;
    QString ramps;
  };
  // The clip starts at 1 s, which shows that ramps are in timeline time. With 4 s and fades of 1 s
  // it runs 1-5 and is steady at 2-4. Fades of 3 s on a clip of 2 s are cut to 1 s each and meet
  // at 2. At rate 2, 4 s of source last 2 s, so the limit is again 1 s.
  const Case cases[] = {
      {"full level without fades: parameters, no ramp", 1.0f, 0, 0, 4, 1, ""},
      {"half level with fades of 1 s", 0.5f, 1, 1, 4, 1, "0.5>0.5 2-4, 0>0.5 1-2, 0.5>0 4-5"},
      {"fades longer than the clip are cut to half of it, leaving no steady part", 1.0f, 3, 3, 2, 1, "0>1 1-2, 1>0 2-3"},
      {"a steady level only", 0.8f, 0, 0, 2, 1, "0.8>0.8 1-3"},
      {"at rate 2 the half is of the length on the timeline", 1.0f, 2, 2, 4, 2, "0>1 1-2, 1>0 2-3"},
  };
  for (const Case& c : cases) {
    Clip m = with(sound("m", 1, c.seconds), [&c](EditorTrack& t) {
      t.volume = c.volume;
      t.fadeInDuration = c.fadeIn;
      t.fadeOutDuration = c.fadeOut;
      t.playbackRate = c.rate;
    });
    CompositionBuilder builder(false);
    const std::optional<int32_t> lane = builder.placeClip(m.track, *Asset::create(*m.track.assetURL), sourceTrack(m.track));
    // Stops before the lane is used: reading an empty optional is undefined, and at() below throws
    // for a lane without parameters.
    ASSERT_TRUE(lane) << c.name;
    ASSERT_EQ(builder.mixParameters().count(*lane), 1u) << c.name;
    EXPECT_EQ(ramps(builder.mixParameters().at(*lane)), c.ramps) << c.name;
  }
}

TEST(CompositionLayout, AFullLevelClipAfterAFadedOneOnTheSameLanePlaysAtFullLevel) {
  LogCapture log;
  const Clip faded = with(sound("a", 0, 4), [](EditorTrack& t) {
    t.volume = 0.5f;
    t.fadeOutDuration = 1;
  });
  // Follows the faded clip directly, so its level must come in at 4 s, where the fade before it
  // has reached 0.
  const Clip quiet = with(sound("b", 4, 2), [](EditorTrack& t) { t.volume = 0.25f; });
  // On a lane of its own a clip at full level gets no ramp. Here the lane was last set to 0.25, so
  // the level has to be brought back to 1 or the clip would play on quietly.
  const Clip full = sound("c", 6, 2);
  CompositionBuilder builder(false);
  // Placed by start time, each clip butting against the one before, which is what lets all three
  // share a lane.
  for (const Clip& c : {faded, quiet, full})
    ASSERT_TRUE(builder.placeClip(c.track, *Asset::create(*c.track.assetURL), sourceTrack(c.track)));
  ASSERT_EQ(builder.mixParameters().size(), 1u);  // one lane, one parameters object for all three
  AudioMix mix;
  // begin() can be dereferenced because the size was asserted above; its key is the lane that
  // volumeAtTime is asked about.
  mix.setInputParameters({builder.mixParameters().begin()->second});
  const int32_t lane = builder.mixParameters().begin()->first;
  const auto at = [&](double s) { return mix.volumeAtTime(lane, MediaTime::fromSeconds(s, 600)); };
  EXPECT_FLOAT_EQ(at(1), 0.5f);
  EXPECT_FLOAT_EQ(at(3.5), 0.25f);  // half-way down the fade-out
  EXPECT_FLOAT_EQ(at(5), 0.25f);
  // Asked at the very instant where the quiet clip ends and the full one starts, which must
  // already belong to the full one.
  EXPECT_FLOAT_EQ(at(6), 1.0f);
  EXPECT_FLOAT_EQ(at(7.5), 1.0f);
}

}  // namespace
}  // namespace tovalen::test
