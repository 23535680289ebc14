// The Create Short sheet offscreen: its defaults and modes, the image items it analyses, its four
// states driven through its own buttons on fake pictures, the status texts, the segment rows, the
// generation hand-over and closing during an analysis.
#include "ui/editor/create_short_sheet.h"

#include "engine/engine_test_support.h"
#include "platform/system/worker.h"
#include "support/line_edit_checks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSemaphore>
#include <QSlider>
#include <QTest>
#include <QThreadPool>

#include <atomic>

namespace tovalen::test {
namespace {

using Sheet = CreateShortSheet;

// A sheet built on fake analyses, so that the tests can stop the worker at a chosen frame and know
// the result beforehand. A test sets the tracks, calls open(), clicks the sheet's own buttons and
// waits with waitIdle(). The fakes run off the test's thread and capture this fixture, so the
// worker has to finish before the fixture goes away.
class CreateShortSheetTest : public EngineTest {
 protected:
  // Frames fetched on the worker wait for a permit while `holdFrames` is set.
  QSemaphore permits;
  // Atomic, like the counter below, because the test writes it while the worker reads it.
  std::atomic<bool> holdFrames{false};
  std::atomic<int> fetches{0};
  std::unique_ptr<Sheet> sheet;

  void TearDown() override {
    // Cleared before the permits are released: later frames then skip the semaphore, and a frame
    // that saw the old value finds a permit waiting. With a frame still blocked, waitForDone()
    // below would hang.
    holdFrames = false;
    permits.release(1000);
    sheet.reset();
    backgroundPool()->waitForDone();
    // Results the worker queued for the test's thread are delivered here, while the engine still
    // exists.
    drainEvents();
    EngineTest::TearDown();
  }

  SmartCropService::Analyses fakes() {
    SmartCropService::Analyses a;
    a.makeFrameSource = [this](const std::shared_ptr<Asset>&) -> SmartCropService::Analyses::FrameSource {
      return [this](double source) {
        // Counted before the wait, so a test can see that a frame has been entered while it is
        // still held.
        ++fetches;
        if (holdFrames) permits.acquire();
        QImage frame(16, 9, QImage::Format_RGBA8888);
        frame.fill(source < 4 ? Qt::red : Qt::blue);  // the subject moves at 4 s
        return frame;
      };
    };
    a.subjectBox = [](const QImage& f) -> std::optional<QRectF> {
      // The box centres are 0.1 + 0.2 / 2 = 0.2 for red frames and 0.7 + 0.2 / 2 = 0.8 for others,
      // far enough apart to give two crop segments.
      return f.pixelColor(0, 0) == QColor(Qt::red) ? QRectF(0.1, 0.4, 0.2, 0.2) : QRectF(0.7, 0.4, 0.2, 0.2);
    };
    // A successful result that holds no map, which is different from a failed analysis.
    a.heatMap = [](const QImage&) { return MediaResult<std::optional<vision::SaliencyHeatMap>>(std::nullopt); };
    return a;
  }

