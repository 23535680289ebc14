// Pictures of the strips in the timeline panel for people to look at: a filmstrip, a waveform, a
// still image, a hidden and a muted lane, at pixel ratios 1 and 2, from real files through the
// real caches.
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/strips/lane_header.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"
#include "ui/kit/glowing_button.h"

#include "engine/engine_test_support.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QImage>
#include <QPainter>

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

}  // namespace
}  // namespace tovalen::test
