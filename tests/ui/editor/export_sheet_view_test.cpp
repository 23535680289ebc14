// The export sheet driven through its own controls: presets and the format/destination pairing,
// the range from the selection, the size texts, which controls show and are enabled, and renders
// started from the sheet ending with their outcome in the status line.
#include "export/export_support.h"

#include "export/local_export_run.h"
#include "platform/system/display_sleep.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/kit/sheet_host.h"
#include "named_control.h"
#include "support/accessible_action.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace tovalen::test {
namespace export_sheet_view_test {

using Sheet = ExportSheetView;
using R = ExportSettings::Resolution;
using F = ExportSettings::Framerate;

// Holds one run and at most one sheet over the base fixture's engine. Tests open a sheet, work its
// controls by accessible name and read the result from the sheet or the run. The services passed
// in replace the save panel, the questions and the file reveal, so a render can be started without
// any dialog waiting for a user.
class ExportSheetTest : public ExportTest {
 protected:
  void SetUp() override {
    // The base comes first, since the run below is built on its engine.
    ExportTest::SetUp();
    LocalExportRun::Services services;
    // An empty pointer stands for no inhibition, so tests do not keep the display awake.
    services.preventSleep = [] { return std::unique_ptr<DisplaySleepInhibition>(); };
    services.reveal = [this](const QString& path) { revealed << path; };
    run = std::make_unique<LocalExportRun>(*engine, services);
  }
  void TearDown() override {
    // Torn down in the reverse order of use: the sheet was built on the run and the engine, and
    // the run on the engine.
    sheet.reset();
    run.reset();
    ExportTest::TearDown();
  }

  /// The save panel answers panelAnswer at once; a file is replaced; low space stops the render.
  ExportDestinationServices destination() {
    ExportDestinationServices destination;
    destination.savePanel = [this](const QString&, const QStringList& patterns, const QString& name,
                                   ExportDestinationServices::PathAnswer answer) {
      // Kept as one string, the suggested name and then the patterns, such as
      // "Tovalen_Export.mp4|*.mp4".
      panelNames << name + QLatin1Char('|') + patterns.join(QLatin1Char(' '));
      // Answers inside the call, so a click on the export button returns with the render already
      // started or turned down. While panelAnswer is unset, the answer carries no path.
      answer(panelAnswer);
    };
    destination.confirmReplace = [](const QString&, ExportDestinationServices::Answer answer) { answer(true); };
    destination.lowDiskSpace = [](const QString&, const QString&, ExportDestinationServices::Answer answer) {
      answer(false);
    };
    return destination;
  }

  // Replaces any earlier sheet. The new one is built before the old one is destroyed, and a
  // reference or control taken from the old one is invalid afterwards. The run is kept, so a new
  // sheet can meet a render already under way.
  Sheet& open(double start = 0, double duration = 0) {
    sheet = std::make_unique<Sheet>(*engine, *run, start, duration, destination());
    sheet->show();
    return *sheet;
  }

