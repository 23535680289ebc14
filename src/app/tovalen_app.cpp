#include "app/tovalen_app.h"

#include "ai/ai_director_service.h"

#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "app/bundle_info.h"
#include "app/desktop_engine_services.h"
#include "app/help_view.h"
#include "app/main_window.h"
#include "engine/nolt_editor_engine.h"
#include "media/cache_manager.h"
#include "app/single_instance.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/notification_center.h"
#include "app/software_updater.h"
#include "app/url_components.h"
#include "platform/system/percent_decoding.h"
#include "platform/system/regular_file.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/image_sheet/image_generator_test_view.h"
#include "ui/kit/accessibility.h"
#include "ui/settings/settings_view.h"
#include "ui/timeline/timeline_panel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QDir>
#include <QGuiApplication>
#include <QStyleFactory>

namespace tovalen {

void TovalenApp::configureApplication(QApplication& application) {
  QCoreApplication::setOrganizationName(QStringLiteral("Tovalen"));
  QCoreApplication::setApplicationName(QStringLiteral("Tovalen"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tovalen"));
  // Dark whatever the desktop's appearance: Fusion draws every control from the palette.
  application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  application.setPalette(darkPalette());
  // Before any window: every scroll area the program shows is presented through the kit's
  // interface from the first question about it.
  KitAccessibility::ensure();
}

QPalette TovalenApp::darkPalette() {
  const QColor window(0x1c, 0x1c, 0x1f);
  const QColor base(0x0d, 0x0d, 0x0d);
  const QColor button(0x2c, 0x2c, 0x30);
  const QColor text(Qt::white);
  const QColor dimText(0x8e, 0x8e, 0x93);
  const QColor accent(0x33, 0xcc, 0xff);

  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, button);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, dimText);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, QColor(0xff, 0x45, 0x3a));
  palette.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4d));
  palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3f));
  palette.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x29));
  palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x12));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::black);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::LinkVisited, accent.darker(130));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dimText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x3a, 0x3a, 0x3f));
  return palette;
}

TovalenApp::TovalenApp(QObject* parent)
    : QObject(parent),
      engine_(std::make_unique<NoltEditorEngine>(desktopEngineServices())),
      gemini_(std::make_unique<ai::GeminiService>()),
      replicate_(std::make_unique<ai::ReplicateService>()),
      deepInfra_(std::make_unique<ai::DeepInfraService>()),
      siliconFlow_(std::make_unique<ai::SiliconFlowService>()),
      updaterController_(std::make_unique<SoftwareUpdater>(
          SystemClock::create(), BundleInfo::string(QStringLiteral("CFBundleShortVersionString")).value_or(QString()))) {}

TovalenApp::~TovalenApp() {
  for (const QPointer<QWidget>& window : std::as_const(windows_)) delete window.data();
}


void TovalenApp::start() {
  updaterController_->start();
  // Files left behind by earlier runs go, in the background; nothing waits for the outcome. The
  // instance mark keeps another running editor's clean-up away from this one's files.
  CacheManager::holdInstanceLock();
  CacheManager::cleanUpOrphanedFilesInBackground();
  mainWindow_ = std::make_unique<MainWindow>();
  addMenus();
  mainWindow_->setContent(editorWindowContent());
  mainWindow_->show();
}

QWidget* TovalenApp::editorWindowContent() {
  // One view state per window, shared by its views and alive as long as the window's editor.
  auto* state = new EditorViewState(*engine_);
  auto* view = new EditorCanvasView(*engine_, *state,
                                    {BundleInfo::string(QStringLiteral("CFBundleShortVersionString")),
                                     BundleInfo::string(QStringLiteral("CFBundleVersion")),
                                     BundleInfo::string(QStringLiteral("NSHumanReadableCopyright"))});
  state->setParent(view);
  state->setDirectorFactory([this] { return std::make_unique<ai::AIDirectorService>(*gemini_); });
  view->setAIServices({gemini_.get(), replicate_.get(), deepInfra_.get(), siliconFlow_.get()});
  state->observeNotifications(NotificationCenter::instance());
  view->setTimelineView(new TimelinePanel(*engine_));
  view->setInspectorView(new InspectorPanel(*engine_, *state));
  return view;
}

void TovalenApp::attach(SingleInstance& instance) {
  connect(&instance, &SingleInstance::messageReceived, this, [this](const QStringList& urls) {
    if (urls.isEmpty()) {
      activateMainWindow();  // a plain second start
      return;
    }
    for (const QString& url : urls) handleOpenURL(url);
  });
}

QWidget* TovalenApp::window(const QString& identifier) const { return windows_.value(identifier).data(); }

QWidget* TovalenApp::openWindow(const QString& identifier) {
  QWidget* target = window(identifier);
  if (!target) {
    target = createWindow(identifier);
    if (!target) return nullptr;
    windows_.insert(identifier, target);
  }
  target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
  target->show();
  target->raise();
  target->activateWindow();
  return target;
}

