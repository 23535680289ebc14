// The AI image sheet offscreen: its first look and what each backend shows, the model actions and
// the busy test, the prompt's length, the sliders and the seed, when "Generate" is enabled, the
// status line, the reference image (choose, drop, clear), the hosted generation against the local
// HTTP stub, the preview and the files "Save As…" and "Insert to Timeline" write.
#include "ui/image_sheet/ai_image_insert_sheet.h"

#include "ai/hosted_api_key.h"
#include "ai_test_support.h"
#include "image_generator_support.h"
#include "png_fixture.h"
#include "platform/system/secret_store.h"
#include "support/accessible_action.h"
#include "support/fifo_probe.h"
#include "support/http_stub.h"
#include "support/log_capture.h"

#include "ui/image_sheet/image_generator_test_view.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/sheet_header.h"

#include <QAccessible>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace tovalen {
namespace {

using Model = AIImageSheetModel;
using Backend = Model::ImageBackend;
using State = Model::State;
using Kind = State::Kind;
using Action = Model::ModelAction;
using Tint = Model::Tint;
using test::HttpStub;
using Json = nlohmann::json;

const QString kKey = QStringLiteral("AIzaSheetKey-1");
// The sheet's clock reads this second throughout, so file names can be compared as literals:
// ai_1765000000_42.png and ai_generated_1765000000.png contain it. Changing it means changing
// those names as well.
constexpr int64_t kSeconds = 1'765'000'000;

QImage picture(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  // A new QImage has undefined pixels until it is filled. One flat colour is enough, because the
  // checks tell pictures apart by their size.
  image.fill(QColor(40, 120, 200));
  return image;
}

// The body of a successful image reply: the encoded picture goes as base64 into
// candidates[0].content.parts[0].inlineData.data. In nlohmann's brace lists a pair led by a string
// makes an object member and one more level of braces makes an array, so the brace count decides
// the shape of the answer.
QByteArray imageAnswer(const QImage& image) {
  return QByteArray::fromStdString(
      Json{{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"data", test::encodedImage(image).toBase64().toStdString()}}}}}}}}}}}}
          .dump());
}

// Builds the sheet over a real generator and a real hosted service, with their folders in a
// temporary directory and their requests going to a local stub. The sheet gets both services by
// reference, so they must outlive it. Clock, random number and playhead are plain members that a
// test may change, and insertions and dismissals are only recorded.
class AIImageSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ai::ImageGeneratorService::Services g;
    g.modelsFolder = root.path() + "/SDModels";
    g.cacheFolder = root.path() + "/cache";
    g.randomSeed = [] { return 77u; };
    // Every load fails at once with a message, so no test needs real networks. A generation on the
    // device therefore ends in the error state, which is how the test of the model rows reaches
    // its failed load.
    g.loadPipeline = [](const QString&, bool, QString* error) -> std::unique_ptr<ml::DiffusionPipeline> {
      *error = "The model's networks could not be read.";
      return nullptr;
    };
    generator = std::make_unique<ai::ImageGeneratorService>(g);
    // The on-device rows look at the model's repository: on the local hub, of the loader's layout.
    test::serveSd21(stub);
    // QSettings outlives the fixture, so TearDown() removes this value again; otherwise a later
    // test would look for the hub at the address of a stub that is gone. It is written before
    // open(), so that it is in place when a sheet first asks for the repository.
    QSettings().setValue("hosts/modelHub", stub.url().toString());
    ai::GeminiService::Services s;
    s.secrets = secrets;
    s.host = stub.url();
    gemini = std::make_unique<ai::GeminiService>(s);
    open();
  }

  // Can be called again in the middle of a test to stand for reopening the sheet: the model and
  // its fields are new, while generator and gemini stay. The new sheet is built before the
  // assignment destroys the old one, so for a moment both exist over the same services.
  void open() {
    Model::Services s;
    s.secondsNow = [this] { return seconds; };
    s.randomNumber = [this] { return number; };
    s.imagesFolder = root.path() + "/AIGeneratedImages";
    // The lambda reads the member when the sheet calls it, not when the sheet is made, so a test
    // can move the playhead between a click and the end of the work it started.
    s.playhead = [this] { return playhead; };
    s.insert = [this](const QString& path, const MediaTime& at) { inserted.push_back({path, at}); };
    // Dismissing only counts here. The sheet stays alive afterwards, which lets a test click
    // "Insert to Timeline" a second time.
    s.dismiss = [this] { ++dismissals; };
    sheet = std::make_unique<AIImageInsertSheet>(*generator, *gemini, s);
    sheet->resize(AIImageInsertSheet::kIdealSize);
  }

  void TearDown() override {
    // The sheet goes first because it refers to the generator. The hosted service needs no line of
    // its own: it is destroyed with the members, after this method.
    sheet.reset();
    generator.reset();
    QSettings().remove("hosts/modelHub");
  }

  Model& m() { return sheet->model(); }
  // Waits until the look at the selected variant's repository has ended.
  bool repositoryLooked() {
    // Returns false if the wait runs out. Any state but "checking" ends it, including "unchecked",
    // so the on-device backend must be selected first; otherwise this returns true before a look
    // has begun.
    return test::waitUntil([&] {
      return generator->repositoryStatus(generator->selectedModel()).kind !=
             ai::ImageGeneratorService::RepositoryStatus::Kind::checking;
    });
  }
  // The fixture does not show the sheet, so isVisible() would be false for each widget.
  // isVisibleTo() tells whether the widget would appear if the sheet did. A null widget counts as
  // not shown.
  bool shown(QWidget* w) { return w && w->isVisibleTo(sheet.get()); }
  void select(Backend b) { sheet->backendButton(b)->click(); }
  void type(const QString& text) { sheet->promptEdit()->setPlainText(text); }
  // Puts a model's files straight into the selected variant's folder. Nothing announces this: the
  // model's own tests read the new state when asked, but the widgets need m().changed() or some
  // other update to follow.
  void downloadSelected() { test::makeDownloadedModel(generator->variantFolder(generator->selectedModel())); }

  // A hosted image of SIZE in the sheet, through the stub.
  void hostedImage(QSize size = {1024, 768}) {
    // Key, reply and prompt must be in place before the click. A prompt the test has already typed
    // is kept. No reference image is set by the callers, so the run makes no style request and one
    // queued reply is enough.
    gemini->setApiKey(kKey);
    stub.enqueue(test::geminiModelPath(ai::GeminiService::imageModel), test::jsonReply(200, imageAnswer(picture(size.width(), size.height()))));
    select(Backend::geminiImagen);
    if (m().prompt.isEmpty()) type("a lighthouse");
    sheet->generateButton()->click();
    // The wait ends on failure as well as on success, so the next line checks that an image
    // arrived and prints the generator's message if not. An ASSERT in a helper leaves only the
    // helper, which is why callers wrap this in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(test::waitUntil([&] { return !m().geminiGenerating(); }));
    ASSERT_TRUE(m().geminiImage()) << generator->state().message.toStdString();
  }

  // Members are destroyed in reverse order, so the folder and the stub, declared first, outlast
  // the services that use them.
  QTemporaryDir root;
  HttpStub stub;
  test::LogCapture log;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<ai::ImageGeneratorService> generator;
  std::unique_ptr<ai::GeminiService> gemini;
  std::unique_ptr<AIImageInsertSheet> sheet;
  int64_t seconds = kSeconds;
  int number = 42;
  MediaTime playhead = MediaTime::fromSeconds(3.5, 600);
  std::vector<std::pair<QString, MediaTime>> inserted;
  int dismissals = 0;
};

