// The analysis cards over a real engine and real services whose platform parts are fakes: a
// recognizer, a tracker and a synthesizer that wait at a gate until the test opens it (so a run
// is held as long as the test needs) and then succeed or fail as scripted. Covered: the tracking
// card's lengths and caption under the playhead, the busy flags held through a run and cleared
// however it ends, the language handed on unchanged, the voice-over placed at the text's start,
// the AI Image card's notifications, and the buttons as assistive technology reads them.
#include "inspector_fixture.h"

#include "engine/auto_caption_service.h"
#include "engine/motion_tracking_service.h"
#include "engine/tts_service.h"
#include "platform/system/notification_center.h"
#include "support/media_fixtures.h"
#include "ui/editor/state/editor_notifications.h"
#include "ui/inspector/analysis_cards.h"
#include "ui/kit/busy_button.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMutex>
#include <QSemaphore>
#include <QStandardItemModel>
#include <QTest>

#include <atomic>
#include <cmath>

namespace tovalen::test {
namespace {

using Key = InspectorCardKey;

// Where a fake service's worker waits until the test lets it go on. The bound only keeps a broken
// test from hanging; a passing test opens the gate itself.
struct Gate {
  QSemaphore permits;
  std::atomic<int> arrived{0};
  void pass() {
    ++arrived;
    permits.tryAcquire(1, 120000);
  }
  void open(int n = 1) { permits.release(n); }
};

struct Script {
  QMutex mutex;
  Gate gate;
  QStringList locales;                 // recognizers asked for
  std::optional<MediaError> failure;   // the recognizer's, the tracker's or the synthesizer's
  std::optional<speech::SynthesisRequest> spoken;
  std::atomic<int> synthesized{0};  // syntheses that have written their sound
  int seeds = 0;
};

class GatedRecognizer : public speech::SpeechRecognizer {
 public:
  explicit GatedRecognizer(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  MediaResult<std::vector<speech::RecognizedWord>> recognize(std::span<const int16_t>) override {
    QMutexLocker lock(&s_->mutex);
    if (s_->failure) return *s_->failure;
    return std::vector<speech::RecognizedWord>{{QStringLiteral("hello"), 0.5, 0.9}, {QStringLiteral("world"), 1.0, 1.4}};
  }

 private:
  std::shared_ptr<Script> s_;
};

AutoCaptionService::Platform gatedCaptions(std::shared_ptr<Script> s) {
  AutoCaptionService::Platform p;
  p.makeRecognizer = [s](const QString& locale) -> std::unique_ptr<speech::SpeechRecognizer> {
    s->gate.pass();
    QMutexLocker lock(&s->mutex);
    s->locales.append(locale);
    // As on this platform: the US English model, for the locales the table gives it.
    if (!speech::pocketSphinxModelForLocale(locale)) return nullptr;
    return std::make_unique<GatedRecognizer>(s);
  };
  p.loadDuration = [](const QUrl&) -> MediaResult<double> { return 4.0; };
  p.extractPcm = [](const QUrl&, double, double length) -> MediaResult<std::vector<int16_t>> {
    return std::vector<int16_t>(size_t(length * speech::kRecognizerSampleRate), 0);
  };
  return p;
}

class GatedTracker : public vision::ObjectTracker {
 public:
  explicit GatedTracker(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  void seed(const QRectF&) override {
    s_->gate.pass();
    QMutexLocker lock(&s_->mutex);
    ++s_->seeds;
  }
  vision::TrackerStep track(const vision::TrackerFrame&, const PictureOrientation&) override {
    QMutexLocker lock(&s_->mutex);
    if (s_->failure) return {std::nullopt, s_->failure->description};
    return {vision::TrackedObject{QRectF(0.4, 0.4, 0.2, 0.2), 0.9f}, std::nullopt};
  }
  void confirm() override {}

 private:
  std::shared_ptr<Script> s_;
};

TTSService::Platform gatedSpeech(std::shared_ptr<Script> s, QString folder) {
  TTSService::Platform p;
  p.voices = [] {
    return MediaResult<std::vector<speech::SynthesisVoice>>(std::vector<speech::SynthesisVoice>{
        {QStringLiteral("en-US"), QStringLiteral("en-us"), 1}, {QStringLiteral("zh-CN"), QStringLiteral("cmn"), 1}});
  };
  p.synthesize = [s](const speech::SynthesisRequest& request,
                     const speech::SynthesisSink& sink) -> std::optional<MediaError> {
    s->gate.pass();
    {
      QMutexLocker lock(&s->mutex);
      s->spoken = request;
      if (s->failure) return s->failure;
    }
    std::vector<float> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(double(i) * 0.06));
    sink(tone, 22050);
    sink({}, 22050);
    ++s->synthesized;
    return std::nullopt;
  };
  p.outputFolder = [folder] { return folder; };
  return p;
}

class AnalysisCardsTest : public InspectorPanelTest {
 protected:
  void customize(EngineServices& services) override {
    services.autoCaptions = std::make_shared<AutoCaptionService>(gatedCaptions(script));
    services.motionTracking = std::make_shared<MotionTrackingService>([s = script] { return std::make_unique<GatedTracker>(s); });
  }
  void SetUp() override {
    InspectorPanelTest::SetUp();
    speech = std::make_shared<TTSService>(gatedSpeech(script, workDir.filePath(QStringLiteral("voice"))));
    state->setSpeechService(speech);
    state->setPostingCenter(&center);
    center.addObserver(QString::fromLatin1(Notifications::TriggerAIImage), nullptr,
                       [this](const QVariantMap& info) { posts.append({Notifications::TriggerAIImage, info}); });
    center.addObserver(QString::fromLatin1(Notifications::TriggerAIBatchFromTranscript), nullptr,
                       [this](const QVariantMap& info) { posts.append({Notifications::TriggerAIBatchFromTranscript, info}); });
  }
  void TearDown() override {
    // A run a failed check left waiting goes on to its end before the engine goes.
    script->gate.open(16);
    if (state)
      runUntil([this] { return !state->isTracking() && !state->isGeneratingCaptions() && !state->isGeneratingSpeech(); });
    InspectorPanelTest::TearDown();
  }
  /// Lets the run waiting at the gate go on, and runs the engine until FLAG is down.
  void finishRun(const std::function<bool()>& flag) {
    ASSERT_TRUE(runUntil([this] { return script->gate.arrived.load() > 0; }));
    script->gate.open();
    ASSERT_TRUE(runUntil([&] { return !flag(); }));
    settle();
  }
  /// A 2 s, 64 x 48 video with sound, made once per test.
  QUrl media() {
    if (!haveFfmpeg()) return QUrl::fromLocalFile(QStringLiteral("/missing/clip.mp4"));
    static const char* kArgs[] = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                                  "sine=frequency=300:sample_rate=16000:duration=2", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-shortest"};
    QStringList args;
    for (const char* a : kArgs) args.append(QString::fromLatin1(a));
    return QUrl::fromLocalFile(makeMedia(workDir.filePath(QStringLiteral("clip.mp4")), args));
  }
  EditorTrack text(const QString& words, double start, int64_t lane) {
    EditorTrack t = makeClip(start, 3, lane, QUrl());
    t.assetURL.reset();
    t.textPayload = words;
    return t;
  }
  QList<EditorTrack> textsOn(int64_t lane) const {
    QList<EditorTrack> out;
    for (const EditorTrack& t : engine->tracks())
      if (t.layerIndex == lane && t.textPayload) out.append(t);
    return out;
  }
  /// Keeps a picture of the column as it is now, for people to look at.
  void keepPicture(const QString& name) {
    QDir().mkpath(QStringLiteral(TOVALEN_ANALYSIS_PICTURES));
    panel->grab().save(QStringLiteral(TOVALEN_ANALYSIS_PICTURES "/") + name + QStringLiteral(".png"));
  }
  static QAccessible::State a11y(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state(); }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<TTSService> speech;
  NotificationCenter center;
  QList<std::pair<const char*, QVariantMap>> posts;
};

// --- Object Tracking -----------------------------------------------------------------------------

TEST_F(AnalysisCardsTest, TrackingLengthCaptionAndSliderFollowTheClipUnderThePlayhead) {
  struct Case {
    const char* what;
    QList<std::pair<double, double>> clips;  // start, length
    double playhead;
    const char* caption;
    double length;  // set when the card comes on screen
    float sliderEnd;
  };
  const Case cases[] = {
      {"2 s into a 12 s clip", {{0, 12}}, 2, "Max available: 10.00s", 10, 10},
      {"at a clip's end the next one counts", {{0, 4}, {4, 6}}, 4, "Max available: 6.00s", 6, 6},
      {"at the last clip's end there is none", {{0, 4}}, 4, "Max available: 5.00s", 5, 5},
      {"100 s left: the minute the slider shows", {{0, 120}}, 20, "Max available: 100.00s", 60, 60},
      {"0.05 s left", {{0, 3}}, 2.95, "Max available: 0.10s", 0.1, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine->setIsTrackingModeActive(false);
    QList<EditorTrack> clips;
    for (const auto& [start, length] : c.clips) clips.append(makeClip(start, length, 0, QUrl::fromLocalFile(QStringLiteral("/m/a.mp4"))));
    engine->setTracks(clips);
    engine->updateMasterDuration();
    engine->setCurrentTime(MediaTime::fromSeconds(c.playhead, 600));
    engine->setTrackingDuration(5);
    engine->setIsTrackingModeActive(true);
    ASSERT_TRUE(settle());
    auto* card = content<ObjectTrackingCard>(Key::objectTracking);
    EXPECT_EQ(card->availableCaption()->text(), QString::fromUtf8(c.caption));
    EXPECT_NEAR(engine->trackingDuration(), c.length, 1e-9);
    EXPECT_FLOAT_EQ(card->durationSlider()->slider()->lower(), 0.1f);
    EXPECT_FLOAT_EQ(card->durationSlider()->slider()->upper(), c.sliderEnd);
    EXPECT_FLOAT_EQ(card->durationSlider()->value(), float(c.length));
  }
  keepPicture(QStringLiteral("object-tracking"));
  // The caption follows the playhead; the chosen length stays.
  auto* card = content<ObjectTrackingCard>(Key::objectTracking);
  engine->setCurrentTime(MediaTime::fromSeconds(1, 600));
  EXPECT_EQ(card->availableCaption()->text(), QStringLiteral("Max available: 2.00s"));
  EXPECT_NEAR(engine->trackingDuration(), 0.1, 1e-9);
  EXPECT_EQ(card->instructions()->text(), QStringLiteral("1. Drag the yellow box over the object.\n"
                                                         "2. Shrink it to fit tightly.\n3. Click below to begin."));
}

TEST_F(AnalysisCardsTest, TrackingFailureKeepsTheModeAndSuccessIsOneStepBackToTheClipsCards) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  // The failure: a file the tracker cannot follow anything in (sound alone).
  const QString sound = makeMedia(workDir.filePath(QStringLiteral("sound.m4a")),
                                  {"-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-c:a", "aac"});
  EditorTrack deaf = makeClip(0, 2, 0, QUrl::fromLocalFile(sound));
  EditorTrack clip = makeClip(0, 2, 0, media());
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failure" : "success");
    show({fails ? deaf : clip}, (fails ? deaf : clip).id());
    engine->setIsTrackingModeActive(true);
    ASSERT_TRUE(settle());
    auto* card = content<ObjectTrackingCard>(Key::objectTracking);
    EXPECT_NEAR(engine->trackingDuration(), 2, 1e-9);
    const int before = steps();
    // The press alone, with no turn of the event loop after it: the run's end is delivered by the
    // loop, so a run that fails at once (the sound file) cannot end before the busy state is read.
    QTest::mouseClick(card->trackButton(), Qt::LeftButton);
    EXPECT_TRUE(state->isTracking());
    EXPECT_TRUE(card->trackButton()->isBusy());
    EXPECT_FALSE(card->trackButton()->isEnabled());
    EXPECT_TRUE(a11y(card->trackButton()).busy);
    EXPECT_TRUE(a11y(card->trackButton()).disabled);
    if (!fails) keepPicture(QStringLiteral("object-tracking-busy"));
    // A second press while it runs starts nothing.
    state->startMotionTracking();
    if (fails) {
      ASSERT_TRUE(runUntil([this] { return !state->isTracking(); }));
      settle();
      EXPECT_TRUE(engine->isTrackingModeActive());
      EXPECT_FALSE(card->trackButton()->isBusy());
      EXPECT_TRUE(card->trackButton()->isEnabled());
      EXPECT_FALSE(a11y(card->trackButton()).busy);
      EXPECT_EQ(steps(), before);
      EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ Tracking failed: ")).size(), 1);
    } else {
      finishRun([this] { return state->isTracking(); });
      EXPECT_EQ(script->seeds, 1);
      EXPECT_FALSE(engine->isTrackingModeActive());
      EXPECT_EQ(steps(), before + 1);
      EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("AI Motion Track"));
      // The column shows the selected clip's cards again (the first tracking block).
      EXPECT_EQ(panel->plan().branch, InspectorPlan::Branch::cards);
      EXPECT_EQ(panel->card(Key::objectTracking), nullptr);
    }
  }
}

// --- Auto-Captions -------------------------------------------------------------------------------

TEST_F(AnalysisCardsTest, CaptionsHandTheLanguageOnAndHoldTheFlagAcrossASelectionChange) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  EditorTrack first = makeClip(0, 2, 0, media());
  EditorTrack second = makeClip(2, 2, 0, *first.assetURL);
  show({first, second}, first.id());
  auto* card = content<AutoCaptionsCard>(Key::autoCaptions);
  EXPECT_EQ(card->languagePicker()->count(), 4);
  EXPECT_EQ(card->languagePicker()->currentData().toString(), QStringLiteral("en-US"));