QWidget* TovalenApp::createWindow(const QString& identifier) {
  QString title;
  QSize size;
  if (identifier == QLatin1String(kHelpWindowID)) {
    title = QStringLiteral("Tovalen Video Help");
  } else if (identifier == QLatin1String(kImageGeneratorWindowID)) {
    title = QStringLiteral("AI Image Generator");
    size = ImageGeneratorTestView::kSize;
  } else if (identifier == QLatin1String(kSettingsWindowID)) {
    title = QStringLiteral("Settings");
    size = SettingsView::kSize;
  } else {
    return nullptr;
  }
  // One of each, closed with the editor.
  auto* created = new QMainWindow();
  created->setObjectName(identifier);
  if (identifier == QLatin1String(kHelpWindowID)) {
    created->setCentralWidget(new TovalenHelpView(created));
    size = TovalenHelpView::kIdealSize;
  } else if (identifier == QLatin1String(kSettingsWindowID)) {
    created->setCentralWidget(new SettingsView(*gemini_, *replicate_, *deepInfra_, *siliconFlow_, created));
  } else {
    // The generator window's own on-device generator lives and dies with its view.
    created->setCentralWidget(new ImageGeneratorTestView(created));
  }
  created->setWindowTitle(title);
  created->setAttribute(Qt::WA_DeleteOnClose);
  // Closing the editor window ends the program even while these are open.
  created->setAttribute(Qt::WA_QuitOnClose, false);
  if (size.isValid()) created->resize(size);
  return created;
}

namespace {

// The value of the first query item named NAME, when it has one.
std::optional<QString> firstItemValue(const QList<URLQueryItem>& items, const QString& name) {
  for (const URLQueryItem& item : items) {
    if (item.name == name) return item.value;
  }
  return std::nullopt;
}

// A query value as a path: the items arrive decoded once; senders that encode twice are decoded
// once more, and a value that does not decode again is taken as it arrived. Nothing (with a line
// that says why) when the path holds a control character: a NUL would end the path where the
// system reads it, so the file opened would not be the one named and checked.
std::optional<QString> pathFromValue(const QString& value) {
  QString path = percentDecoded(value).value_or(value);
  if (hasControlCharacter(path)) {
    ConsoleLog::line(QStringLiteral("❌ App Error: Refused a path with a control character: ") +
                     ConsoleLog::outside(path));
    return std::nullopt;
  }
  return path;
}

}  // namespace

void TovalenApp::handleOpenURL(const QString& url) {
  ConsoleLog::line(QStringLiteral("🚀 App received URL: ") + ConsoleLog::outside(url));
  const std::optional<QString> scheme = URLComponents::schemeOf(url);
  if (!scheme || *scheme != QLatin1String("tovalen")) {
    ConsoleLog::line(QStringLiteral("❌ App Error: Received URL with invalid scheme: ") +
                     (scheme ? ConsoleLog::outside(*scheme) : QStringLiteral("nil")));
    return;
  }
  ConsoleLog::line(QStringLiteral("⚡️ App: Activating process and bringing window to front."));
  activateMainWindow();

  const std::optional<URLComponents> parts = URLComponents::split(url);
  if (!parts) {
    ConsoleLog::line(QStringLiteral("❌ App Error: Failed to parse URL components for ") + ConsoleLog::outside(url));
    return;
  }

  if (parts->host.value_or(QString()) == QLatin1String("open-session")) {
    const std::optional<QString> value = firstItemValue(parts->queryItems, QStringLiteral("path"));
    if (!value) {
      ConsoleLog::line(QStringLiteral("❌ App Error: open-session URL is missing the 'path' parameter."));
      return;
    }
    const std::optional<QString> decoded = pathFromValue(*value);
    if (!decoded) return;
    const QString& path = *decoded;
    ConsoleLog::line(QStringLiteral("✅ App: Opening session manifest at ") + ConsoleLog::outside(path));
    // The engine reads only a readable regular file of bounded size and reports anything else;
    // an opening that arrives while another runs waits for it.
    engine_->openSession(QUrl::fromLocalFile(QDir::current().absoluteFilePath(path)));
    return;
  }

  if (const std::optional<QString> value = firstItemValue(parts->queryItems, QStringLiteral("file"))) {
    const std::optional<QString> decoded = pathFromValue(*value);
    if (!decoded) return;
    const QString& path = *decoded;
    if (const std::optional<QString> refusal = RegularFile::checkReadable(QDir::current().absoluteFilePath(path))) {
      ConsoleLog::line(QStringLiteral("❌ App Error: Cannot load media file: ") + ConsoleLog::outside(*refusal));
      return;
    }
    ConsoleLog::line(QStringLiteral("✅ App: Loading single media file: ") + ConsoleLog::outside(path));
    // No start time: the new clips go to the end of the timeline.
    engine_->loadMedia(QUrl::fromLocalFile(QDir::current().absoluteFilePath(path)));
    return;
  }

  ConsoleLog::line(QStringLiteral("❌ App Error: URL is missing required query parameters."));
  if (parts->query) {
    QStringList listed;
    for (const URLQueryItem& item : parts->queryItems) listed.append(item.name + QLatin1Char('=') + item.value.value_or(QString()));
    ConsoleLog::line(QStringLiteral("ℹ️ Available parameters: ") + ConsoleLog::outside(listed.join(QStringLiteral(", "))));
  }
}

void TovalenApp::activateMainWindow() {
  if (!mainWindow_) return;
  mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

}  // namespace tovalen
