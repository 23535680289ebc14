// The image-generator window offscreen: its first look, which actions each generator state
// offers, the status view per state, the sliders' grids and texts, the seed field's reading, the
// failures of a load and of a generation without a model, saves on the Desktop that never
// overwrite a file, and what assistive technology finds.
#include "ui/image_sheet/image_generator_test_view.h"

#include "image_generator_support.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tovalen {
namespace image_generator_test_view_test {

using Model = ImageGeneratorTestModel;
using State = Model::State;
using Kind = State::Kind;

// Gives each test its own temporary folder, local hub and window, so files, settings and names on
// the Desktop start fresh. Tests drive the widgets through child() and button(), then compare
// labels with the model. The pipeline loader always fails here, so no test of this fixture reaches
// a loaded model; what a loaded one changes is checked through Model::controlsFor instead.
class ImageGeneratorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // The window looks at the model's repository when it opens: on the local hub, which serves
    // one of the layout the loader reads.
    test::serveSd21(stub);
    // Has to be set before open(): the window starts its look at the repository on opening, and
    // would otherwise ask whatever host the settings named at that time.
    QSettings().setValue("hosts/modelHub", stub.url().toString());
    open();
  }
  void TearDown() override {
    // The window goes first, while the stub and the host setting it works with are still there.
    // The key is then removed because QSettings outlives the test and would hand this stub's
    // address to the next one.
    view.reset();
    QSettings().remove("hosts/modelHub");
  }

  // Builds the window from the fixture's present state. A test that needs another answer from the
  // hub resets the view, changes the stub and calls this again; without that reset the old window
  // would live until the new one had been built, since the assignment comes last.
  void open() {
    Model::Services s;
    s.generator.modelsFolder = root.path() + "/SDModels";
    s.generator.cacheFolder = root.path() + "/cache";
    s.generator.randomSeed = [] { return 77u; };
    // Takes the place of reading networks from disk: a null pipeline is the failure and *error its
    // reason. The text is read when a load runs, not when the window is built.
    s.generator.loadPipeline = [this](const QString&, bool, QString* error) -> std::unique_ptr<ml::DiffusionPipeline> {
      *error = loadFailure;
      return nullptr;
    };
    s.desktopFolder = root.path() + "/Desktop";
    // Captures the fixture rather than a number, so a test moves the clock by changing the member,
    // with the window already open.
    s.secondsNow = [this] { return seconds; };
    view = std::make_unique<ImageGeneratorTestView>(s);
    view->resize(ImageGeneratorTestView::kSize);
  }

  // Finds the first widget of type T with exactly this accessible name, or null. Hidden widgets
  // are found as well, so finding one says nothing about whether it is on view; shown() answers
  // that.
  template <typename T>
  T* child(const QString& accessibleName) {
    for (T* w : view->findChildren<T*>())
      if (w->accessibleName() == accessibleName) return w;
    return nullptr;
  }
  QPushButton* button(const QString& text) {
    for (QPushButton* b : view->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  QLabel* labelWithText(const QString& text) {
    for (QLabel* l : view->findChildren<QLabel*>())
      if (l->text() == text) return l;
    return nullptr;
  }
  // Most tests never show the window, and isVisible() would then be false for all its children.
  // isVisibleTo() asks whether the widget would appear if the window did. A null widget counts as
  // not shown, so labelWithText() can be passed straight in.
  bool shown(QWidget* w) { return w && w->isVisibleTo(view.get()); }
  // Waits until the look at the selected variant's repository has ended.
  bool repositoryLooked() {
    // Any kind but checking ends the wait, a failed look included, so callers still have to test
    // what the look found. The selected variant is read anew on each poll.
    return test::waitUntil([&] {
      const auto kind = view->model().generator().repositoryStatus(view->model().generator().selectedModel()).kind;
      return kind != Model::Service::RepositoryStatus::Kind::checking;
    });
  }

  QTemporaryDir root;
  test::HttpStub stub;
  // The reason the loader reports; the failed-load test looks for it inside the status line.
  QString loadFailure = "The model's networks could not be read.";
  // The clock of the saves, in whole seconds. It becomes the number in the file name: 1765000000
  // gives tovalen_ai_1765000000.png.
  int64_t seconds = 1'765'000'000;
  // Declared last so that it is destroyed first: its services hold lambdas that read loadFailure
  // and seconds through the fixture.
  std::unique_ptr<ImageGeneratorTestView> view;
};

TEST_F(ImageGeneratorViewTest, OpensWithTheDefaultsAndNothingDownloaded) {
  Model& m = view->model();
  EXPECT_EQ(m.prompt, Model::kDefaultPrompt);
  EXPECT_EQ(child<QPlainTextEdit>("Prompt")->toPlainText(), Model::kDefaultPrompt);
  EXPECT_EQ(child<QPlainTextEdit>("Negative prompt")->toPlainText(),
            "blurry, low quality, distorted, deformed, ugly, text, watermark");
  QComboBox* picker = child<QComboBox>("Model");
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(0), QString::fromUtf8("SD 2.1 Base (512×512, ~2.5 GB)"));
  EXPECT_EQ(picker->itemText(1), QString::fromUtf8("SDXL Base (1024×1024, ~5 GB)"));
  EXPECT_EQ(picker->currentIndex(), 0);
  EXPECT_EQ(child<QLineEdit>("Seed")->text(), "0");
  EXPECT_EQ(child<QLineEdit>("Seed")->placeholderText(), "0 = random");
  EXPECT_TRUE(shown(labelWithText("20")));
  EXPECT_TRUE(shown(labelWithText("7.5")));
  EXPECT_TRUE(shown(labelWithText("Not downloaded")));
  // The repository is looked at first; then the download is offered, with nothing to say.
  EXPECT_FALSE(button("Download Model")->isEnabled());
  EXPECT_TRUE(shown(labelWithText(QString::fromUtf8("Checking the model repository…"))));
  // The checks above must come before this wait, as they describe the window while the look is
  // still under way.
  ASSERT_TRUE(repositoryLooked());
  EXPECT_TRUE(button("Download Model")->isEnabled());
  EXPECT_FALSE(shown(view->downloadNoteLabel()));
  EXPECT_FALSE(button("Load Model")->isEnabled());
  EXPECT_FALSE(button("Unload")->isEnabled());
  EXPECT_FALSE(button("Generate")->isEnabled());
  EXPECT_FALSE(shown(button("Cancel")));
  EXPECT_FALSE(shown(child<QProgressBar>("Download progress")));
  EXPECT_TRUE(shown(labelWithText("Generated image will appear here")));
  EXPECT_FALSE(shown(child<GeneratedImageView>("Generated image")));
  EXPECT_FALSE(m.saveMessage());
  EXPECT_EQ(view->minimumSize(), QSize(780, 500));
}