  // Mandarin is handed on as chosen; with no model for it the run fails, adds nothing and the
  // button comes back. The language stays chosen.
  card->languagePicker()->setCurrentIndex(2);
  emit card->languagePicker()->activated(2);
  EXPECT_EQ(state->captionLanguage(), QStringLiteral("zh-CN"));
  const qsizetype tracksBefore = engine->tracks().size();
  click(card->generateButton());
  EXPECT_TRUE(card->generateButton()->isBusy());
  finishRun([this] { return state->isGeneratingCaptions(); });
  EXPECT_EQ(script->locales, QStringList{QStringLiteral("zh-CN")});
  keepPicture(QStringLiteral("video-clip"));
  EXPECT_EQ(engine->tracks().size(), tracksBefore);
  card = content<AutoCaptionsCard>(Key::autoCaptions);
  EXPECT_FALSE(card->generateButton()->isBusy());
  EXPECT_EQ(card->languagePicker()->currentData().toString(), QStringLiteral("zh-CN"));

  // US English: while the run waits another clip is selected; its card is busy too, and the
  // captions come from the clip of the press, on one new lane.
  state->setCaptionLanguage(QStringLiteral("en-US"));
  script->gate.arrived = 0;
  click(card->generateButton());
  engine->setSelection(second.id(), {second.id()});
  ASSERT_TRUE(runUntil([this] { return script->gate.arrived.load() > 0; }));
  auto* other = content<AutoCaptionsCard>(Key::autoCaptions);
  EXPECT_TRUE(other->generateButton()->isBusy());
  EXPECT_FALSE(other->generateButton()->isEnabled());
  finishRun([this] { return state->isGeneratingCaptions(); });
  EXPECT_EQ(script->locales.last(), QStringLiteral("en-US"));
  const QList<EditorTrack> captions = textsOn(1);
  ASSERT_EQ(captions.size(), 1);
  EXPECT_EQ(*captions[0].textPayload, QStringLiteral("hello world"));
  EXPECT_NEAR(captions[0].startTimeInTimeline.seconds(), 0.5, 1e-3);  // on the first clip
  EXPECT_FALSE(content<AutoCaptionsCard>(Key::autoCaptions)->generateButton()->isBusy());
}