TEST_F(AIImageSheetTest, OpensOnTheHostedBackendAndEachBackendShowsItsRows) {
  EXPECT_EQ(m().backend, Backend::geminiImagen);
  EXPECT_TRUE(sheet->backendButton(Backend::geminiImagen)->isSelected());
  EXPECT_FALSE(sheet->backendButton(Backend::localSD)->isSelected());
  EXPECT_TRUE(sheet->aspectRatioButton("16:9")->isSelected());
  EXPECT_EQ(m().prompt, "");
  EXPECT_EQ(m().negativePrompt, "blurry, low quality, distorted, deformed, ugly, text, watermark");
  EXPECT_EQ(m().seed, "0");
  EXPECT_EQ(sheet->header()->title(), "AI Image Generator");
  EXPECT_EQ(sheet->minimumSize(), QSize(960, 600));
  // The two minimums checked here add up to 800, which fits into the sheet's minimum width of 960,
  // so neither pane has to be squeezed at the smallest size.
  EXPECT_GE(sheet->splitter()->widget(0)->minimumWidth(), 320);
  EXPECT_GE(sheet->splitter()->widget(1)->minimumWidth(), 480);

  // Hosted: key status, the hint only without a key, the ratios; no model rows, no switch.
  EXPECT_EQ(sheet->geminiStatusLabel()->text(), "API key required");
  EXPECT_TRUE(shown(sheet->settingsHint()));
  EXPECT_TRUE(shown(sheet->aspectRatioButton("1:1")));
  EXPECT_FALSE(shown(sheet->modelPicker()));
  EXPECT_FALSE(shown(sheet->advancedSwitch()));
  EXPECT_FALSE(shown(sheet->advancedSection()));
  // A key made only of blanks counts as no key.
  gemini->setApiKey(" \t ");
  EXPECT_EQ(sheet->geminiStatusLabel()->text(), "API key required");
  gemini->setApiKey(kKey);
  EXPECT_EQ(sheet->geminiStatusLabel()->text(), "Gemini API ready");
  EXPECT_FALSE(shown(sheet->settingsHint()));

  // Local: model rows and the switch; the advanced section follows the switch and the backend.
  sheet->aspectRatioButton("1:1")->click();
  select(Backend::localSD);
  EXPECT_TRUE(shown(sheet->modelPicker()));
  EXPECT_EQ(sheet->modelPicker()->currentText(), QString::fromUtf8("SD 2.1 Base (512×512, ~2.5 GB)"));
  EXPECT_FALSE(shown(sheet->geminiStatusLabel()));
  EXPECT_FALSE(shown(sheet->aspectRatioButton("1:1")));
  EXPECT_TRUE(shown(sheet->advancedSwitch()));
  EXPECT_FALSE(shown(sheet->advancedSection()));
  sheet->advancedSwitch()->click();
  EXPECT_TRUE(shown(sheet->advancedSection()));
  select(Backend::geminiImagen);
  // The switch is still on, yet the section is hidden: it needs both the switch and the on-device
  // backend. Going back to that backend shows it again without another click.
  EXPECT_FALSE(shown(sheet->advancedSection()));
  // The ratio was chosen before the backend changed twice, so this shows that the choice survives
  // while its buttons are hidden.
  EXPECT_TRUE(sheet->aspectRatioButton("1:1")->isSelected());
  select(Backend::localSD);
  EXPECT_TRUE(shown(sheet->advancedSection()));
  EXPECT_TRUE(m().showAdvanced);

  // Backends by raw value: exact text only.
  EXPECT_EQ(Model::backendNamed("Local SD"), Backend::localSD);
  EXPECT_EQ(Model::backendNamed("Gemini Imagen"), Backend::geminiImagen);
  // The result is optional: another case, a trailing space, empty text and a mere beginning of the
  // name each give no backend instead of a default one.
  for (const char* other : {"local sd", "Local SD ", "", "Gemini"}) EXPECT_FALSE(Model::backendNamed(other)) << other;

  // Reopened: the sheet's fields start again, the generator's model choice stays.
  generator->setSelectedModel(ai::ImageGeneratorService::ModelVariant::sdxlBase);
  type("kept?");
  // The prompt and the open advanced section belonged to the old sheet's model and go with it. The
  // variant belongs to the generator, so the new picker starts on it.
  open();
  EXPECT_EQ(m().backend, Backend::geminiImagen);
  EXPECT_EQ(m().prompt, "");
  EXPECT_FALSE(m().showAdvanced);
  select(Backend::localSD);
  EXPECT_EQ(sheet->modelPicker()->currentText(), QString::fromUtf8("SDXL Base (1024×1024, ~5 GB)"));
}