// The rules behind the table: downloading, loading and generating are busy, and busy leaves only
// Unload and Cancel. Otherwise Download needs an absent model, Load a downloaded one, and Generate
// a downloaded one plus a prompt. Generate does not ask for a loaded model. Unload is offered when
// a model is loaded or the state is anything but idle, so it is there after an error with nothing
// loaded.
TEST(ImageGeneratorControls, EachStateOffersItsActions) {
  const State downloading = State::downloadingModel(0.4), generating = State::generating(3, 20);
  const struct {
    const char* name;
    State state;
    bool downloaded, loaded, promptEmpty;
    Model::Controls expected;  // download, load, unload, generate, cancel shown
  } cases[] = {
      {"idle, absent", State::idle(), false, false, false, {true, false, false, false, false}},
      {"idle, downloaded", State::idle(), true, false, false, {false, true, false, true, false}},
      {"idle, loaded", State::idle(), true, true, false, {false, true, true, true, false}},
      {"empty prompt", State::idle(), true, true, true, {false, true, true, false, false}},
      {"downloading", downloading, false, false, false, {false, false, true, false, true}},
      {"loading", State::loadingModel(), true, false, false, {false, false, true, false, true}},
      {"generating", generating, true, true, false, {false, false, true, false, true}},
      {"finished", State::finished(), true, true, false, {false, true, true, true, false}},
      {"error, nothing loaded", State::error("x"), true, false, false, {false, true, true, true, false}},
      {"error, absent", State::error("x"), false, false, false, {true, false, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Model::Controls got = Model::controlsFor(c.state, c.downloaded, c.loaded, c.promptEmpty);
    EXPECT_EQ(got.download, c.expected.download);
    EXPECT_EQ(got.load, c.expected.load);
    EXPECT_EQ(got.unload, c.expected.unload);
    EXPECT_EQ(got.generate, c.expected.generate);
    EXPECT_EQ(got.cancelShown, c.expected.cancelShown);
  }
}

// Percentages are cut, not rounded: 0.429 reads 42% and 0.999 reads 99%, so 100% cannot appear
// before the download is complete.
TEST(ImageGeneratorControls, StatusViewAndModelRowPerState) {
  using Tint = Model::Tint;
  const struct {
    State state;
    QString text;
    QString symbol;
    Tint tint;
    // Whether the line carries a step count for a bar. Only generating does; the fraction of a
    // download belongs to the model row, checked further down.
    bool stepBar;
  } cases[] = {
      {State::idle(), "", "", Tint::Default, false},
      {State::downloadingModel(0.429), QString::fromUtf8("Downloading model… 42%"), "arrow.down.circle", Tint::Default, false},
      {State::loadingModel(), QString::fromUtf8("Loading model into memory…"), "cpu", Tint::Default, false},
      {State::generating(3, 20), QString::fromUtf8("Generating… step 3/20"), "sparkles", Tint::Default, true},
      {State::finished(), "Done! Right-click image to save.", "checkmark.circle", Tint::Green, false},
      {State::error("Model not downloaded yet."), "Model not downloaded yet.", "exclamationmark.triangle", Tint::Red, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.caseName().toStdString());
    const Model::StatusLine line = Model::statusLineFor(c.state);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.symbol, c.symbol);
    EXPECT_EQ(line.tint, c.tint);
    EXPECT_EQ(line.progress.has_value(), c.stepBar);
  }
  // The pair is the current step, then the total.
  EXPECT_EQ(Model::statusLineFor(State::generating(3, 20)).progress, std::make_pair(3, 20));

  // The text follows the downloaded flag and the progress follows the state, so a model on its way
  // still reads "Not downloaded" beside its bar.
  const Model::ModelStatus absent = Model::modelStatusFor(State::downloadingModel(0.999), false);
  EXPECT_EQ(absent.text, "Not downloaded");
  EXPECT_EQ(absent.symbol, "arrow.down.circle");
  EXPECT_EQ(absent.tint, Tint::Orange);
  // The bar gets the exact fraction; only the text beside it is cut to a whole percent.
  EXPECT_EQ(absent.progress, 0.999);
  EXPECT_EQ(absent.percentText, "99%");
  const Model::ModelStatus present = Model::modelStatusFor(State::finished(), true);
  EXPECT_EQ(present.text, "Downloaded");
  EXPECT_EQ(present.symbol, "checkmark.circle.fill");
  EXPECT_EQ(present.tint, Tint::Green);
  EXPECT_FALSE(present.progress);
}

// A seed is an optional single sign and ASCII decimal digits, with nothing around them. Everything
// else gives 0, which the field's placeholder calls random. Negative numbers give 0 instead of
// wrapping to a large unsigned one. The largest seed is 4294967295; one more gives 0 and is not
// held at the maximum. Leading zeros do not mean octal: "007" is 7.
TEST(ImageGeneratorControls, SeedTextsAndTheSeedsTheyGive) {
  const struct {
    const char* text;
    uint32_t seed;
  } cases[] = {{"", 0},     {"abc", 0},         {"+42", 42},         {"-0", 0},        {"-000", 0},
               {"-1", 0},   {"-5", 0},          {" 7", 0},           {"7 ", 0},        {"+", 0},
               {"-", 0},    {"++1", 0},         {"1.5", 0},          {"0x10", 0},      {"007", 7},
               {"123", 123}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"99999999999999999999999", 0},
               {"\xd9\xa3", 0}};  // an Arabic-Indic digit is not a decimal digit here
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Model::parseSeed(QString::fromUtf8(c.text)), c.seed);
  }
}