// The languages as this platform offers them: with its own reasons for the ones without a model.
class CaptionLanguagesTest : public AnalysisCardsTest {
 protected:
  void customize(EngineServices& services) override {
    AnalysisCardsTest::customize(services);
    AutoCaptionService::Platform platform = gatedCaptions(script);
    platform.unavailableReason = speech::pocketSphinxUnavailableReason;
    services.autoCaptions = std::make_shared<AutoCaptionService>(platform);
  }
};

TEST_F(CaptionLanguagesTest, LanguagesWithoutAModelAreUnavailableWithTheirReasonAndEnglishUKCaptions) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  EditorTrack clip = makeClip(0, 2, 0, media());
  show({clip}, clip.id());
  auto* card = content<AutoCaptionsCard>(Key::autoCaptions);
  QComboBox* picker = card->languagePicker();
  auto* model = qobject_cast<QStandardItemModel*>(picker->model());
  ASSERT_NE(model, nullptr);
  const QString noModel = QStringLiteral("No speech model packaged");
  const struct {
    const char* shown;
    bool available;
  } rows[] = {{"English (US)", true}, {"English (UK)", true}, {"Mandarin", false}, {"Spanish", false}};
  ASSERT_EQ(picker->count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].shown);
    EXPECT_EQ(picker->itemText(i), QString::fromUtf8(rows[i].shown));
    EXPECT_EQ(bool(model->item(i)->flags() & Qt::ItemIsEnabled), rows[i].available);
    const QString reason = rows[i].available ? QString() : noModel;
    EXPECT_EQ(model->item(i)->toolTip(), reason);
    EXPECT_EQ(model->item(i)->data(Qt::AccessibleDescriptionRole).toString(), reason);
  }
  // The keyboard passes over them as a click cannot choose them.
  picker->setCurrentIndex(1);
  QTest::keyClick(picker, Qt::Key_Down);
  EXPECT_EQ(picker->currentIndex(), 1);
  // The open list, for people to look at: the reasons fit beside the names, drawn without a
  // complaint from Qt about their size.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (m.contains(QLatin1String("QFont"))) warnings.append(m);
  });
  picker->showPopup();
  QWidget* popup = picker->view()->window();
  ASSERT_TRUE(popup->isVisible());
  EXPECT_GE(popup->width(), picker->view()->sizeHintForColumn(0));
  QDir().mkpath(QStringLiteral(TOVALEN_ANALYSIS_PICTURES));
  popup->grab().save(QStringLiteral(TOVALEN_ANALYSIS_PICTURES "/caption-languages.png"));
  qInstallMessageHandler(before);
  EXPECT_EQ(warnings, QStringList{});
  // Assistive technology reads the open list as it can be used: an unavailable row is not
  // enabled and not selectable, and its description says why.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(picker->view());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  ASSERT_EQ(list->childCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].shown);
    QAccessibleInterface* row = list->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, list->child(i));  // one interface per row, as the bus keeps its path
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), QString::fromUtf8(rows[i].shown));
    EXPECT_EQ(row->text(QAccessible::Description), rows[i].available ? QString() : noModel);
    EXPECT_EQ(row->state().disabled, !rows[i].available);
    EXPECT_EQ(row->state().selectable, rows[i].available);
    EXPECT_EQ(row->state().focusable, rows[i].available);
    EXPECT_FALSE(row->state().invisible);
    EXPECT_EQ(list->indexOfChild(row), i);
    EXPECT_EQ(row->parent(), list);
  }
  // Moving through the open list is still announced: the view's focus and selection events name
  // a row by its index, which the list's interface turns into the row reached, passing over the
  // unavailable ones.
  picker->view()->setFocus();
  QTest::keyClick(picker->view(), Qt::Key_Up);
  QTest::keyClick(picker->view(), Qt::Key_Down);
  QTest::keyClick(picker->view(), Qt::Key_Down);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(picker->view()->currentIndex().row(), 1);
  for (const QAccessible::Event type : {QAccessible::Focus, QAccessible::SelectionAdd}) {
    QAccessibleEvent event(picker->view(), type);
    event.setChild(1);
    EXPECT_EQ(event.accessibleInterface(), list->child(1));
  }
  EXPECT_EQ(list->focusChild(), list->child(1));
  EXPECT_TRUE(list->child(1)->state().focused);
  EXPECT_TRUE(list->child(1)->state().selected);
  EXPECT_FALSE(list->child(2)->state().focused);
  picker->hidePopup();

  // English (UK) is recognized with the US English model.
  emit picker->activated(1);
  EXPECT_EQ(state->captionLanguage(), QStringLiteral("en-GB"));
  ASSERT_TRUE(card->generateButton()->isEnabled());
  click(card->generateButton());
  finishRun([this] { return state->isGeneratingCaptions(); });
  EXPECT_EQ(script->locales, QStringList{QStringLiteral("en-GB")});
  EXPECT_EQ(textsOn(1).size(), 1);

  // A language without a model set from elsewhere (the driver): the button stays off, saying why.
  state->setCaptionLanguage(QStringLiteral("es-ES"));
  card = content<AutoCaptionsCard>(Key::autoCaptions);
  EXPECT_FALSE(card->generateButton()->isEnabled());
  EXPECT_EQ(card->generateButton()->toolTip(), noModel);
  state->setCaptionLanguage(QStringLiteral("en-US"));
  EXPECT_TRUE(card->generateButton()->isEnabled());
}