// The cases fix an order of decisions. A variant that is not on disk offers the download whatever
// is loaded or running; one on disk with nothing loaded offers the load, even after an error; with
// something loaded only the idle state offers "Unload". So (true, true, error) gives no action,
// while (true, false, error) gives load.
TEST(AIImageSheetRules, TheModelActionFollowsDiskLoadAndState) {
  const struct {
    const char* name;
    bool downloaded, loaded;
    State state;
    Action expected;
  } cases[] = {
      {"absent", false, false, State::idle(), Action::download},
      {"absent while another loads", false, true, State::loadingModel(), Action::download},
      {"on disk, nothing loaded", true, false, State::idle(), Action::load},
      {"on disk, nothing loaded, error", true, false, State::error("x"), Action::load},
      // Another variant loaded counts as loaded: "Unload", never "Load Model".
      {"loaded, idle", true, true, State::idle(), Action::unload},
      {"loaded, generating", true, true, State::generating(2, 20), Action::none},
      {"loaded, finished", true, true, State::finished(), Action::none},
      {"loaded, error", true, true, State::error("x"), Action::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Model::modelActionFor(c.downloaded, c.loaded, c.state), c.expected);
  }
}

TEST_F(AIImageSheetTest, ModelRowsGenerateAndCancelFollowTheGenerator) {
  EXPECT_EQ(generator->repositoryStatus(generator->selectedModel()).kind,
            ai::ImageGeneratorService::RepositoryStatus::Kind::unchecked) << "nothing is looked at for the hosted backend";
  select(Backend::localSD);
  // These checks come right after the click that starts the look at the repository and before the
  // test waits for anything, so they see the state while the look is under way.
  EXPECT_EQ(sheet->modelStatusLabel()->text(), "Not downloaded");
  EXPECT_TRUE(shown(sheet->downloadButton()));
  // The repository is looked at first; then the download is offered.
  EXPECT_FALSE(sheet->downloadButton()->isEnabled());
  EXPECT_EQ(sheet->downloadNoteLabel()->text(), QString::fromUtf8("Checking the model repository…"));
  ASSERT_TRUE(repositoryLooked());
  EXPECT_TRUE(sheet->downloadButton()->isEnabled());
  EXPECT_FALSE(shown(sheet->downloadNoteLabel()));
  type("a fox");
  EXPECT_FALSE(sheet->generateButton()->isEnabled()) << "nothing on disk";

  // The picker writes the generator's choice at once; nothing is fetched.
  sheet->modelPicker()->setCurrentIndex(1);
  EXPECT_EQ(generator->selectedModel(), ai::ImageGeneratorService::ModelVariant::sdxlBase);
  EXPECT_TRUE(shown(sheet->downloadButton()));
  // Back to the first variant, because downloadSelected() fills the folder of whichever variant is
  // selected and the rest of the test is about this one.
  sheet->modelPicker()->setCurrentIndex(0);

  downloadSelected();
  // The files appeared without the generator's doing, so the widgets have to be told to read the
  // state again.
  m().changed();
  EXPECT_EQ(sheet->modelStatusLabel()->text(), "Ready");
  EXPECT_TRUE(shown(sheet->loadButton()));
  EXPECT_FALSE(shown(sheet->downloadButton()));
  // Being on disk is enough for Generate; the model need not be loaded yet, because generating
  // loads it first.
  EXPECT_TRUE(sheet->generateButton()->isEnabled());

  // A failed load before generating shows the load's error in red; Generate is offered again.
  sheet->generateButton()->click();
  // The click makes the generator load the model, and the fixture's loader refuses. Nothing is
  // loaded afterwards, so the rule for an error with the model on disk applies and "Load Model" is
  // offered again.
  ASSERT_TRUE(test::waitUntil([&] { return generator->state().kind == Kind::error; }));
  EXPECT_EQ(sheet->statusLabel()->text(), generator->state().message);
  EXPECT_FALSE(generator->state().message.isEmpty());
  EXPECT_TRUE(shown(sheet->statusLabel()));
  EXPECT_TRUE(shown(sheet->loadButton()));
  EXPECT_TRUE(sheet->loadButton()->isEnabled());
  EXPECT_TRUE(sheet->generateButton()->isEnabled());
  EXPECT_FALSE(shown(sheet->cancelButton()));

  // The hosted backend never shows the generator's line.
  select(Backend::geminiImagen);
  EXPECT_FALSE(shown(sheet->statusRow()));
}

