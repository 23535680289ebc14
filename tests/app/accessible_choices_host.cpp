// The program's windows exactly as the program makes them (TovalenApp: the editor with its
// timeline, inspector, menus and sheets, the settings window), with one thing more for the
// accessibility sweep (accessible_choices_atspi.py): a local socket, named by the environment's
// TOVALEN_SWEEP_SOCKET, on which the sweep asks, one line at a time, as the headless driver would:
//   state         what the model holds: the tracks' choices, the undo steps, the window's view
//                 state and the choices of the sheets that are up (one JSON line)
//   select KIND...  selects the first clip of each KIND (video, audio, image, text, shape, emoji,
//                 drawing, effect), the first the primary, as clicks on them in the timeline do
//                 ("ok" or an error line)
//   undo-to STEPS takes back the undo steps recorded since there were STEPS, one by one ("ok")
// Everything else the sweep does through the accessibility tree. Runs until it is killed.
#include "app/main_window.h"
#include "app/tovalen_app.h"
#include "engine/nolt_editor_engine.h"
#include "model/enum_traits.h"
#include "platform/system/undo_manager.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/image_sheet/ai_image_insert_sheet.h"
#include "ui/inspector/inspector_cards.h"
#include "ui/kit/motion.h"
#include "ui/story_sheet/ai_batch_generator_sheet.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <cstdio>

using namespace tovalen;

namespace {

QString kindOf(const EditorTrack& t) {
  if (t.effectPayload) return QStringLiteral("effect");
  return trackKindLabel(t).toLower();  // as the inspector's File Info card names it
}

template <typename E>
QJsonValue raw(const std::optional<E>& value) {
  return value ? QJsonValue(rawValueString(*value)) : QJsonValue();
}

QJsonObject trackState(const EditorTrack& t) {
  return {
      {"id", t.id().toString(QUuid::WithoutBraces)},
      {"kind", kindOf(t)},
      {"layoutPreference", rawValueString(t.layoutPreference)},
      {"style", rawValueString(t.style)},
      {"playbackRate", double(t.playbackRate)},
      {"overlayAnimation", rawValueString(t.overlayAnimation)},
      {"emojiAnimation", t.emojiPayload ? QJsonValue(rawValueString(t.emojiPayload->animation)) : QJsonValue()},
      {"imageFitMode", raw(t.imageFitMode)},
      {"imageTransition", raw(t.imageTransition)},
      {"requiresAutoMasking", t.requiresAutoMasking},
      {"maskFaces", t.maskFaces},
      {"maskText", t.maskText},
      {"removeBackground", t.removeBackground()},
      {"removeForeground", t.removeForeground()},
      {"isTypewriter", t.isTypewriter},
      {"isHandDrawn", t.isHandDrawn},
      {"arrowDoubleHeaded", t.shapePayload ? QJsonValue(t.shapePayload->arrowDoubleHeaded) : QJsonValue()},
  };
}

/// The sheet of type T that shows in the main window, if one does.
template <typename T>
T* shown(TovalenApp& app) {
  for (T* sheet : app.mainWindow()->findChildren<T*>())
    if (sheet->isVisible()) return sheet;
  return nullptr;
}

QJsonObject state(TovalenApp& app) {
  NoltEditorEngine& engine = app.engine();
  QJsonArray tracks;
  for (const EditorTrack& t : engine.tracks()) tracks.append(trackState(t));
  QJsonObject out{
      {"tracks", tracks},
      {"steps", engine.undoManager()->undoCount()},
      {"undoName", engine.undoManager()->undoActionName()},
      {"selected", engine.selectedTrackID() ? engine.selectedTrackID()->toString(QUuid::WithoutBraces) : QString()},
      {"selectedCount", int(engine.selectedTrackIDs().size())},
      {"trackingMode", engine.isTrackingModeActive()},
  };
  auto* view = app.mainWindow() ? qobject_cast<EditorCanvasView*>(app.mainWindow()->content()) : nullptr;
  if (!view) return out;
  EditorViewState& s = view->viewState();
  out.insert("view", QJsonObject{{"isDrawMode", s.isDrawMode()},
                                 {"activeDrawTool", rawValueString(s.activeDrawTool())},
                                 {"batchShiftRipple", s.batchShiftRipple()}});
  // The sheets that are up, each by what its choices hold.
  if (auto* sheet = shown<ExportSheetView>(app)) {
    out.insert("exportSheet", QJsonObject{{"fileType", rawValueString(sheet->fileType())},
                                          {"exportMode", rawValueString(sheet->exportMode())},
                                          {"rangeMode", rawValueString(sheet->rangeMode())}});
  }
  if (auto* sheet = shown<AIImageInsertSheet>(app)) {
    AIImageSheetModel& m = sheet->model();
    out.insert("imageSheet", QJsonObject{{"backend", AIImageSheetModel::rawValue(m.backend)},
                                         {"aspectRatio", m.aspectRatio},
                                         {"showAdvanced", m.showAdvanced}});
  }
  if (auto* sheet = shown<AIBatchGeneratorSheet>(app)) {
    AIBatchSheetState& st = sheet->state();
    out.insert("storySheet", QJsonObject{{"imageBackend", AIBatchSheetState::rawValue(st.imageBackend())},
                                         {"aspectRatio", st.imageAspectRatio()},
                                         {"detailLevel", AIBatchSheetState::rawValue(st.detailLevel())}});
  }
  return out;
}

QByteArray answer(TovalenApp& app, const QString& line) {
  const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.value(0) == QLatin1String("state")) return QJsonDocument(state(app)).toJson(QJsonDocument::Compact);
  if (words.value(0) == QLatin1String("select") && words.size() >= 2) {
    // The first clip of each kind named, the first of them the primary.
    QList<QUuid> chosen;
    for (const QString& kind : words.mid(1)) {
      const auto& tracks = app.engine().tracks();
      const auto it = std::find_if(tracks.begin(), tracks.end(), [&kind](const EditorTrack& t) { return kindOf(t) == kind; });
      if (it == tracks.end()) return "error: no clip of kind " + kind.toUtf8();
      chosen.append(it->id());
    }
    app.engine().setSelection(chosen.first(), QSet<QUuid>(chosen.begin(), chosen.end()));
    return "ok";
  }
  if (words.value(0) == QLatin1String("undo-to") && words.size() == 2) {
    // Takes back the steps recorded since the count was STEPS, as Edit > Undo would one by one.
    UndoManager* undo = app.engine().undoManager();
    while (undo->undoCount() > words[1].toInt() && undo->canUndo()) undo->undo();
    return "ok";
  }
  return "error: unknown command " + line.toUtf8();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TovalenApp::configureApplication(application);
  ButtonMotion::setAnimationsEnabled(false);
  const QString name = qEnvironmentVariable("TOVALEN_SWEEP_SOCKET");
  if (name.isEmpty()) {
    std::fprintf(stderr, "TOVALEN_SWEEP_SOCKET names the socket to listen on\n");
    return 2;
  }
  TovalenApp app;
  app.start();
  QLocalServer server;
  QLocalServer::removeServer(name);
  if (!server.listen(name)) {
    std::fprintf(stderr, "cannot listen on %s\n", qPrintable(name));
    return 2;
  }
  QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, &app] {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &app] {
        while (socket->canReadLine()) {
          const QString line = QString::fromUtf8(socket->readLine()).trimmed();
          socket->write(answer(app, line) + '\n');
        }
      });
    }
  });
  return QApplication::exec();
}