TEST_F(AnalysisCardsTest, CaptionsOfAClipWithoutMediaOrGoneRestoreTheButton) {
  EditorTrack effect = makeClip(0, 2, 0, QUrl());
  effect.assetURL.reset();
  effect.effectPayload = EffectPayload{};
  show({effect}, effect.id());
  auto* card = content<AutoCaptionsCard>(Key::autoCaptions);
  click(card->generateButton());
  EXPECT_FALSE(state->isGeneratingCaptions());
  EXPECT_EQ(engine->tracks().size(), 1);
  bool done = false;
  state->generateCaptions(QUuid::createUuid(), [&done] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(state->isGeneratingCaptions());
  EXPECT_TRUE(script->locales.isEmpty());
}

// --- AI Voice Generator and AI Image --------------------------------------------------------------

TEST_F(AnalysisCardsTest, VoiceIsSpokenWithTheSettingsOfThePressAndPlacedAtTheTextsStart) {
  EditorTrack title = text(QStringLiteral("Welcome aboard"), 12, 0);
  EditorTrack other = text(QStringLiteral("Second"), 1, 1);
  EditorTrack empty = text(QString(), 2, 2);
  show({title, other, empty}, title.id());
  auto* card = content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator);
  EXPECT_EQ(card->languagePicker()->count(), 2);
  EXPECT_FLOAT_EQ(card->speedSlider()->value(), 0.5f);
  EXPECT_FLOAT_EQ(card->pitchSlider()->value(), 1.0f);
  EXPECT_TRUE(card->generateButton()->isEnabled());
  keepPicture(QStringLiteral("text-clip"));

  click(card->generateButton());
  EXPECT_TRUE(state->isGeneratingSpeech());
  // The clip is moved and retitled while the voice is made: neither reaches the voice.
  engine->editTracks([&title](QList<EditorTrack>& tracks) {
    for (EditorTrack& t : tracks) {
      if (t.id() != title.id()) continue;
      t.textPayload = QStringLiteral("Changed");
      t.startTimeInTimeline = MediaTime::fromSeconds(20, 600);
    }
  });
  // Another text clip's card is disabled too, and the AI image request goes out meanwhile.
  engine->setSelection(other.id(), {other.id()});
  ASSERT_TRUE(settle());
  EXPECT_FALSE(content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator)->generateButton()->isEnabled());
  EXPECT_TRUE(content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator)->generateButton()->isBusy());
  state->requestAIImage();
  ASSERT_EQ(posts.size(), 1);
  EXPECT_STREQ(posts[0].first, Notifications::TriggerAIImage);
  EXPECT_TRUE(posts[0].second.isEmpty());

  finishRun([this] { return state->isGeneratingSpeech(); });
  ASSERT_TRUE(script->spoken);
  EXPECT_EQ(script->spoken->text, QStringLiteral("Welcome aboard"));
  EXPECT_FLOAT_EQ(script->spoken->rate, 0.5f);
  EXPECT_FLOAT_EQ(script->spoken->pitch, 1.0f);
  EXPECT_EQ(script->spoken->languageCode, QStringLiteral("en-US"));
  QList<EditorTrack> audio;
  for (const EditorTrack& t : engine->tracks())
    if (t.assetURL) audio.append(t);
  ASSERT_EQ(audio.size(), 1);
  EXPECT_TRUE(audio[0].isAudioOnly);
  EXPECT_NEAR(audio[0].startTimeInTimeline.seconds(), 12, 1e-6);
  EXPECT_EQ(audio[0].layerIndex, 3);  // a new lane above the three
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Import Media"));
  EXPECT_EQ(engine->selectedTrackID(), audio[0].id());
  engine->setSelection(title.id(), {title.id()});
  ASSERT_TRUE(settle());
  EXPECT_TRUE(content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator)->generateButton()->isEnabled());

  // Mandarin at other settings is handed on as chosen; a failure adds nothing.
  state->setTtsLanguage(QStringLiteral("zh-CN"));
  state->setTtsRate(0.3f);
  state->setTtsPitch(1.7f);
  script->failure = MediaError::make(QStringLiteral("eSpeak"), 2, QStringLiteral("no voice"));
  script->gate.arrived = 0;
  const qsizetype before = engine->tracks().size();
  const int undoBefore = steps();
  click(content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator)->generateButton());
  finishRun([this] { return state->isGeneratingSpeech(); });
  EXPECT_EQ(script->spoken->languageCode, QStringLiteral("zh-CN"));
  EXPECT_FLOAT_EQ(script->spoken->rate, 0.3f);
  EXPECT_FLOAT_EQ(script->spoken->pitch, 1.7f);
  EXPECT_EQ(engine->tracks().size(), before);
  EXPECT_EQ(steps(), undoBefore);
  EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ TTS Error: ")), QStringList{QStringLiteral("⚠️ TTS Error: no voice")});
  EXPECT_TRUE(content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator)->generateButton()->isEnabled());

  // An empty text starts nothing.
  engine->setSelection(empty.id(), {empty.id()});
  ASSERT_TRUE(settle());
  EXPECT_FALSE(content<AIVoiceGeneratorCard>(Key::aiVoiceGenerator)->generateButton()->isEnabled());
  state->generateVoice(track(empty.id()));
  EXPECT_FALSE(state->isGeneratingSpeech());
}

