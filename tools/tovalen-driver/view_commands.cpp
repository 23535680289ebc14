// The editor window's view state, headless, beside the driver's engine.
//
//   handle-dropped-urls PATH|URL...            drops files on the window: a drop of anything but
//                                              local files that are not folders is refused whole,
//                                              as the window refuses it; prints
//                                              {"handled": true|false}, what the window's drop says
//   load-pending-drop master-duration|current-time
//                                              answers "Add Media" for the file waiting there
//                                              ("Append to Timeline" or "Create Overlay Layer"),
//                                              as its button does
//   prepare-export-range                       prints {"exportStart": s, "exportDuration": s}
//   open-pending-project                       answers "Discard" to "Save changes before closing?"
//                                              and waits until the waiting project is open; with no
//                                              question up, shows the open panel (which the driver
//                                              cancels)
//   timecode-readout                           prints {"timecode": the top bar's readout text}
//   parse-timecode-input TEXT                  prints {"seconds": where Return in the timecode
//                                              field would seek with TEXT typed, or null}
//   seek-to-seconds S                          seeks as the timecode field does (timescale 600,
//                                              latest wins) and waits until the picture is there
// `state` shows the view state's plain fields under "view". Every command leaves the view state's
// flags as the window's own control leaves them.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/timecode.h"
#include "platform/system/notification_center.h"
#include "platform/system/number_format.h"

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
  // The window takes a drop only when the view state accepts all of it, then hands it over.
  const bool handled = EditorViewState::acceptsDrop(urls) && sharedViewState().handleDroppedURLs(urls);
  // Image overlays start on the next turn of the event loop, as in the window.
  QCoreApplication::processEvents();
  printJson({{"handled", handled}});
});

Command loadPendingDrop("load-pending-drop", "master-duration|current-time", 1, 1, [](const QStringList& args) {
  // The question's buttons: "Append to Timeline" (0), "Create Overlay Layer" (1).
  int button = 0;
  if (args[0] == QLatin1String("master-duration")) {
    button = 0;
  } else if (args[0] == QLatin1String("current-time")) {
    button = 1;
  } else {
    throw CommandError{QStringLiteral("expected master-duration or current-time, got ") + args[0]};
  }
  sharedViewState().answerAlert(EditorAlertKind::addMedia, button);
});

Command prepareExportRange("prepare-export-range", "", 0, 0, [](const QStringList&) {
  EditorViewState& view = sharedViewState();
  view.prepareExportRange();
  printJson({{"exportStart", view.exportStart()}, {"exportDuration", view.exportDuration()}});
});

Command openPendingProject("open-pending-project", "", 0, 0, [](const QStringList&) {
  EditorViewState& view = sharedViewState();
  if (!view.showingProjectSwitchAlert()) {
    view.openPendingProject();
    return;
  }
  // "Discard": the open project goes, and the waiting one opens a moment later.
  bool opened = false;
  QObject context;
  QObject::connect(&view, &EditorViewState::pendingProjectURLChanged, &context, [&view, &opened] {
    if (!view.pendingProjectURL()) opened = true;
  });
  view.answerAlert(EditorAlertKind::saveChangesBeforeClosing, 1);
  waitFor(opened, "the waiting project to open");
});

Command timecodeReadout("timecode-readout", "", 0, 0, [](const QStringList&) {
  printJson({{"timecode", sharedViewState().timecodeReadout().toStdString()}});
});

Command parseTimecodeInput("parse-timecode-input", "TEXT", 1, 1, [](const QStringList& args) {
  const NoltEditorEngine& engine = sharedEngine();
  const auto seconds = timecode::parseTimecodeInput(args[0], engine.currentTime().seconds(),
                                                    timecode::readoutFrameRate(engine.projectFPS()));
  printJson({{"seconds", seconds ? nlohmann::ordered_json(*seconds) : nlohmann::ordered_json(nullptr)}});
});

Command seekToSeconds("seek-to-seconds", "S", 1, 1, [](const QStringList& args) {
  bool done = false;
  const auto seconds = parseDouble(args[0]);
  if (!seconds) throw CommandError{QStringLiteral("expected seconds, got ") + args[0]};
  sharedViewState().seekToSeconds(*seconds, [&done] { done = true; });
  waitFor(done, "seek");
});

}  // namespace

EditorViewState& sharedViewState() {
  sharedEngine();  // makes the view state with the engine
  return *viewSlot();
}

void attachViewState(NoltEditorEngine& engine) {
  if (viewSlot()) return;
  viewSlot() = new EditorViewState(engine);
  // Requests for the window's sheets (the AI Image card's) are answered as the window answers them.
  viewSlot()->observeNotifications(NotificationCenter::instance());
}

nlohmann::ordered_json viewStateJson() {
  const QJsonObject fields = QJsonObject::fromVariantMap(sharedViewState().plainFields());
  return nlohmann::ordered_json::parse(QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString());
}

}  // namespace tovalen::driver