TEST_F(AIImageSheetTest, BusyTestGenerateEnablingAndStatusLines) {
  // Generate: a prompt (blanks count), not busy, and the backend's own need.
  select(Backend::geminiImagen);
  EXPECT_FALSE(m().generateEnabled()) << "empty prompt";
  // A single blank passes as a prompt, so the missing key is the only thing left that holds
  // Generate back.
  type(" ");
  EXPECT_FALSE(m().generateEnabled()) << "no key";
  gemini->setApiKey(kKey);
  EXPECT_TRUE(m().generateEnabled());
  EXPECT_TRUE(sheet->generateButton()->isEnabled());
  select(Backend::localSD);
  EXPECT_FALSE(m().generateEnabled()) << "model not on disk";
  downloadSelected();
  // This asks the model and not the button, since the files were put on disk without any notice to
  // the widgets.
  EXPECT_TRUE(m().generateEnabled());
  type("");
  EXPECT_FALSE(m().generateEnabled());

  // Busy: a hosted generation, a style analysis, or a generator at work.
  EXPECT_TRUE(Model::isBusyFor(true, false, State::idle()));
  // Either flag alone makes the sheet busy, even when the generator itself is idle or finished.
  EXPECT_TRUE(Model::isBusyFor(false, true, State::finished()));

  // The status line and busy test of the on-device backend, state by state.
  const struct {
    State state;
    QString text;
    QString symbol;
    Tint tint;
    bool busy;
  } cases[] = {
      {State::idle(), "", "", Tint::Default, false},
      {State::downloadingModel(0.999), "Downloading… 99%", "arrow.down.circle", Tint::Default, true},
      {State::loadingModel(), "Loading model into memory…", "cpu", Tint::Default, true},
      {State::generating(3, 20), "Generating… step 3/20", "sparkles", Tint::Default, true},
      {State::finished(), "Done!", "checkmark.circle", Tint::Green, false},
      {State::error("Model not downloaded yet."), "Model not downloaded yet.", "exclamationmark.triangle", Tint::Red, false},
  };
  // The row for 0.999 shows that the percentage is cut, not rounded: 99.9 reads 99%, so 100% does
  // not appear before the download is complete.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const Model::StatusLine line = Model::localStatusLineFor(c.state);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.symbol, c.symbol);
    EXPECT_EQ(line.tint, c.tint);
    // Only generating carries a progress value. A download gives its share in the text alone.
    EXPECT_EQ(line.progress.has_value(), c.state.kind == Kind::generating);
    EXPECT_EQ(Model::isBusyFor(false, false, c.state), c.busy);
  }
}

TEST_F(AIImageSheetTest, PromptLengthCountsCharactersAndWarnsOnlyTheLocalModel) {
  // One character to the reader, but two code points, four UTF-16 units and eight UTF-8 bytes.
  // Repeated 300 times it has a QString size of 1200 and must still count as 300, which stays
  // within the limit and gives no warning.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, medium skin tone
  const struct {
    QString prompt;
    Backend backend;
    int length;
    // Two separate answers: orange follows the length alone, from 301 characters on, for both
    // backends, while the warning also needs the on-device backend. Hence 301 characters for the
    // hosted one give true and false.
    bool orange, warning;
  } cases[] = {
      {"", Backend::localSD, 0, false, false},
      {QString(300, QChar(u'a')), Backend::localSD, 300, false, false},
      {QString(300, QChar(u'a')), Backend::geminiImagen, 300, false, false},
      {QString(301, QChar(u'a')), Backend::localSD, 301, true, true},
      {QString(301, QChar(u'a')), Backend::geminiImagen, 301, true, false},
      {emoji.repeated(300), Backend::localSD, 300, false, false},
      {QString::fromUtf8("e\xCC\x81\n"), Backend::localSD, 2, false, false},  // accent and line break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    select(c.backend);
    type(c.prompt);
    EXPECT_EQ(sheet->lengthLabel()->text(), QStringLiteral("%1 chars").arg(c.length));
    EXPECT_EQ(m().promptIsLong(), c.orange);
    EXPECT_EQ(shown(sheet->warningLabel()), c.warning);
    // The last case ends in a line break, so trimming the text on its way into the model would
    // show here.
    EXPECT_EQ(m().prompt, c.prompt) << "never trimmed";
  }
}