TEST_F(ImageGeneratorViewTest, SlidersMoveOnTheirGridsAndShowTheirValues) {
  QSlider* steps = child<QSlider>("Steps");
  QSlider* guidance = child<QSlider>("Guidance");
  ASSERT_NE(steps, nullptr);
  ASSERT_NE(guidance, nullptr);
  EXPECT_EQ(steps->minimum(), 5);
  EXPECT_EQ(steps->maximum(), 50);
  EXPECT_EQ(steps->value(), 20);
  // QSlider clamps to its minimum, so 4 becomes 5. The value still changes, from 20, and the model
  // and the label follow.
  steps->setValue(4);  // below the grid
  EXPECT_EQ(view->model().stepCount, 5);
  EXPECT_TRUE(shown(labelWithText("5")));
  steps->setValue(50);
  EXPECT_EQ(view->model().generationConfig().stepCount, 50);
  EXPECT_TRUE(shown(labelWithText("50")));

  const struct {
    int position;
    double value;
    const char* text;
  } grid[] = {{guidance->minimum(), 1.0, "1.0"}, {3, 1.5, "1.5"}, {15, 7.5, "7.5"}, {guidance->maximum(), 20.0, "20.0"}};
  for (const auto& g : grid) {
    SCOPED_TRACE(g.text);
    guidance->setValue(g.position);
    EXPECT_EQ(view->model().guidanceScale, g.value);
    // Halves are exact in both float and double, so plain equality holds without a tolerance.
    EXPECT_EQ(view->model().generationConfig().guidanceScale, float(g.value));
    EXPECT_TRUE(shown(labelWithText(g.text)));
  }
  // A fractional step count is cut, not rounded: 20.9 reads "20".
  EXPECT_EQ(Model::stepsText(20.9), "20");
  EXPECT_EQ(Model::guidanceText(7.5), "7.5");
}

