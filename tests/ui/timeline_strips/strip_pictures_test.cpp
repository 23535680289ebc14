// Pictures of the strips in the timeline panel for people to look at: a filmstrip, a waveform, a
// still image, a hidden and a muted lane, at pixel ratios 1 and 2, from real files through the
// real caches; and the tiles of real clips' filmstrips as the panel draws them.
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/strips/lane_header.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"
#include "ui/kit/glowing_button.h"

#include "engine/engine_test_support.h"
#include "media/waveform_cache.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>

namespace tovalen::test {
namespace {

class StripPicturesTest : public EngineTest {};

TEST_F(StripPicturesTest, Pictures) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const QString movie = makeMedia(workDir.filePath(QStringLiteral("Interview.mp4")),
                                  {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15", "-f", "lavfi", "-i",
                                   "aevalsrc=(0.15+0.8*abs(sin(t*1.3)))*sin(2*PI*220*t):s=48000",
                                   "-t", "20", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  const QString music = makeMedia(workDir.filePath(QStringLiteral("music.m4a")),
                                  {"-f", "lavfi", "-i", "aevalsrc=0.95*abs(sin(t*2))*sin(2*PI*440*t):s=48000", "-t", "12",
                                   "-c:a", "aac"});
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_FALSE(music.isEmpty());
  QImage still(640, 360, QImage::Format_RGB32);
  {
    QPainter p(&still);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(1, QColor(250, 180, 90));
    p.fillRect(still.rect(), sky);
    p.setBrush(QColor(250, 230, 120));
    p.drawEllipse(QPointF(420, 200), 60, 60);
  }
  const QString photo = workDir.filePath(QStringLiteral("sunset.png"));
  ASSERT_TRUE(still.save(photo));

  EditorTrack video = makeClip(0.5, 16, 0, QUrl::fromLocalFile(movie));
  EditorTrack sound = makeClip(0.5, 16, 1, QUrl::fromLocalFile(movie));
  sound.isAudioOnly = true;
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  EditorTrack image;
  image.imageURL = QUrl::fromLocalFile(photo);
  image.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(5, 1)};
  image.startTimeInTimeline = MediaTime::make(1, 1);
  image.layerIndex = 2;
  EditorTrack hidden = makeClip(3, 8, 3, QUrl::fromLocalFile(movie));
  hidden.timeRangeInAsset.start = MediaTime::make(10, 1);
  hidden.isVisible = false;
  EditorTrack muted = makeClip(0, 12, 4, QUrl::fromLocalFile(music));
  muted.isAudioOnly = true;
  muted.volume = 0;
  EditorTrack title = makeText(7, 6, QStringLiteral("Closing title"));
  title.layerIndex = 2;
  engine->setTracks({video, sound, image, hidden, muted, title});

  TimelinePanel panel(*engine);
  panel.resize(1000, 320);
  panel.show();
  panel.state().setZoom(55);
  ClipStrips& strips = *panel.strips();
  QImage image1(panel.size(), QImage::Format_ARGB32_Premultiplied);
  panel.render(&image1);  // the first paint asks for the still image
  ASSERT_TRUE(runUntil([&] {
    return strips.loadsRunning() + strips.loadsWaiting() == 0 && strips.imageBytes() > 0;
  }));
  EXPECT_TRUE(strips.thumbnails().contains(video.id()));
  EXPECT_TRUE(strips.waveforms().contains(sound.id()));
  EXPECT_TRUE(strips.waveforms().contains(muted.id()));
  EXPECT_EQ(panel.laneHeaders()->headers().at(4)->muteButton()->symbol(), QStringLiteral("speaker.slash.fill"));
  EXPECT_EQ(panel.laneHeaders()->headers().at(3)->visibilityButton()->symbol(), QStringLiteral("eye.slash.fill"));

  const QString dir = QStringLiteral(TOVALEN_STRIP_PICTURES);
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const double ratio : {1.0, 2.0}) {
    panel.render(&image1);  // let each ratio scale its tiles first
    QImage picture((QSizeF(panel.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::black);
    panel.render(&picture);
    runUntil([&] { return strips.loadsRunning() == 0; });
    picture.fill(Qt::black);
    panel.render(&picture);
    const QString file = dir + QStringLiteral("/timeline_strips@%1x.png").arg(int(ratio));
    ASSERT_TRUE(picture.save(file)) << file.toStdString();
  }
}

// The timeline panel as the window shows it after importing a clip that starts from black (H.264),
// a 720x528 23.976 fps Xvid AVI with B-frames and sound whose first picture is lit, and a copy of
// it with damaged pictures (one of its first among them): along the whole clip, every tile of the
// filmstrip, in the pictures' shape, is the picture a frame shows at the time of the tile's middle
// (within half the row's spacing of its times), drawn at 75 % over the clip (a black one darkens
// the clip to a quarter), the first tile as much as the last.
TEST_F(StripPicturesTest, EveryTileIsThePictureOfItsTime) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const QString blackStart = makeMedia(
      workDir.filePath(QStringLiteral("blackstart.mp4")),
      {"-f", "lavfi", "-i", "color=black:s=720x528:r=24000/1001:d=0.5", "-f", "lavfi", "-i",
       "testsrc2=size=720x528:rate=24000/1001:d=10", "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-c:v",
       "libx264", "-pix_fmt", "yuv420p"});
  const QString xvid = makeMedia(workDir.filePath(QStringLiteral("lit.avi")),
                                 {"-f", "lavfi", "-i", "testsrc2=size=720x528:rate=24000/1001:d=12", "-f", "lavfi", "-i",
                                  "sine=frequency=330:sample_rate=48000:duration=12", "-map", "0:v", "-map", "1:a", "-c:v",
                                  "mpeg4", "-vtag", "XVID", "-q:v", "4", "-bf", "2", "-c:a", "ac3"});
  ASSERT_FALSE(blackStart.isEmpty() || xvid.isEmpty());
  // A picture near each end damaged.
  const QString early = makeDamagedCopy(xvid, workDir.filePath(QStringLiteral("early.avi")), "v:0", 0, 200, 64, 0x5a);
  ASSERT_FALSE(early.isEmpty());
  const QString damaged = makeDamagedCopy(early, workDir.filePath(QStringLiteral("damaged.avi")), "v:0", 11.9, 200, 64, 0x5a);
  ASSERT_FALSE(damaged.isEmpty());

  for (const QString& file : {blackStart, xvid, damaged}) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    TearDown();
    SetUp();
    bool imported = false;
    engine->loadMedia(QUrl::fromLocalFile(file), std::nullopt, [&] { imported = true; });
    ASSERT_TRUE(runUntil([&] { return imported; }));
    std::optional<EditorTrack> video;
    for (const EditorTrack& t : engine->tracks())
      if (!t.isAudioOnly) video = t;
    ASSERT_TRUE(video);

    TimelinePanel panel(*engine);
    panel.resize(1000, 240);
    panel.show();
    const auto grab = [&] {
      QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::black);
      panel.render(&image);
      return image;
    };
    const QImage waiting = grab();  // the clip with its faint wash, before any frame came
    ClipStrips& strips = *panel.strips();
    ASSERT_TRUE(runUntil([&] {
      return strips.loadsRunning() + strips.loadsWaiting() == 0 && strips.thumbnails().contains(video->id());
    }));
    const QImage shown = grab();