TEST_F(AIImageSheetTest, SlidersStopOnTheirGridsAndTheSeedReadsStrictly) {
  select(Backend::localSD);
  sheet->advancedSwitch()->click();
  EXPECT_EQ(sheet->stepsValue()->text(), "20");
  EXPECT_EQ(sheet->guidanceValue()->text(), "7.5");
  QSlider* steps = sheet->stepsSlider();
  EXPECT_EQ(steps->minimum(), 5);
  EXPECT_EQ(steps->maximum(), 50);
  // QSlider clamps what it is given to its range, so 100 becomes 50 and the model receives the
  // clamped value.
  steps->setValue(100);
  EXPECT_EQ(m().stepCount, 50);
  steps->setValue(20);
  QSlider* guidance = sheet->guidanceSlider();
  guidance->setValue(guidance->maximum());
  EXPECT_EQ(m().guidanceScale, 20.0);
  EXPECT_EQ(sheet->guidanceValue()->text(), "20.0");
  guidance->setValue(guidance->minimum());
  EXPECT_EQ(m().guidanceScale, 1.0);
  // A slider holds whole numbers while guidance moves in halves, so position 15 reads 7.5. The
  // model and the label carry the halved value, not the position.
  guidance->setValue(15);
  EXPECT_EQ(sheet->guidanceValue()->text(), "7.5");

  // A seed is digits with an optional sign and must fit into 32 unsigned bits; anything else reads
  // as 0 instead of raising an error. So "+42" gives 42, but " 7" gives 0 for its leading space,
  // and 4294967295 is the largest seed that is kept.
  const struct {
    const char* text;
    uint32_t seed;
  } seeds[] = {{"", 0}, {"abc", 0}, {"42", 42}, {"+42", 42}, {"-0", 0}, {"-5", 0}, {" 7", 0},
               {"4294967295", 4294967295u}, {"4294967296", 0}, {"+", 0}};
  for (const auto& c : seeds) {
    SCOPED_TRACE(c.text);
    sheet->seedField()->setText(QString::fromUtf8(c.text));
    // The field keeps the text as typed; it is turned into a number only when the configuration
    // for a generation is made.
    EXPECT_EQ(m().generationConfig().seed, c.seed);
  }
  // The hidden section's values still go into the next generation.
  sheet->negativePromptEdit()->setPlainText("no cats");
  sheet->advancedSwitch()->click();
  const auto config = m().generationConfig();
  EXPECT_EQ(config.negativePrompt, "no cats");
  EXPECT_EQ(config.stepCount, 20);
  // Steps and guidance are those left by the sliders above, 20 and position 15. 7.5 has an exact
  // float value, so comparing for equality holds.
  EXPECT_EQ(config.guidanceScale, 7.5f);
  EXPECT_EQ(config.imageCount, 1);
}

TEST_F(AIImageSheetTest, ReferenceImageIsChosenDroppedAndCleared) {
  EXPECT_EQ(m().referenceStatus(), Model::ReferenceStatus::none);
  EXPECT_FALSE(shown(sheet->clearButton()));
  const QString a = root.path() + "/a.png", b = root.path() + "/b.png", text = root.path() + "/notes.txt";
  // The two pictures differ in size and path, so the checks can tell which of them was taken.
  ASSERT_TRUE(picture(300, 100).save(a));
  ASSERT_TRUE(picture(20, 20).save(b));
  test::writeFile(text, "not a picture");

  const auto described = [this] {
    return QAccessible::queryAccessibleInterface(sheet->dropZone())->text(QAccessible::Description);
  };
  EXPECT_EQ(described(), QStringLiteral("Drop image here"));
  m().setReferenceFromFile(a);
  EXPECT_EQ(m().referenceImagePath(), a);
  EXPECT_EQ(m().referenceImage()->size(), QSize(300, 100));
  EXPECT_TRUE(shown(sheet->clearButton()));
  EXPECT_EQ(described(), QStringLiteral("Image set"));  // what the square shows, not its placeholder
  EXPECT_EQ(sheet->referenceStatusLabel()->text(), QString::fromUtf8("Upload complete — click Generate to analyze"));

  // Of three files dropped at once only the first is taken.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a), QUrl::fromLocalFile(text)});
  EXPECT_TRUE(m().dropReference(files));
  EXPECT_EQ(m().referenceImagePath(), b);

  // A dropped file that is no picture brings the placeholder back.
  QMimeData notPicture;
  notPicture.setUrls({QUrl::fromLocalFile(text)});
  // The return value says that the drop was accepted, not that a picture came of it: here it is
  // true although the file cannot be decoded.
  EXPECT_TRUE(m().dropReference(notPicture));
  EXPECT_FALSE(m().referenceImage());
  // The path of the unreadable file is kept while the image is empty, so a path alone does not
  // mean there is a reference picture. The clear button goes by the image.
  EXPECT_EQ(m().referenceImagePath(), text);
  EXPECT_FALSE(shown(sheet->clearButton()));

  // A FIFO is refused at once, without waiting for a writer (the window would freeze).
  const QString fifo = root.path() + "/pipe.png";
  // Opening a FIFO for reading normally blocks until a writer opens it. The name ends in .png, so
  // a look at the extension would not stop it; the kind of file has to be checked before opening.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QMimeData piped;
  piped.setUrls({QUrl::fromLocalFile(fifo)});
  EXPECT_FALSE(test::waitsOnFifo(fifo, [&] { m().dropReference(piped); }));
  EXPECT_FALSE(m().referenceImage());
  // Runs whatever the last drop may have queued, so that it cannot mix with the drop that follows.
  QCoreApplication::processEvents();

  // Image data with no file behind it, decoded off the main thread.
  QMimeData data;
  data.setData("image/png", test::encodedImage(picture(64, 32)));
  EXPECT_TRUE(m().dropReference(data));
  ASSERT_TRUE(test::waitUntil([&] { return m().referenceImage().has_value(); }));
  EXPECT_EQ(m().referenceImage()->size(), QSize(64, 32));
  // The path of the earlier drop must go as well, or the new picture would be paired with a file
  // it did not come from.
  EXPECT_FALSE(m().referenceImagePath());

  // A drop with neither is still accepted and changes nothing.
  QMimeData nothing;
  nothing.setText("hello");
  EXPECT_TRUE(m().dropReference(nothing));
  EXPECT_TRUE(m().referenceImage());

  sheet->clearButton()->click();
  EXPECT_FALSE(m().referenceImage());
  EXPECT_FALSE(m().referenceImagePath());
  EXPECT_EQ(m().referenceStatus(), Model::ReferenceStatus::none);
  EXPECT_EQ(described(), QStringLiteral("Drop image here"));
}