  // The control of SHEET whose accessible name is NAME.
  template <class W>
  W* control(const QString& name) {
    return namedControl<W>(sheet.get(), name);
  }
  // The label must exist: the lookup's result is used without a check.
  QString text(const char* objectName) { return sheet->findChild<QLabel*>(objectName)->text(); }
  void click(const QString& name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
  void choose(const QString& menu, const QString& item) {
    QComboBox* box = control<QComboBox>(menu);
    // An item that is not in the menu gives index -1, which clears the selection. Choosing the
    // item already current changes no index, so the box sends no change signal; the preset test
    // relies on this.
    box->setCurrentIndex(box->findText(item));
  }
  // Asks whether the control would be seen if the sheet were, so it does not depend on the sheet
  // being on screen. An unknown name also gives false, so a check that something is hidden needs
  // the exact name.
  bool shown(const QString& name) {
    QWidget* w = control<QWidget>(name);
    return w && w->isVisibleTo(sheet.get());
  }

  // Belongs to the fixture and not to the sheet, which lets a render outlive the sheet that
  // started it.
  std::unique_ptr<LocalExportRun> run;
  std::unique_ptr<Sheet> sheet;
  // The path the save panel will answer with; set it before clicking the export button.
  std::optional<QString> panelAnswer;
  QStringList panelNames;
  // Grows over the whole test and is not cleared by open().
  QStringList revealed;
};

// Changes the preset and the range on one sheet, then opens another with the same arguments. Each
// value must be back at its first choice, which shows that choices live in the sheet and are not
// carried over.
TEST_F(ExportSheetTest, OpensOnTheFirstChoicesWhateverTheLastOpeningChose) {
  open(3, 7);
  choose("Preset", "Tutorial");
  click("Selected Range");
  open(3, 7);
  EXPECT_EQ(sheet->exportPreset(), Sheet::ExportPreset::custom);
  EXPECT_EQ(control<QComboBox>("Preset")->currentText(), "Custom");
  EXPECT_EQ(control<QComboBox>("Resolution")->currentText(), "Match Project");
  EXPECT_EQ(control<QComboBox>("Frame Rate")->currentText(), "Match Project");
  EXPECT_EQ(text("bitrateValue"), "20 Mbps");
  EXPECT_TRUE(control<QAbstractButton>("Video (MP4)")->isChecked());
  EXPECT_TRUE(control<QAbstractButton>("Save to Computer")->isChecked());
  EXPECT_TRUE(control<QAbstractButton>("Entire Timeline")->isChecked());
  // The 3 and 7 handed to the constructor are held even though the range mode is the entire
  // timeline.
  EXPECT_EQ(sheet->startSeconds(), 3);
  EXPECT_EQ(sheet->durationSeconds(), 7);
  EXPECT_FALSE(shown("Start Time (s)"));  // the presenter's range is kept but hidden
  EXPECT_FALSE(sheet->findChild<QLabel*>("exportStatus")->isVisibleTo(sheet.get()));
  EXPECT_EQ(text("presetDescription"), "Manually configure quality settings");
}

TEST_F(ExportSheetTest, PresetsWriteTheirSettingsOnlyWhenTheMenuChanges) {
  // A step does up to three things, in the order of its fields; a null or zero field is passed
  // over.
  struct Step {
    const char* preset;  // chosen in the menu, or nullptr
    double slider;       // moved to, or 0
    const char* pill;    // clicked, or nullptr
  };
  // Each case starts from a fresh sheet, runs its steps and then names the full state expected,
  // including settings that the steps should have left alone.
  const struct {
    const char* name;
    std::vector<Step> steps;
    R resolution;
    F framerate;
    double bitrate;
    Sheet::FileType type;
    Sheet::ExportMode mode;
    const char* description;
  } cases[] = {
      {"gaming", {{"Gaming Highlight", 0, nullptr}}, R::matchProject, F::fps60, 20, Sheet::FileType::video,
       Sheet::ExportMode::local, "16:9 · 60 fps · 20 Mbps"},
      {"tutorial", {{"Tutorial", 0, nullptr}}, R::r1080, F::fps30, 15, Sheet::FileType::video, Sheet::ExportMode::local,
       "1080p · 30 fps · 15 Mbps"},
      {"podcast video", {{"Podcast (Video)", 0, nullptr}}, R::r1080, F::fps30, 5, Sheet::FileType::video,
       Sheet::ExportMode::local, "1080p · 30 fps · 5 Mbps"},
      {"podcast audio", {{"Podcast (Audio)", 0, nullptr}}, R::matchProject, F::matchProject, 20,
       Sheet::FileType::audio, Sheet::ExportMode::local, "Audio-only · AAC 192 kbps"},
      {"custom keeps the last preset's settings", {{"Tutorial", 0, nullptr}, {"Custom", 0, nullptr}}, R::r1080,
       F::fps30, 15, Sheet::FileType::video, Sheet::ExportMode::local, "Manually configure quality settings"},
      {"a hand-moved slider stays under the same preset",
       {{"Gaming Highlight", 0, nullptr}, {nullptr, 40, nullptr}, {"Gaming Highlight", 0, nullptr}}, R::matchProject,
       F::fps60, 40, Sheet::FileType::video, Sheet::ExportMode::local, "16:9 · 60 fps · 20 Mbps"},
      {"another preset and back resets it",
       {{"Gaming Highlight", 0, nullptr}, {nullptr, 40, nullptr}, {"Tutorial", 0, nullptr},
        {"Gaming Highlight", 0, nullptr}},
       R::matchProject, F::fps60, 20, Sheet::FileType::video, Sheet::ExportMode::local, "16:9 · 60 fps · 20 Mbps"},
      {"audio preset then video pill shows the preset's video settings",
       {{"Podcast (Audio)", 0, nullptr}, {nullptr, 0, "Video (MP4)"}}, R::matchProject, F::matchProject, 20,
       Sheet::FileType::video, Sheet::ExportMode::local, "Audio-only · AAC 192 kbps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    for (const Step& step : c.steps) {
      // Only a change of the menu writes settings. With the slider moved to 40, choosing Gaming
      // Highlight again leaves 40, while going through Tutorial and back brings 20.
      if (step.preset) choose("Preset", QString::fromUtf8(step.preset));
      // One slider step is 5 Mbps, so 40 Mbps is position 8.
      if (step.slider > 0) control<QSlider>("Bitrate")->setValue(int(step.slider / 5));
      if (step.pill) click(QString::fromUtf8(step.pill));
    }
    EXPECT_EQ(sheet->exportResolution(), c.resolution);
    EXPECT_EQ(sheet->exportFramerate(), c.framerate);
    EXPECT_EQ(sheet->exportBitrateMbps(), c.bitrate);
    EXPECT_EQ(sheet->fileType(), c.type);
    EXPECT_EQ(sheet->exportMode(), c.mode);
    // The description belongs to the preset and not to the current values: it still says 20 Mbps
    // when the slider has been moved to 40.
    EXPECT_EQ(text("presetDescription"), QString::fromUtf8(c.description));
    const bool video = c.type == Sheet::FileType::video;
    // These three controls apply to video alone and disappear for audio. Their values are kept,
    // which is why the video pill can bring them back.
    EXPECT_EQ(shown("Resolution"), video);
    EXPECT_EQ(shown("Frame Rate"), video);
    EXPECT_EQ(shown("Bitrate"), video);
    if (video) {
      // The menus must follow what the preset wrote, not just the sheet's own values.
      EXPECT_EQ(control<QComboBox>("Resolution")->currentText(), rawValueString(c.resolution));
      EXPECT_EQ(control<QComboBox>("Frame Rate")->currentText(), rawValueString(c.framerate));
    }
  }
}

TEST_F(ExportSheetTest, AudioAndPublishingAreNeverChosenTogether) {
  open();
  // Set through the method, because without a publish run the publishing pill is disabled and a
  // click would do nothing.
  sheet->selectExportMode(Sheet::ExportMode::youtube);
  click("Audio Only (M4A)");
  EXPECT_EQ(sheet->exportMode(), Sheet::ExportMode::local);
  // The rule works in both directions: audio moves the destination back to local, and publishing
  // moves the format back to video.
  sheet->selectExportMode(Sheet::ExportMode::youtube);
  EXPECT_EQ(sheet->fileType(), Sheet::FileType::video);
  choose("Preset", "Podcast (Audio)");  // from the publishing destination
  EXPECT_EQ(sheet->fileType(), Sheet::FileType::audio);
  EXPECT_EQ(sheet->exportMode(), Sheet::ExportMode::local);
  click("Video (MP4)");
  click("Save to Computer");  // each changes only its own choice
  EXPECT_EQ(sheet->fileType(), Sheet::FileType::video);
  EXPECT_EQ(sheet->exportMode(), Sheet::ExportMode::local);
  // A sheet given no publish run does not offer publishing.
  EXPECT_FALSE(control<QAbstractButton>("Publish to YouTube")->isEnabled());
}

TEST_F(ExportSheetTest, ThePillsChooseThroughTheirAccessibleToggleAsAClickDoes) {
  // The clip starts at 10 and lasts 8; the text beside it stretches the timeline to 42.5. The
  // selection's range and the whole timeline therefore differ.
  EditorTrack clip = test::makeClip(10, 8);
  engine->setTracks({clip, makeText(0, 42.5)});
  engine->updateMasterDuration();
  engine->setSelectedTrackID(clip.id());
  open();
  // A fatal assertion needs a function returning void. Here it leaves only the lambda, not the
  // test.
  const auto toggle = [this](const QString& name) { ASSERT_TRUE(toggleByAccessibility(control<QAbstractButton>(name))); };
  // Asks both pills of a pair for the state they report to assistive technology, so comparing with
  // a list of one shows that the other pill reports itself off.
  const auto reported = [this](const QStringList& pair) {
    QStringList on;
    for (const QString& name : pair)
      if (reportsChecked(control<QAbstractButton>(name))) on << name;
    return on;
  };
  const QStringList format{"Video (MP4)", "Audio Only (M4A)"}, range{"Entire Timeline", "Selected Range"};
  toggle("Audio Only (M4A)");
  EXPECT_EQ(sheet->fileType(), Sheet::FileType::audio);
  EXPECT_EQ(reported(format), QStringList{"Audio Only (M4A)"});
  EXPECT_FALSE(shown("Resolution"));
  toggle("Selected Range");
  EXPECT_EQ(sheet->rangeMode(), Sheet::RangeMode::range);
  EXPECT_EQ(reported(range), QStringList{"Selected Range"});
  EXPECT_TRUE(shown("Duration (s)"));
  EXPECT_DOUBLE_EQ(sheet->durationSeconds(), 8);
  // Chosen again, as its click would be, "Selected Range" loads the selection's range again.
  QLineEdit* duration = control<QLineEdit>("Duration (s)");
  // With the old text selected, the typed 3 replaces the 8 instead of being added to it.
  duration->selectAll();
  QTest::keyClicks(duration, "3");
  EXPECT_EQ(sheet->durationSeconds(), 3);
  // The pill is already on, and toggling must not switch it off: it stays checked and loads the 8
  // seconds again.
  toggle("Selected Range");
  EXPECT_DOUBLE_EQ(sheet->durationSeconds(), 8);
  EXPECT_EQ(reported(range), QStringList{"Selected Range"});
  toggle("Entire Timeline");
  toggle("Video (MP4)");
  EXPECT_EQ(sheet->rangeMode(), Sheet::RangeMode::entire);
  EXPECT_EQ(sheet->fileType(), Sheet::FileType::video);
  EXPECT_EQ(reported(range), QStringList{"Entire Timeline"});
  EXPECT_EQ(reported(format), QStringList{"Video (MP4)"});
}

// Sizes are decimal: 60 s at 20 Mbps is 60 × 20,000,000 / 8 = 150,000,000 bytes. Audio goes by its
// own 192 kbps whatever the slider says, so 10 s is 10 × 192,000 / 8 = 240,000 bytes.
TEST_F(ExportSheetTest, SizeTextsFollowDurationFormatAndBitrate) {
  const struct {
    double seconds;  // the range's length; < 0: the whole (empty) timeline
    bool audio;
    double bitrate;
    int64_t bytes;
    const char* estimate;
    const char* value;
    const char* perMinute;
    const char* detail;
  } cases[] = {
      {60, false, 20, 150'000'000, "~150 MB", "20 Mbps", "~150 MB/min", "Match Project · Match Project · 20 Mbps"},
      {600, false, 20, 1'500'000'000, "~1.5 GB", "20 Mbps", "~150 MB/min", nullptr},
      {400, false, 20, 1'000'000'000, "~1.0 GB", "20 Mbps", "~150 MB/min", nullptr},
      {60, false, 5, 37'500'000, "~37 MB", "5 Mbps", "~37 MB/min", "Match Project · Match Project · 5 Mbps"},
      {60, false, 15, 112'500'000, "~112 MB", "15 Mbps", "~112 MB/min", nullptr},
      {60, false, 80, 600'000'000, "~600 MB", "80 Mbps", "~600 MB/min", nullptr},
      {10, true, 20, 240'000, "<1 MB", nullptr, nullptr, "AAC 192 kbps · .m4a"},
      {100, true, 20, 2'400'000, "~2 MB", nullptr, nullptr, nullptr},
      {-1, false, 20, 0, "<1 MB", nullptr, nullptr, nullptr},
      {0, false, 20, 0, "<1 MB", nullptr, nullptr, nullptr},
      {-5, false, 20, 0, "<1 MB", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    open();
    // Only -1 stays on the entire timeline, which is empty here. The others, 0 and -5 included,
    // are typed as a range, and a length of zero or less must estimate 0 bytes.
    if (c.seconds >= 0 || c.seconds < -1) {
      click("Selected Range");
      QLineEdit* duration = control<QLineEdit>("Duration (s)");
      duration->setFocus();
      duration->selectAll();
      // Written in the current locale, the form the sheet itself uses for this field.
      QTest::keyClicks(duration, QLocale().toString(c.seconds));
    }
    if (c.audio) click("Audio Only (M4A)");
    control<QSlider>("Bitrate")->setValue(int(c.bitrate / 5));
    EXPECT_EQ(sheet->estimatedBytes(), c.bytes);
    // Whole megabytes are cut, not rounded: 37.5 MB reads "~37 MB" and 112.5 MB reads "~112 MB".
    // Below one megabyte the text is "<1 MB", and from 1,000 MB it changes to gigabytes with one
    // decimal.
    EXPECT_EQ(text("summaryEstimate"), QStringLiteral("Estimated size: ") + QString::fromUtf8(c.estimate));
    EXPECT_EQ(text("summaryTitle"), c.audio ? "AAC Audio" : "H.264 Video");
    // A null text in the table means that the case does not check this label.
    if (c.value) {
      EXPECT_EQ(text("bitrateValue"), QString::fromUtf8(c.value));
    }
    if (c.perMinute) {
      EXPECT_EQ(text("bitrateReadout"), QString::fromUtf8(c.perMinute));
    }
    if (c.detail) {
      EXPECT_EQ(text("summaryDetail"), QString::fromUtf8(c.detail));
    }
  }
}

// The range starts where the clip does and lasts its length divided by its speed: 8 s at rate 2 is
// 4 s, and at rate 0.5 it is 16 s. The start stays at 10 in each case. Without a selection the
// range is the whole timeline, 0 to 42.5.
TEST_F(ExportSheetTest, SelectedRangeComesFromTheSelectedClipAtItsSpeed) {
  EditorTrack clip = test::makeClip(10, 8);
  const QUuid id = clip.id();
  const struct {
    const char* name;
    float rate;
    bool select;
    double start;
    double duration;
  } cases[] = {
      {"rate 2", 2, true, 10, 4}, {"rate 0.5", 0.5f, true, 10, 16}, {"rate 1", 1, true, 10, 8},
      {"nothing selected", 1, false, 0, 42.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clip is copied into the engine's tracks, so a new rate counts only after setTracks()
    // below.
    clip.playbackRate = c.rate;
    engine->setTracks({clip, makeText(0, 42.5)});
    engine->updateMasterDuration();
    engine->setSelectedTrackID(c.select ? std::optional<QUuid>(id) : std::nullopt);
    // 99 matches no expected value, so the numbers found after the click must have come from the
    // selection.
    open(99, 99);
    click("Selected Range");
    EXPECT_DOUBLE_EQ(sheet->startSeconds(), c.start);
    EXPECT_DOUBLE_EQ(sheet->durationSeconds(), c.duration);
    EXPECT_EQ(control<QLineEdit>("Duration (s)")->text(), QLocale().toString(c.duration));
    // An edited duration goes back to the selection's length when the pill is clicked again.
    QLineEdit* duration = control<QLineEdit>("Duration (s)");
    duration->setFocus();
    duration->selectAll();
    QTest::keyClicks(duration, "3");
    EXPECT_EQ(sheet->durationSeconds(), 3);
    QTest::keyClicks(duration, "x");  // not a number: the value stays
    EXPECT_EQ(sheet->durationSeconds(), 3);
    click("Selected Range");
    EXPECT_DOUBLE_EQ(sheet->durationSeconds(), c.duration);
    click("Entire Timeline");
    EXPECT_DOUBLE_EQ(sheet->durationSeconds(), c.duration);  // kept, only hidden
    // The effective length follows the range mode: it is the timeline's 42.5 here, while the
    // hidden range keeps its own value.
    EXPECT_DOUBLE_EQ(sheet->effectiveDurationSeconds(), 42.5);
  }
  // An id that matches no track is treated like no selection, giving 0 and 42.5.
  engine->setSelectedTrackID(QUuid::createUuid());  // a clip no longer on the timeline
  open();
  click("Selected Range");
  EXPECT_EQ(sheet->startSeconds(), 0);
  EXPECT_DOUBLE_EQ(sheet->durationSeconds(), 42.5);
}

// Each case starts a render from a new sheet, checks the controls while it runs, waits for its end
// and then checks the status line. The same run serves all three cases, so it must also be ready
// to start again after a failure.
TEST_F(ExportSheetTest, ARenderFromTheSheetEndsWithItsOutcomeColouredByHowItEnded) {
  TOVALEN_REQUIRE_FFMPEG();
  // The failure case comes first, before anything has been built, because it needs the timeline
  // still empty.
  const struct {
    const char* name;
    bool built;
    bool cancel;
    QString text;
    Sheet::StatusKind kind;
  } cases[] = {
      {"failure", false, false, LocalExportRun::failedPrefix + QStringLiteral("Timeline is empty."),
       Sheet::StatusKind::failure},
      {"success", true, false, LocalExportRun::completeText, Sheet::StatusKind::success},
      {"cancel", true, true, LocalExportRun::cancelledText, Sheet::StatusKind::warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.built) {
      ASSERT_TRUE(build({makeText(0, 3, QStringLiteral("Rendered"))}));
    }
    open();
    click("Selected Range");
    QLineEdit* duration = control<QLineEdit>("Duration (s)");
    duration->setFocus();
    duration->selectAll();
    // The case to be cancelled gets 3 s to render instead of 0.5 s, so there is more work left
    // when the cancel arrives.
    QTest::keyClicks(duration, QLocale().toString(c.cancel ? 3.0 : 0.5));
    EXPECT_FALSE(shown("Export Progress"));
    EXPECT_FALSE(shown("Cancel Render"));

    panelAnswer = outPath(QString::fromUtf8(c.name) + QStringLiteral(".mov"));
    click("Choose Location & Export");
    EXPECT_EQ(panelNames.last(), "Tovalen_Export.mp4|*.mp4");
    // The panel answers within the click, so the run is already exporting. Even the empty timeline
    // gets this far: its failure arrives later, as an outcome.
    ASSERT_TRUE(run->isExporting());
    EXPECT_TRUE(shown("Export Progress"));
    EXPECT_TRUE(shown("Cancel Render"));
    EXPECT_FALSE(control<QAbstractButton>("Choose Location & Export")->isEnabled());
    // Closing stays possible during a render; only starting another one is blocked.
    EXPECT_TRUE(control<QAbstractButton>("Close")->isEnabled());
    EXPECT_FALSE(sheet->findChild<QLabel*>("exportStatus")->isVisibleTo(sheet.get()));
    if (c.cancel) click("Cancel Render");

    // The outcome arrives through the event loop, so the test has to wait for it, after a cancel
    // as well.
    ASSERT_TRUE(runUntil([&] { return !run->isExporting(); }));
    QLabel* status = sheet->findChild<QLabel*>("exportStatus");
    EXPECT_TRUE(status->isVisibleTo(sheet.get()));
    EXPECT_EQ(status->text(), c.text);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->statusKind(), c.kind);
    // Compares only the red part of the colour in the style sheet with the one statusColor() gives
    // for this kind.
    EXPECT_TRUE(status->styleSheet().contains(
        QStringLiteral("color: rgb(%1,").arg(Sheet::statusColor(c.kind).red())));
    EXPECT_FALSE(shown("Export Progress"));
    EXPECT_TRUE(control<QAbstractButton>("Choose Location & Export")->isEnabled());
    if (c.kind == Sheet::StatusKind::success) {
      // The typed ".mov" became ".mp4"; the file is there and shown.
      const QString written = outPath(QStringLiteral("success.mp4"));
      EXPECT_TRUE(QFile::exists(written));
      // The list runs over all cases, so a single entry here also shows that the failed render
      // before it revealed nothing.
      EXPECT_EQ(revealed, QStringList{written});
    }
  }
}

TEST_F(ExportSheetTest, OutsideTextInTheStatusStaysPlainAndClosingCancelsNothing) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(build({makeText(0, 3)}));
  open();
  // A destination the writer cannot create: its error text comes from outside the program.
  panelAnswer = QStringLiteral("/nonexistent-<b>folder</b>/out.mp4");
  click("Choose Location & Export");
  // Only the end of the run is awaited; how it ended is read from the sheet below.
  ASSERT_TRUE(runUntil([&] { return !run->isExporting(); }));
  QLabel* status = sheet->findChild<QLabel*>("exportStatus");
  EXPECT_EQ(sheet->statusKind(), Sheet::StatusKind::failure);
  EXPECT_TRUE(status->text().startsWith(LocalExportRun::failedPrefix));
  // The path holds markup, so an error text that quotes it must not be rendered as rich text.
  EXPECT_EQ(status->textFormat(), Qt::PlainText);

  // A sheet closed during a render leaves it running; a new sheet shows its progress.
  panelAnswer = outPath(QStringLiteral("kept.mp4"));
  click("Choose Location & Export");
  ASSERT_TRUE(run->isExporting());
  bool closed = false;
  // Close only sends this request. The sheet is still there afterwards, and whoever presented it
  // has to remove it, as sheet.reset() does below.
  QObject::connect(sheet.get(), &Sheet::dismissRequested, [&] { closed = true; });
  click("Close");
  EXPECT_TRUE(closed);
  sheet.reset();
  EXPECT_TRUE(run->isExporting());
  // The new sheet did not start this render. It has to read the run's state when it opens, and
  // then follow it to the end to show the outcome.
  open();
  EXPECT_TRUE(shown("Export Progress"));
  EXPECT_FALSE(control<QAbstractButton>("Choose Location & Export")->isEnabled());
  ASSERT_TRUE(runUntil([&] { return !run->isExporting(); }));
  EXPECT_EQ(sheet->errorMessage(), LocalExportRun::completeText);
}

TEST_F(ExportSheetTest, SpaceNeverClosesTheSheetNorHidesARenderStartedFromTheKeyboard) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(build({makeText(0, 3)}));
  // Presented over a window as the editor presents it, and closed by its close button.
  QWidget window;
  window.resize(900, 1000);
  window.show();
  QApplication::setActiveWindow(&window);
  // Without an active window there is no focus widget, and the key presses below would have no
  // target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Not the fixture's own sheet, which stays empty in this test. control() and shown() therefore
  // cannot be used, and named() below looks in this one.
  auto* presented = new Sheet(*engine, *run, 0, 0, destination());
  SheetHost* host = SheetHost::present(&window, presented);
  QObject::connect(presented, &Sheet::dismissRequested, host, &SheetHost::dismiss);
  QSignalSpy dismissed(host, &SheetHost::dismissed);
  const auto named = [&](const QString& name) { return namedControl<QWidget>(presented, name); };
  // The key goes to whatever has the focus at that moment, so the same call follows the focus as
  // it moves.
  const auto press = [](Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key);
    // Space opens a menu's list: it goes again as the user would leave it.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  };

  // Opened, the focus is on the first choice, the preset menu, not on the close button before it.
  EXPECT_EQ(QApplication::focusWidget(), named("Preset"));
  press(Qt::Key_Space);
  EXPECT_EQ(dismissed.count(), 0);

  // The render started with the keyboard: its button gives the focus up as it is disabled.
  panelAnswer = outPath(QStringLiteral("keyboard.mp4"));
  QWidget* start = named("Choose Location & Export");
  // Walks the focus with Tab as a user would. The limit of 30 ends the loop if the button cannot
  // be reached, and the assertion then reports it.
  for (int i = 0; i < 30 && QApplication::focusWidget() != start; ++i) press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), start);
  press(Qt::Key_Space);
  ASSERT_TRUE(run->isExporting());
  // A disabled button cannot keep the focus. It must land on the preset menu, because on the close
  // button the next Space would close the sheet over the running render.
  EXPECT_EQ(QApplication::focusWidget(), named("Preset"));
  press(Qt::Key_Space);
  EXPECT_EQ(dismissed.count(), 0);
  EXPECT_TRUE(named("Export Progress")->isVisibleTo(presented));
  EXPECT_TRUE(named("Cancel Render")->isVisibleTo(presented));

  // Escape closes the sheet as its close button does during a render: the render goes on, for a
  // sheet opened again to show.
  press(Qt::Key_Escape);
  // The first dismissal of the whole test: each Space before it left the count at 0.
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_TRUE(run->isExporting());
  ASSERT_TRUE(runUntil([&] { return !run->isExporting(); }));
  // Read from the run, which the fixture owns, and not from the sheet that has just been
  // dismissed.
  EXPECT_EQ(run->errorMessage(), LocalExportRun::completeText);
}

}  // namespace export_sheet_view_test
}  // namespace tovalen::test