TEST_F(AnalysisCardsTest, AIImageRequestsPostTheirNotificationsOnceTheSheetsArePresented) {
  EditorTrack title = text(QStringLiteral("Once upon a time"), 0, 2);
  EditorTrack empty = text(QString(), 4, 2);
  show({title, empty}, title.id());
  auto* card = content<AIImageCard>(Key::aiImage);
  EXPECT_FALSE(card->imageButton()->isEnabled());
  EXPECT_FALSE(card->storyButton()->isEnabled());
  // Each button follows the presentation of its own sheet.
  state->setAIImageSheetPresented(true);
  EXPECT_TRUE(card->imageButton()->isEnabled());
  EXPECT_FALSE(card->storyButton()->isEnabled());
  state->setAIImageSheetPresented(false);
  state->setAIStorySheetPresented(true);
  EXPECT_FALSE(card->imageButton()->isEnabled());
  EXPECT_TRUE(card->storyButton()->isEnabled());
  state->setAIImageSheetPresented(true);
  EXPECT_TRUE(card->imageButton()->isEnabled());
  ASSERT_TRUE(card->storyButton()->isEnabled());
  // Pressed through assistive technology, as a screen reader does.
  for (BusyButton* b : {card->imageButton(), card->storyButton()}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), b->accessibleName());
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  }
  ASSERT_EQ(posts.size(), 2);
  EXPECT_STREQ(posts[0].first, Notifications::TriggerAIImage);
  EXPECT_STREQ(posts[1].first, Notifications::TriggerAIBatchFromTranscript);
  const QVariant lane = posts[1].second.value(QStringLiteral("layerIndex"));
  EXPECT_EQ(lane.typeId(), QMetaType::Int);
  EXPECT_EQ(lane.toInt(), 2);

  engine->setSelection(empty.id(), {empty.id()});
  ASSERT_TRUE(settle());
  card = content<AIImageCard>(Key::aiImage);
  EXPECT_TRUE(card->imageButton()->isEnabled());
  EXPECT_FALSE(card->storyButton()->isEnabled());
  state->requestAIStoryImages(track(empty.id()));
  EXPECT_EQ(posts.size(), 2);
}

// A run whose window goes before it ends touches nothing of it.
TEST_F(AnalysisCardsTest, AResultAfterTheWindowIsGoneTouchesNothing) {
  EditorTrack title = text(QStringLiteral("Late"), 0, 0);
  show({title}, title.id());
  bool done = false;
  state->generateVoice(track(title.id()), [&done] { done = true; });
  ASSERT_TRUE(runUntil([this] { return script->gate.arrived.load() > 0; }));
  panel.reset();
  state.reset();
  script->gate.open();
  // The synthesis finishes on its worker; its answer finds no window.
  QTRY_VERIFY_WITH_TIMEOUT(script->synthesized.load() == 1, 60000);
  for (int i = 0; i < 20; ++i) drainEvents();
  EXPECT_FALSE(done);
  EXPECT_EQ(engine->tracks().size(), 1);
}

}  // namespace
}  // namespace tovalen::test