TEST_F(AIImageSheetTest, HostedGenerationAnalysesTheStyleOnceAndSendsItBeforeThePrompt) {
  gemini->setApiKey(kKey);
  const QString ref = root.path() + "/ref.png";
  ASSERT_TRUE(picture(40, 40).save(ref));
  m().setReferenceFromFile(ref);
  type("a harbour at dusk.");
  const QByteArray stylePath = test::geminiModelPath(ai::GeminiService::styleModel);
  const QByteArray imagePath = test::geminiModelPath(ai::GeminiService::imageModel);
  stub.enqueue(stylePath, test::jsonReply(200, test::geminiTextAnswer("Flat pastel gouache.")));
  stub.enqueue(imagePath, test::jsonReply(200, imageAnswer(picture(1024, 768))));
  sheet->generateButton()->click();
  // Both flags are set within the click itself, before any reply can be handled, so a second click
  // finds Generate disabled already.
  EXPECT_TRUE(m().geminiGenerating());
  EXPECT_TRUE(m().analyzingStyle());
  EXPECT_EQ(sheet->statusLabel()->text(), QString::fromUtf8("Generating with Gemini…"));
  EXPECT_EQ(sheet->referenceStatusLabel()->text(), QString::fromUtf8("Analyzing style…"));
  EXPECT_FALSE(sheet->generateButton()->isEnabled());
  EXPECT_FALSE(shown(sheet->cancelButton())) << "no Cancel for a hosted generation";
  ASSERT_TRUE(test::waitUntil([&] { return !m().geminiGenerating(); }));

  ASSERT_EQ(stub.requests(stylePath).size(), 1u);
  const auto images = stub.requests(imagePath);
  ASSERT_EQ(images.size(), 1u);
  const Json body = Json::parse(images[0].body.toStdString());
  const Json parts = body["contents"][0]["parts"];
  // The reference picture goes only to the style model. The image model receives the words drawn
  // from it, joined with the prompt in a single text part.
  ASSERT_EQ(parts.size(), 1u) << "no image part";
  // Style and prompt are joined by a period and a space. This style ends in a period of its own,
  // so "gouache." and "a harbour" give "gouache.. a harbour".
  EXPECT_EQ(parts[0]["text"], "Flat pastel gouache.. a harbour at dusk.");
  EXPECT_EQ(body["generationConfig"]["image_config"]["aspect_ratio"], "16:9");
  EXPECT_EQ(m().extractedStyleDescription(), "Flat pastel gouache.");
  EXPECT_EQ(sheet->referenceStatusLabel()->text(), "Style extracted");
  EXPECT_TRUE(log.lines().contains(QString::fromUtf8("🎨 Style extracted: Flat pastel gouache....")));
  EXPECT_EQ(sheet->statusLabel()->text(), "Done!");
  // The label gives the size of the picture received, not of the ratio asked for: 1024 × 768 is
  // 4:3 although the request named 16:9.
  EXPECT_EQ(sheet->sizeLabel()->text(), QString::fromUtf8("1024 × 768"));
  EXPECT_TRUE(shown(sheet->previewImage()));
  EXPECT_EQ(sheet->previewImage()->accessibleName(), "Generated image");

  // The second generation reuses the style; "1:1" names no aspect ratio.
  sheet->aspectRatioButton("1:1")->click();
  stub.enqueue(imagePath, test::jsonReply(200, imageAnswer(picture(64, 64))));
  sheet->generateButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !m().geminiGenerating(); }));
  // Still one style request: the description from the first run is kept with the reference and
  // used again.
  EXPECT_EQ(stub.requests(stylePath).size(), 1u);
  ASSERT_EQ(stub.requests(imagePath).size(), 2u);
  const Json second = Json::parse(stub.requests(imagePath)[1].body.toStdString());
  EXPECT_EQ(second["contents"][0]["parts"][0]["text"], "Flat pastel gouache.. a harbour at dusk.");
  EXPECT_FALSE(second["generationConfig"].contains("image_config"));

  // The preview follows the backend: no on-device image yet.
  select(Backend::localSD);
  EXPECT_TRUE(shown(sheet->placeholder()));
  EXPECT_FALSE(shown(sheet->footer()));
  select(Backend::geminiImagen);
  // The hosted image was kept while the other backend was shown, so switching back needs no new
  // request.
  EXPECT_EQ(sheet->sizeLabel()->text(), QString::fromUtf8("64 × 64"));

  // A new reference image empties the style: the next generation analyses the picture shown.
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(ref)});
  m().dropReference(dropped);
  // The file dropped is the same one as before, and the style is emptied all the same: a new drop
  // counts as a new picture without its path being compared.
  EXPECT_EQ(m().extractedStyleDescription(), "");
  EXPECT_EQ(m().referenceStatus(), Model::ReferenceStatus::uploaded);
}