  // The reference is good until the next open() or sheet.reset(), since both destroy the sheet it
  // points to.
  Sheet& open() {
    // Brings the timeline's length up to date before the sheet is built, as the default end time
    // is expected to match it.
    engine->updateMasterDuration();
    sheet = std::make_unique<Sheet>(*engine, fakes());
    sheet->show();
    QApplication::processEvents();
    return *sheet;
  }
  // Also true when no analysis ever started, so callers go on to check the state or the count
  // text.
  bool waitIdle() {
    return runUntil([&] { return !sheet->smartCrop().isAnalyzing(); });
  }
  // A null widget counts as not shown. isVisible() also needs the ancestors visible, so this means
  // something only once the sheet itself is on show.
  static bool shown(QWidget* w) { return w && w->isVisible(); }
};

TEST_F(CreateShortSheetTest, OpensWithDefaultsInVideoMode) {
  EditorTrack clip = makeClip(0, 95.5);
  engine->setTracks({clip, makeImage(0, 3)});  // a video clip: video mode, images ignored
  Sheet& s = open();
  EXPECT_EQ(s.size(), QSize(520, 480));
  EXPECT_EQ(s.startTime(), 0);
  EXPECT_EQ(s.endTime(), 95.5);
  EXPECT_EQ(s.sampleInterval(), 2.0);
  EXPECT_EQ(s.transitionDuration(), 0.5);
  EXPECT_FALSE(s.isImageOnlyTimeline());
  EXPECT_TRUE(shown(s.videoOptions()));
  EXPECT_TRUE(s.explanation()->text().startsWith(QStringLiteral("Smart Crop will analyze your video")));
  EXPECT_EQ(s.intervalLabel()->text(), QStringLiteral("2.0s"));
  EXPECT_EQ(s.smoothingLabel()->text(), QStringLiteral("0.50s"));
  EXPECT_EQ(s.endField()->text(), QLocale().toString(95.5, 'g', 12));
  // A length of many digits shows whole in the range fields.
  s.endField()->setText(QLocale().toString(49.8333333333, 'g', 12));
  // setText() does not emit editingFinished, so the test emits it to make the sheet read the
  // field.
  emit s.endField()->editingFinished();
  // Exact equality works because the number has 12 significant digits, just what the 'g', 12
  // format writes.
  EXPECT_EQ(s.endTime(), 49.8333333333);
  EXPECT_TRUE(showsWholeText(s.endField())) << s.endField()->text().toStdString();
  s.startField()->setText(QLocale().toString(12.3456789012, 'g', 12));
  emit s.startField()->editingFinished();
  EXPECT_EQ(s.startTime(), 12.3456789012);
  EXPECT_TRUE(showsWholeText(s.startField())) << s.startField()->text().toStdString();

  // The sliders' ends and steps.
  s.intervalSlider()->setValue(s.intervalSlider()->minimum());
  EXPECT_EQ(s.sampleInterval(), 0.5);
  s.intervalSlider()->setValue(s.intervalSlider()->maximum());
  EXPECT_EQ(s.sampleInterval(), 5.0);
  EXPECT_EQ(s.intervalLabel()->text(), QStringLiteral("5.0s"));
  s.smoothingSlider()->setValue(s.smoothingSlider()->maximum());
  EXPECT_EQ(s.transitionDuration(), 2.0);
  s.smoothingSlider()->setValue(3);
  // Position 3 stands for 3 x 0.25 = 0.75 s.
  EXPECT_EQ(s.smoothingLabel()->text(), QStringLiteral("0.75s"));

  // A new presentation starts from the defaults again.
  open();
  // Read through the fixture's pointer: open() has replaced the sheet that s referred to.
  EXPECT_EQ(sheet->sampleInterval(), 2.0);
  EXPECT_EQ(sheet->transitionDuration(), 0.5);
  EXPECT_EQ(sheet->state(), Sheet::State::ready);
}

TEST_F(CreateShortSheetTest, ImageItemsFollowTheTimeline) {
  struct Case {
    const char* label;
    float rate;
    double end;
  };
  // The 4 s image starts at 10, so it ends at 10 + 4 / 2 = 12 at rate 2 and at 14 at rate 1. Rate
  // 0 must not be divided by.
  for (const Case& c : {Case{"rate 2 halves the span", 2, 12}, Case{"rate 1", 1, 14}, Case{"rate 0 counts as 1", 0, 14}}) {
    SCOPED_TRACE(c.label);
    EditorTrack image = makeImage(10, 4);
    image.playbackRate = c.rate;
    EditorTrack early = makeImage(2, 3);
    early.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/early.png"));
    engine->setTracks({image, early, makeText(0, 30)});
    Sheet& s = open();
    EXPECT_TRUE(s.isImageOnlyTimeline());
    EXPECT_FALSE(shown(s.videoOptions()));
    EXPECT_TRUE(s.explanation()->text().startsWith(QStringLiteral("Smart Crop will analyze each image")));
    const QList<SmartCropService::ImageItem> items = s.imageItems();
    ASSERT_EQ(items.size(), 2);  // timeline order, not track order; the title is skipped
    EXPECT_EQ(items[0].url.fileName(), QStringLiteral("early.png"));
    EXPECT_EQ(std::pair(items[1].startTime, items[1].endTime), std::pair(10.0, c.end));
  }
}

TEST_F(CreateShortSheetTest, WalksThroughTheFourStates) {
  engine->setTracks({makeClip(0, 8)});
  Sheet& s = open();
  // Ready: Analyze, nothing in the status area.
  EXPECT_EQ(s.state(), Sheet::State::ready);
  EXPECT_TRUE(shown(s.analyzeButton()));
  EXPECT_FALSE(shown(s.reanalyzeButton()) || shown(s.generateButton()) || shown(s.progressBar()) ||
               shown(s.errorLabel()) || shown(s.countLabel()));

  // Analysing: the progress bar and its text, no buttons after the space.
  holdFrames = true;
  QTest::mouseClick(s.analyzeButton(), Qt::LeftButton);
  EXPECT_EQ(s.state(), Sheet::State::analysing);
  EXPECT_TRUE(shown(s.progressBar()));
  EXPECT_EQ(s.progressLabel()->text(), QStringLiteral("Analyzing frames... 0%"));
  EXPECT_FALSE(shown(s.analyzeButton()) || shown(s.reanalyzeButton()) || shown(s.generateButton()));
  EXPECT_TRUE(shown(s.cancelButton()));
  // One permit lets one frame through and the next blocks again, so the progress stands still
  // while it is checked.
  permits.release(1);
  ASSERT_TRUE(runUntil([&] { return s.smartCrop().progress() > 0; }));
  // An 8 s clip sampled every 2 s gives four frames, at 0, 2, 4 and 6, and one of them is done.
  EXPECT_EQ(s.progressLabel()->text(), QStringLiteral("Analyzing frames... 25%"));
  EXPECT_EQ(s.progressBar()->value(), s.progressBar()->maximum() / 4);
  holdFrames = false;
  permits.release(10);
  ASSERT_TRUE(waitIdle());

  // Done: the count line, one row per segment, Re-Analyze and Generate.
  EXPECT_EQ(s.state(), Sheet::State::done);
  // The frames at 0 and 2 are red and those at 4 and 6 blue, so the crop changes once, at 4 s.
  EXPECT_EQ(s.countLabel()->text(), QStringLiteral("2 crop segments detected"));
  EXPECT_TRUE(shown(s.countLabel()));
  QApplication::processEvents();
  const QList<QWidget*> rows = s.segmentList()->findChildren<QWidget*>(QStringLiteral("segmentRow"));
  ASSERT_EQ(rows.size(), 2);
  QStringList texts;
  for (QLabel* l : rows[1]->findChildren<QLabel*>()) texts << l->text();
  // The second segment runs from the change at 4 s to the clip's end, with the blue box's centre
  // as its X.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("0:04"), QStringLiteral("-"), QStringLiteral("0:08"), QStringLiteral("X: 0.80")}));
  EXPECT_TRUE(shown(s.reanalyzeButton()) && shown(s.generateButton()));
  EXPECT_FALSE(shown(s.analyzeButton()));

  // Refused: End before Start; the service's text in red, Analyze again.
  s.endField()->setText(QLocale().toString(-1.5));
  emit s.endField()->editingFinished();
  // The field accepts an end before the start; the range is judged only when an analysis is asked
  // for.
  EXPECT_EQ(s.endTime(), -1.5);
  QTest::mouseClick(s.reanalyzeButton(), Qt::LeftButton);
  // Checked straight after the click, without waiting: the refusal comes before any work goes to
  // the background.
  EXPECT_EQ(s.state(), Sheet::State::refused);
  EXPECT_TRUE(shown(s.errorLabel()));
  EXPECT_EQ(s.errorLabel()->text(), QStringLiteral("Invalid time range."));
  EXPECT_TRUE(shown(s.analyzeButton()));
  EXPECT_FALSE(shown(s.countLabel()));

  // Text that is no number leaves the value as it was.
  s.startField()->setText(QStringLiteral("soon"));
  emit s.startField()->editingFinished();
  EXPECT_EQ(s.startTime(), 0);
}

TEST_F(CreateShortSheetTest, ImageModeCountsImages) {
  QTemporaryDir dir;
  QList<EditorTrack> tracks;
  for (double start : {0.0, 5.0}) {
    EditorTrack t = makeImage(start, 5);
    QImage picture(32, 18, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // Real files, named 0.png and 5.png, because the pictures are loaded through their URLs. The
    // directory must outlast the analysis, which waitIdle() sees to.
    const QString path = dir.filePath(QString::number(start) + QStringLiteral(".png"));
    picture.save(path);
    t.imageURL = QUrl::fromLocalFile(path);
    tracks.append(t);
  }
  engine->setTracks(tracks);
  Sheet& s = open();
  QTest::mouseClick(s.analyzeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(s.countLabel()->text(), QStringLiteral("2 images analyzed"));
  EXPECT_EQ(fetches.load(), 0);  // no video frames fetched
}

TEST_F(CreateShortSheetTest, EmptyTimelineAnalyzesNothing) {
  engine->setTracks({makeText(0, 4)});
  Sheet& s = open();
  EXPECT_FALSE(s.isImageOnlyTimeline());
  EXPECT_TRUE(shown(s.videoOptions()));
  QTest::mouseClick(s.analyzeButton(), Qt::LeftButton);
  // Gives anything the click may have queued a chance to run, so that the checks below would
  // notice a late start.
  drainEvents();
  EXPECT_EQ(s.state(), Sheet::State::ready);
  EXPECT_EQ(fetches.load(), 0);
}

TEST(CreateShortSheetTexts, ProgressTimeAndDot) {
  struct Progress {
    bool imageOnly;
    double progress;
    const char* text;
  };
  // Percentages are cut, not rounded: 0.999 shows 99%, and 100% appears only at 1.
  for (const Progress& p : {Progress{false, 0.42, "Analyzing frames... 42%"}, Progress{true, 0.999, "Detecting subjects... 99%"},
                            Progress{false, 0, "Analyzing frames... 0%"}, Progress{true, 1, "Detecting subjects... 100%"}}) {
    EXPECT_EQ(Sheet::progressText(p.imageOnly, p.progress), QString::fromUtf8(p.text));
  }
  struct Time {
    double seconds;
    const char* text;
  };
  // Seconds are cut too, so 59.99 is 0:59. Minutes run on past the hour: 3725 = 62 x 60 + 5 gives
  // 62:05.
  for (const Time& t : {Time{0, "0:00"}, Time{5, "0:05"}, Time{59.99, "0:59"}, Time{61, "1:01"}, Time{600, "10:00"},
                        Time{3725, "62:05"}}) {
    EXPECT_EQ(Sheet::formatTime(t.seconds), QString::fromUtf8(t.text));
  }
  // The dot (10 wide) stays inside a 200-wide bar: left end, middle, right end, and beyond.
  struct Dot {
    double centerX, offset;
  };
  // The offset is 200 x centre - 5, held between 0 and 190. For 0.5 that is 95; 0.01 gives -3 and
  // becomes 0; 1.4 gives 275 and becomes 190.
  for (const Dot& d : {Dot{0, 0}, Dot{0.5, 95}, Dot{1, 190}, Dot{0.01, 0}, Dot{-0.3, 0}, Dot{1.4, 190}}) {
    SCOPED_TRACE(d.centerX);
    EXPECT_EQ(Sheet::dotOffset(200, d.centerX), d.offset);
  }
}

TEST_F(CreateShortSheetTest, GenerateHandsOverAndCloses) {
  QTemporaryDir dir;
  for (bool imageOnly : {true, false}) {
    SCOPED_TRACE(imageOnly ? "image mode" : "video mode");
    engine->setTracks({imageOnly ? makeImage(0, 8) : makeClip(0, 8)});
    Sheet& s = open();
    s.setTransitionDuration(1.5);
    // Image mode hands over 0 whatever was set, here 1.5; video mode passes the set value on.
    EXPECT_EQ(s.generationTransition(), imageOnly ? 0.0 : 1.5);
    QTest::mouseClick(s.analyzeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(s.state(), Sheet::State::done);
    // Drops the request left by the previous pass, which would otherwise end the wait below at
    // once.
    chooser->requests.clear();
    chooser->answer = dir.filePath(QStringLiteral("short.nolt"));
    int dismissed = 0;
    QObject::connect(&s, &Sheet::dismissRequested, [&] { ++dismissed; });
    QTest::mouseClick(s.generateButton(), Qt::LeftButton);
    // The sheet only asks to be closed; destroying it is its owner's part, played by sheet.reset()
    // below.
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(chooser->requests.isEmpty());  // the panel comes after the sheet has closed
    sheet.reset();
    // The hand-over outlives the sheet: the request arrives once events run again, after the sheet
    // is destroyed.
    ASSERT_TRUE(runUntil([&] { return !chooser->requests.isEmpty(); }));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("short.nolt"))));
  }
}

TEST_F(CreateShortSheetTest, EscapeAndClosingDuringAnalysis) {
  engine->setTracks({makeClip(0, 8)});
  Sheet& s = open();
  int dismissed = 0;
  QObject::connect(&s, &Sheet::dismissRequested, [&] { ++dismissed; });
  s.activateWindow();
  QTest::keyClick(&s, Qt::Key_Escape);
  EXPECT_EQ(dismissed, 1);

  // Closed while a frame is being analysed: the worker finishes it, nobody hears of it.
  holdFrames = true;
  QTest::mouseClick(s.analyzeButton(), Qt::LeftButton);
  // The count rises before the frame waits for its permit, so 1 means the worker is inside the
  // first frame and held there.
  ASSERT_TRUE(runUntil([&] { return fetches.load() == 1; }));
  // Destroyed before any permit is released, so that the frame is sure to finish after its sheet
  // has gone.
  sheet.reset();
  holdFrames = false;
  permits.release(10);
  backgroundPool()->waitForDone();
  drainEvents();
  // The clip would take four frames; the count staying at 1 shows that the analysis stopped after
  // the frame in hand.
  EXPECT_EQ(fetches.load(), 1);
  // The next presentation starts afresh.
  Sheet& again = open();
  EXPECT_EQ(again.state(), Sheet::State::ready);
  EXPECT_TRUE(again.smartCrop().cropSegments().isEmpty());
}

}  // namespace
}  // namespace tovalen::test
