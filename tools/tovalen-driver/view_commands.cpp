// The editor window's view state, headless, beside the driver's engine.
//
//   handle-dropped-urls PATH|URL...            routes files as a drop or an open panel does;
//                                              prints {"handled": true|false}
//   load-pending-drop master-duration|current-time
//                                              answers "Add Media" for the file waiting there
//   prepare-export-range                       prints {"exportStart": s, "exportDuration": s}
//   open-pending-project                       opens the project waiting behind the save prompt
//                                              (or the open panel, which the driver cancels)
// `state` shows the view state's plain fields under "view".
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tovalen::driver {

namespace {

EditorViewState*& viewSlot() {
  static EditorViewState* view = nullptr;
  return view;
}

EditorViewState& sharedViewState() {
  sharedEngine();  // makes the view state with the engine
  return *viewSlot();
}

// An argument with a scheme ("https://...", "file:///...", "concat:...") is taken as a URL as
// written; anything else is a path, resolved against the script's folder.
QUrl argumentURL(const QString& arg) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  if (scheme.match(arg).hasMatch()) return QUrl(arg);
  return QUrl::fromLocalFile(resolvePath(arg));
}

Command handleDroppedURLs("handle-dropped-urls", "PATH|URL...", 0, -1, [](const QStringList& args) {
  QList<QUrl> urls;
  for (const QString& a : args) urls.append(argumentURL(a));
  const bool handled = sharedViewState().handleDroppedURLs(urls);
  // Image overlays start on the next turn of the event loop, as in the window.
  QCoreApplication::processEvents();
  printJson({{"handled", handled}});
});

Command loadPendingDrop("load-pending-drop", "master-duration|current-time", 1, 1, [](const QStringList& args) {
  if (args[0] == QLatin1String("master-duration")) {
    sharedViewState().loadPendingDrop(EditorViewState::DropTime::masterDuration);
  } else if (args[0] == QLatin1String("current-time")) {
    sharedViewState().loadPendingDrop(EditorViewState::DropTime::currentTime);
  } else {
    throw CommandError{QStringLiteral("expected master-duration or current-time, got ") + args[0]};
  }
});

Command prepareExportRange("prepare-export-range", "", 0, 0, [](const QStringList&) {
  EditorViewState& view = sharedViewState();
  view.prepareExportRange();
  printJson({{"exportStart", view.exportStart()}, {"exportDuration", view.exportDuration()}});
});

Command openPendingProject("open-pending-project", "", 0, 0,
                           [](const QStringList&) { sharedViewState().openPendingProject(); });

}  // namespace

void attachViewState(NoltEditorEngine& engine) {
  if (!viewSlot()) viewSlot() = new EditorViewState(engine);
}

nlohmann::ordered_json viewStateJson() {
  const QJsonObject fields = QJsonObject::fromVariantMap(sharedViewState().plainFields());
  return nlohmann::ordered_json::parse(QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString());
}

}  // namespace tovalen::driver