TEST_F(AIImageSheetTest, HostedFailuresShowInRedOnBothStatusLines) {
  gemini->setApiKey(kKey);
  const QString ref = root.path() + "/ref.png";
  ASSERT_TRUE(picture(40, 40).save(ref));
  m().setReferenceFromFile(ref);
  type("a boat");
  const QByteArray stylePath = test::geminiModelPath(ai::GeminiService::styleModel);
  const QByteArray imagePath = test::geminiModelPath(ai::GeminiService::imageModel);
  // The analysis fails: no image is asked for.
  stub.enqueue(stylePath, test::jsonReply(400, R"({"error":{"message":"bad picture"}})"));
  sheet->generateButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !m().geminiGenerating(); }));
  // The analysis comes first and its failure ends the run, so no image is requested without the
  // style the user wanted.
  EXPECT_TRUE(stub.requests(imagePath).empty());
  EXPECT_FALSE(m().analyzingStyle());
  // A hosted failure is stored in the generator's state, the same place as an on-device one. That
  // is why the line stays the same when the backend is switched below.
  EXPECT_EQ(generator->state().kind, Kind::error);
  const QString message = generator->state().message;
  EXPECT_FALSE(message.isEmpty());
  EXPECT_EQ(sheet->statusLabel()->text(), message);
  EXPECT_EQ(m().statusLine().tint, Tint::Red);
  EXPECT_TRUE(log.lines().contains(QStringLiteral("❌ Gemini Imagen: ") + message));
  select(Backend::localSD);
  EXPECT_EQ(sheet->statusLabel()->text(), message);
  select(Backend::geminiImagen);

  // The image request fails.
  m().clearReference();
  stub.enqueue(imagePath, test::jsonReply(500, R"({"error":{"message":"overloaded"}})"));
  sheet->generateButton()->click();
  // Read right after the click: it passes if the row is hidden or shows another text, and fails
  // only if the old message is still visible.
  EXPECT_FALSE(shown(sheet->statusRow()) && sheet->statusLabel()->text() == message) << "a new run clears the old failure";
  ASSERT_TRUE(test::waitUntil([&] { return !m().geminiGenerating(); }));
  EXPECT_FALSE(m().geminiImage());
  EXPECT_EQ(m().statusLine().tint, Tint::Red);
  EXPECT_EQ(m().statusLine().text, generator->state().message);
  EXPECT_TRUE(shown(sheet->placeholder()));
}

TEST_F(AIImageSheetTest, AHostedGenerationEndingAfterTheSheetClosedTouchesOnlyTheGenerator) {
  gemini->setApiKey(kKey);
  type("late");
  const QByteArray imagePath = test::geminiModelPath(ai::GeminiService::imageModel);
  stub.enqueue(imagePath, test::jsonReply(500, R"({"error":{"message":"gone"}})"));
  sheet->generateButton()->click();
  // The sheet and its model go while the request is still out; the test has not waited, so the
  // reply has not been handled. Its end must not reach into the destroyed model, yet the error
  // still has to arrive in the generator, which lives on.
  sheet.reset();
  ASSERT_TRUE(test::waitUntil([&] { return generator->state().kind == Kind::error; }));
  EXPECT_FALSE(generator->state().message.isEmpty());
}