    const std::vector<MediaTime> times = ThumbnailCache::thumbnailTimes(video->timeRangeInAsset);
    const ClipStrips::Frames frames = strips.thumbnails().value(video->id());
    ASSERT_EQ(frames->size(), times.size()) << log.lines().join(QLatin1Char('\n')).toStdString();
    const ShownPictures player(file, frames->front().size());
    const QRectF clip = panel.lanes()->clipRect(video->id())->translated(panel.lanes()->mapTo(&panel, QPoint(0, 0)));
    const std::vector<FilmstripView::Tile> tiles = FilmstripView{*frames}.tiles(clip.width(), clip.height());
    // Tiles in the frames' shape (720 x 528) along the whole clip, none left out.
    ASSERT_EQ(tiles.size(), size_t(std::ceil(clip.width() / (clip.height() * 720 / 528))));
    for (const FilmstripView::Tile& tile : tiles) {
      const double time = times[tile.frame].seconds();
      SCOPED_TRACE(time);
      // The frame's time lies within half a frame's part of the clip of the tile's middle.
      const double middle = video->timeRangeInAsset.start.seconds() +
                            (tile.target.center().x() / clip.width()) * video->timeRangeInAsset.duration.seconds();
      EXPECT_LE(std::abs(time - middle), video->timeRangeInAsset.duration.seconds() / double(times.size()) / 2 + 1e-6);
      // The middle of the tile, below the clip's label (a sliver of a last tile is the clip's edge).
      const QRectF target = tile.target.translated(clip.topLeft());
      if (target.width() < 24) continue;
      const QRect patch(QPoint(int(target.left() + target.width() * 0.3), int(clip.top() + 24)),
                        QPoint(int(target.left() + target.width() * 0.7), int(clip.bottom() - 8)));
      // The part of the picture of the tile's time that falls there.
      const QImage picture = player.onFrameAt(time, 24000.0 / 1001);
      ASSERT_FALSE(picture.isNull());
      const auto at = [&](double x, double y) {
        return QPoint(int(tile.source.left() + tile.source.width() * (x - target.left()) / target.width()),
                      int(tile.source.top() + tile.source.height() * (y - clip.top()) / clip.height()));
      };
      const std::array<double, 3> seen = meanColour(shown, patch);
      const std::array<double, 3> wash = meanColour(waiting, patch);
      const std::array<double, 3> frame =
          meanColour(picture, QRect(at(patch.left(), patch.top()), at(patch.right(), patch.bottom())));
      for (int c = 0; c < 3; ++c) {
        // The clip under the tile is the wash without its 4 % white.
        const double body = (wash[c] - 10.0) * 255.0 / 245.0;
        EXPECT_NEAR(seen[c], 0.75 * frame[c] + 0.25 * body, 8.0) << "channel " << c;
      }
    }
    // The import's proxy is under way on background threads: it ends before its engine does.
    ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0; }));
  }
}

}  // namespace
}  // namespace tovalen::test