TEST_F(ImageGeneratorViewTest, GenerateFollowsThePromptAndTheDownloadedModel) {
  test::makeDownloadedModel(view->model().generator().variantFolder(Model::Service::ModelVariant::sd21Base));
  // The files were put in the folder behind the window's back, so it has to be told to look again.
  view->refresh();
  EXPECT_TRUE(shown(labelWithText("Downloaded")));
  EXPECT_TRUE(button("Generate")->isEnabled());
  EXPECT_TRUE(button("Load Model")->isEnabled());
  EXPECT_FALSE(button("Download Model")->isEnabled());
  auto* prompt = child<QPlainTextEdit>("Prompt");
  prompt->setPlainText("");
  EXPECT_FALSE(button("Generate")->isEnabled());
  // Only an empty prompt disables Generate. Spaces count as text, and the config below receives
  // them untrimmed.
  prompt->setPlainText("   ");
  EXPECT_TRUE(button("Generate")->isEnabled());

  // The other variant is absent: its row and buttons say so.
  QComboBox* picker = child<QComboBox>("Model");
  // Choosing an entry switches the generator's variant and starts a look at that variant's
  // repository, which is why the download button is checked only after another wait.
  picker->setCurrentIndex(1);
  EXPECT_EQ(view->model().generator().selectedModel(), Model::Service::ModelVariant::sdxlBase);
  EXPECT_TRUE(shown(labelWithText("Not downloaded")));
  EXPECT_FALSE(button("Generate")->isEnabled());
  ASSERT_TRUE(repositoryLooked());
  EXPECT_TRUE(button("Download Model")->isEnabled());
  picker->setCurrentIndex(0);

  // Generate with nothing loaded: the generator's error, in the status view.
  child<QLineEdit>("Seed")->setText("+42");
  EXPECT_EQ(view->model().generationConfig().seed, 42u);
  EXPECT_EQ(view->model().generationConfig().prompt, "   ");
  // The model is downloaded but not loaded. This window does not load it on its own: the error is
  // the generator's own and not loadFailure, so the loader was not the one to fail.
  button("Generate")->click();
  ASSERT_TRUE(test::waitUntil([&] { return view->model().generator().state().kind == Kind::error; }));
  EXPECT_TRUE(shown(labelWithText("Pipeline not loaded. Download and load a model first.")));
  EXPECT_TRUE(button("Generate")->isEnabled());  // an error is not busy
}