TEST_F(AIImageSheetTest, InsertWritesANewFileAndAddsItAtThePlayheadOfTheClick) {
  ASSERT_NO_FATAL_FAILURE(hostedImage());
  sheet->insertButton()->click();
  playhead = MediaTime::fromSeconds(9, 600);  // the playhead moves while the file is written
  ASSERT_TRUE(test::waitUntil([&] { return !m().isWriting(); }));
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].first, root.path() + "/AIGeneratedImages/ai_1765000000_42.png");
  // The time is taken at the click: 3.5 s, though the playhead stood at 9 s before the file was
  // finished.
  EXPECT_EQ(inserted[0].second, MediaTime::fromSeconds(3.5, 600));
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(QImage(inserted[0].first).size(), QSize(1024, 768));

  // The same second and the same number: a name of its own, nothing overwritten.
  sheet->insertButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !m().isWriting(); }));
  ASSERT_EQ(inserted.size(), 2u);
  // Clock and random number are unchanged, so the second name would equal the first. A taken name
  // gets "-2" before the extension.
  EXPECT_EQ(inserted[1].first, root.path() + "/AIGeneratedImages/ai_1765000000_42-2.png");
}

TEST_F(AIImageSheetTest, SaveAndInsertFailuresBecomeTheGeneratorsErrorAndKeepTheSheet) {
  ASSERT_NO_FATAL_FAILURE(hostedImage());
  EXPECT_EQ(m().proposedSaveName(), "ai_generated_1765000000.png");

  // A file where the generated-images folder should be.
  test::writeFile(root.path() + "/AIGeneratedImages", "in the way");
  // A regular file at the folder's path keeps the folder from being created, so the write fails
  // before anything reaches the timeline, and the sheet stays open with its image for another try.
  sheet->insertButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !m().isWriting(); }));
  EXPECT_TRUE(inserted.empty());
  EXPECT_EQ(dismissals, 0);
  EXPECT_EQ(generator->state(), State::error("Failed to save image."));
  EXPECT_TRUE(shown(sheet->previewImage()));

  // The folders of a chosen path are not created on the way: a missing one is an error, with a
  // message that differs from the one for a failed insertion.
  m().saveImageTo(root.path() + "/missing/folder/out.png");
  ASSERT_TRUE(test::waitUntil([&] { return !m().isWriting(); }));
  EXPECT_EQ(generator->state(), State::error("Failed to create image file."));

  const QString chosen = root.path() + "/chosen.png";
  m().saveImageTo(chosen);
  ASSERT_TRUE(test::waitUntil([&] { return !m().isWriting(); }));
  EXPECT_EQ(QImage(chosen).size(), QSize(1024, 768));
  // Saving leaves the sheet open even when it succeeds; only a successful insertion dismisses it.
  EXPECT_EQ(dismissals, 0);
}

TEST_F(AIImageSheetTest, EveryControlIsNamedForAssistiveTechnology) {
  select(Backend::localSD);
  sheet->advancedSwitch()->click();
  QList<QWidget*> controls = {sheet->backendButton(Backend::localSD), sheet->modelPicker(), sheet->downloadButton(),
                              sheet->chooseButton(), sheet->promptEdit(), sheet->advancedSwitch(),
                              sheet->negativePromptEdit(), sheet->stepsSlider(), sheet->guidanceSlider(),
                              sheet->seedField(), sheet->generateButton(), sheet->dropZone()};
  for (QWidget* w : controls) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
  }
  // The buttons act through their accessible action.
  type("x");
  QAccessibleInterface* geminiPill = QAccessible::queryAccessibleInterface(sheet->backendButton(Backend::geminiImagen));
  ASSERT_NE(geminiPill->actionInterface(), nullptr);
  geminiPill->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // The press may take effect only once events have run, so the result is awaited instead of read
  // at once.
  EXPECT_TRUE(test::waitUntil([&] { return m().backend == Backend::geminiImagen; }));
  // A pill's "Toggle" (its one action over AT-SPI) chooses as its click does, and only the new
  // choice reports checked.
  ASSERT_TRUE(test::toggleByAccessibility(sheet->aspectRatioButton("1:1")));
  EXPECT_EQ(m().aspectRatio, "1:1");
  for (const QString& ratio : Model::aspectRatios())
    EXPECT_EQ(test::reportsChecked(sheet->aspectRatioButton(ratio)), ratio == "1:1") << ratio.toStdString();
  // The switch toggled below is shown only for the on-device backend, so the test has to return to
  // it first.
  ASSERT_TRUE(test::toggleByAccessibility(sheet->backendButton(Backend::localSD)));
  EXPECT_EQ(m().backend, Backend::localSD);
  EXPECT_TRUE(test::reportsChecked(sheet->backendButton(Backend::localSD)));
  EXPECT_FALSE(test::reportsChecked(sheet->backendButton(Backend::geminiImagen)));
  EXPECT_TRUE(shown(sheet->advancedSwitch()));
  // The click at the start of the test left the section open, so this toggle closes it. Comparing
  // with the value read here keeps the checks valid from either starting state.
  const bool advanced = m().showAdvanced;
  ASSERT_TRUE(test::toggleByAccessibility(sheet->advancedSwitch()));
  EXPECT_EQ(m().showAdvanced, !advanced);
  EXPECT_EQ(shown(sheet->advancedSection()), !advanced);
  EXPECT_EQ(test::reportsChecked(sheet->advancedSwitch()), !advanced);
}

}  // namespace
}  // namespace tovalen