TEST_F(ImageGeneratorViewTest, AFailedLoadShowsItsReasonInRed) {
  test::makeDownloadedModel(view->model().generator().variantFolder(Model::Service::ModelVariant::sd21Base));
  view->refresh();
  button("Load Model")->click();
  ASSERT_TRUE(test::waitUntil([&] { return view->model().generator().state().kind == Kind::error; }));
  const Model::StatusLine line = view->model().statusLine();
  // Contains rather than equals, since the status may put words of its own around the loader's
  // reason.
  EXPECT_TRUE(line.text.contains(loadFailure)) << line.text.toStdString();
  EXPECT_EQ(line.tint, Model::Tint::Red);
  EXPECT_TRUE(shown(labelWithText(line.text)));
  EXPECT_TRUE(button("Load Model")->isEnabled());
  EXPECT_TRUE(button("Unload")->isEnabled());
  // With nothing loaded, Unload still has work to do: it clears the error and returns the
  // generator to idle.
  button("Unload")->click();
  EXPECT_EQ(view->model().generator().state(), State::idle());
  EXPECT_FALSE(shown(labelWithText(line.text)));
}

// RGB32 on purpose: QImage equality also compares the format, and readPng() converts to the same
// one.
QImage testImage(QColor colour) {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// PNG is lossless, so after the conversion a saved picture equals its source pixel for pixel. An
// unreadable file gives a null image, which equals none of the test pictures.
QImage readPng(const QString& path) {
  QImage image(path, "PNG");
  return image.convertToFormat(QImage::Format_RGB32);
}

TEST_F(ImageGeneratorViewTest, SavesInOneSecondNeverOverwriteEachOther) {
  Model& m = view->model();
  const QString desktop = root.path() + "/Desktop";
  // A file of that second already there (from another program) is left alone.
  test::writeFile(desktop + "/tovalen_ai_1765000000.png", "not ours");
  // Both saves are asked for before either has reported. The plain name is taken, so red gets -2
  // and blue -3; the suffixes start at 2.
  m.saveToDesktop(testImage(Qt::red));
  m.saveToDesktop(testImage(Qt::blue));
  EXPECT_TRUE(m.isSaving());  // written off the main thread, reported on a later turn
  // Saving ends only when both writes have reported, so the message read next is that of the later
  // one.
  ASSERT_TRUE(test::waitUntil([&] { return !m.isSaving(); }));
  EXPECT_EQ(m.saveMessage(), "Saved to tovalen_ai_1765000000-3.png");
  QFile theirs(desktop + "/tovalen_ai_1765000000.png");
  ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
  EXPECT_EQ(theirs.readAll(), "not ours");
  EXPECT_EQ(readPng(desktop + "/tovalen_ai_1765000000-2.png"), testImage(Qt::red));
  EXPECT_EQ(readPng(desktop + "/tovalen_ai_1765000000-3.png"), testImage(Qt::blue));

  // A new second has its own free name, so the suffix goes away again.
  seconds += 1;
  m.saveToDesktop(testImage(Qt::green));
  ASSERT_TRUE(test::waitUntil([&] { return !m.isSaving(); }));
  EXPECT_EQ(m.saveMessage(), "Saved to tovalen_ai_1765000001.png");
}

TEST_F(ImageGeneratorViewTest, SaveMessagesOneSecondApartAndAFailure) {
  Model& m = view->model();
  m.saveToDesktop(testImage(Qt::red));
  ASSERT_TRUE(test::waitUntil([&] { return !m.isSaving(); }));
  EXPECT_EQ(m.saveMessage(), "Saved to tovalen_ai_1765000000.png");
  // The clock has not moved and the first save is long finished, so the -2 comes from the file
  // lying on the Desktop, not from a save still pending.
  m.saveToDesktop(testImage(Qt::red));
  ASSERT_TRUE(test::waitUntil([&] { return !m.isSaving(); }));
  EXPECT_EQ(m.saveMessage(), "Saved to tovalen_ai_1765000000-2.png");

  // The Desktop is a file: nothing can be created there, and the message says why.
  Model::Services s;
  s.generator.modelsFolder = root.path() + "/SDModels";
  // This path is the picture the first save above has written, so that save must stay ahead of
  // this part.
  s.desktopFolder = root.path() + "/Desktop/tovalen_ai_1765000000.png";
  s.secondsNow = [] { return int64_t(5); };
  Model blocked(s);
  blocked.saveToDesktop(testImage(Qt::red));
  ASSERT_TRUE(test::waitUntil([&] { return !blocked.isSaving(); }));
  ASSERT_TRUE(blocked.saveMessage());
  EXPECT_TRUE(blocked.saveMessage()->startsWith("Failed to save: ")) << blocked.saveMessage()->toStdString();
  // Something must follow the prefix; the words are not compared.
  EXPECT_GT(blocked.saveMessage()->size(), QString("Failed to save: ").size());
  // A null image fails at the encoding, and that is the reason given even though this Desktop
  // could not be written either.
  blocked.saveToDesktop(QImage());
  ASSERT_TRUE(test::waitUntil([&] { return !blocked.isSaving(); }));
  EXPECT_EQ(blocked.saveMessage(), "Failed to save: The image could not be encoded as PNG.");
}

TEST_F(ImageGeneratorViewTest, ASaveEndingAfterTheWindowClosedTouchesNothing) {
  // Belongs to the window and dangles once the view is reset; it must not be used below that
  // point.
  Model* m = &view->model();
  m->saveToDesktop(testImage(Qt::red));
  view.reset();  // waits for the write; its report never runs
  // A report left in the queue would run here, against a model that is gone.
  QCoreApplication::processEvents();
  EXPECT_TRUE(QFileInfo::exists(root.path() + "/Desktop/tovalen_ai_1765000000.png"));
}

TEST_F(ImageGeneratorViewTest, ADownloadEndingAfterTheWindowClosedTouchesNothing) {
  // Until the look has ended the button is disabled, and click() on a disabled button does
  // nothing.
  ASSERT_TRUE(repositoryLooked());
  button("Download Model")->click();
  // Makes sure the window closes in the middle of a download and not before it began.
  ASSERT_TRUE(test::waitUntil([&] { return view->model().isBusy(); }));
  view.reset();
  // Several turns, so that late replies and queued reports have the chance to arrive. Nothing is
  // asserted: the test passes by getting through them.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// A repository of Core ML models (the hub's default ones): "Download Model" stays disabled, with
// the reason beside it and as its description; a repository that cannot be looked at says so and
// leaves the download offered (it looks again).
TEST_F(ImageGeneratorViewTest, DownloadIsRefusedWithTheReasonWhileTheRepositoryHoldsNoTorchScriptModel) {
  // The window from SetUp has already asked the hub. It goes before the answer changes, and open()
  // then makes a new one that meets the Core ML listing.
  view.reset();
  stub.setDefault(test::treePath(test::kSub + "/Unet.mlmodelc"),
                  test::reply(200, test::json({test::fileEntry(test::kSub + "/Unet.mlmodelc/coremldata.bin", "cm")})));
  open();
  ASSERT_TRUE(repositoryLooked());
  EXPECT_FALSE(button("Download Model")->isEnabled());
  const QString reason = "No TorchScript model in apple/coreml-stable-diffusion-2-1-base (Unet.mlmodelc has no "
                         "descriptor.json): Core ML models do not run on this system. The README tells how to set a "
                         "repository of TorchScript models.";
  EXPECT_TRUE(shown(view->downloadNoteLabel()));
  EXPECT_EQ(view->downloadNoteLabel()->text(), reason);
  // The same reason serves as the button's description, so a screen reader tells why it is
  // disabled without finding the label.
  EXPECT_EQ(button("Download Model")->accessibleDescription(), reason);

  // The other variant's archive cannot be read from its end: said, and the download stays offered.
  child<QComboBox>("Model")->setCurrentIndex(1);
  ASSERT_TRUE(repositoryLooked());
  // A failed look is no proof that the repository is unsuitable, so it warns and does not forbid,
  // unlike the Core ML case above.
  EXPECT_TRUE(button("Download Model")->isEnabled());
  EXPECT_TRUE(view->downloadNoteLabel()->text().startsWith("The model repository could not be checked: Download failed (HTTP 404)"))
      << view->downloadNoteLabel()->text().toStdString();
  // A downloaded variant needs no note.
  child<QComboBox>("Model")->setCurrentIndex(0);
  test::makeDownloadedModel(view->model().generator().variantFolder(Model::Service::ModelVariant::sd21Base));
  view->refresh();
  EXPECT_FALSE(shown(view->downloadNoteLabel()));
}

TEST_F(ImageGeneratorViewTest, EveryControlIsReachableByItsLabel) {
  view->show();
  const struct {
    const char* name;
    QAccessible::Role role;
  } controls[] = {{"Model", QAccessible::ComboBox},  // by its label, as a combo box is named by its entry       {"Download Model", QAccessible::Button},
                  {"Load Model", QAccessible::Button},    {"Unload", QAccessible::Button},
                  {"Prompt", QAccessible::EditableText},  {"Negative prompt", QAccessible::EditableText},
                  {"Steps", QAccessible::Slider},         {"Guidance", QAccessible::Slider},
                  {"Seed", QAccessible::EditableText},    {"Generate", QAccessible::Button}};
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* found = nullptr;
    for (QWidget* w : view->findChildren<QWidget*>()) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      // The role keeps apart widgets that share a name, such as a label and the field it names.
      if (!a || a->role() != c.role) continue;
      // Two ways to be found: the widget's own accessible name, or the name of a label related to
      // it.
      bool named = a->text(QAccessible::Name) == QString::fromUtf8(c.name);
      for (const auto& [label, relation] : a->relations(QAccessible::Label))
        named = named || label->text(QAccessible::Name) == QString::fromUtf8(c.name);
      if (named) found = w;
    }
    EXPECT_NE(found, nullptr);
  }

}

TEST_F(ImageGeneratorViewTest, TheImageIsNamedAndItsActionSavesIt) {
  auto* image = child<GeneratedImageView>("Generated image");
  ASSERT_NE(image, nullptr);
  // The picture is set on the widget itself, so the save can be tried without a generation.
  image->setImage(testImage(Qt::red));
  view->show();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(image);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), "Generated image");
  EXPECT_EQ(a->role(), QAccessible::Graphic);
  ASSERT_NE(a->actionInterface(), nullptr);
  // Opens the context menu the way assistive technology does, with no mouse event.
  a->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  QMenu* menu = image->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Save to Desktop");
  menu->actions()[0]->trigger();
  // Triggering an action from code does not dismiss the popup, so it is closed by hand.
  menu->close();
  // There is no message until the write has reported, so its arrival marks the end of the save.
  ASSERT_TRUE(test::waitUntil([&] { return view->model().saveMessage().has_value(); }));
  EXPECT_EQ(view->model().saveMessage(), "Saved to tovalen_ai_1765000000.png");
}

}  // namespace image_generator_test_view_test
}  // namespace tovalen
