// A window that shows the timeline panel over a sample project (three lanes with a selected, a
// hidden and a muted clip, a linked pair, keyframes and markers, and a fourth lane of three
// pictures), for the process check that reads it over AT-SPI and photographs it on a virtual
// screen. Runs until it is closed or killed.
//
// With TOVALEN_SHOWCASE_IMAGES set, the pictures are written into that folder; with
// TOVALEN_SHOWCASE_EXPORT set, every folder panel answers that folder (the lane export).
#include "engine/nolt_editor_engine.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace tovalen;

namespace {

EditorTrack clip(const QString& file, double start, double seconds, int64_t lane) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/") + file);
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

// Answers every folder panel with one folder, cancels the others.
class FixedFolderChooser : public FileChooser {
 public:
  explicit FixedFolderChooser(QString folder) : folder_(std::move(folder)) {}
  void chooseSaveFile(const QString&, const QString&, const QString&, Completion completion) override {
    completion(std::nullopt);
  }
  void chooseOpenFile(const QString&, const QStringList&, Completion completion) override { completion(std::nullopt); }
  void chooseFolder(const QString&, const QString&, Completion completion) override {
    completion(folder_.isEmpty() ? std::nullopt : std::optional<QString>(folder_));
  }

 private:
  QString folder_;
};

// A picture of COLOUR saved as NAME in FOLDER (its format from the name's extension, PNG without).
QString writePicture(const QString& folder, const QString& name, const QColor& colour) {
  QImage image(320, 180, QImage::Format_RGB32);
  image.fill(colour);
  QPainter(&image).drawText(image.rect(), Qt::AlignCenter, name);
  const QString path = QDir(folder).filePath(name);
  image.save(path, name.contains(QLatin1Char('.')) ? nullptr : "PNG");
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-timeline-showcase"));
  QTemporaryDir cache;
  EngineServices services;
  services.cacheFolder = [&cache] { return cache.path(); };
  services.fileChooser = std::make_shared<FixedFolderChooser>(qEnvironmentVariable("TOVALEN_SHOWCASE_EXPORT"));
  NoltEditorEngine engine(std::move(services));

  EditorTrack video = clip(QStringLiteral("Interview take 3.mp4"), 0.5, 6, 0);
  EditorTrack sound = clip(QStringLiteral("Interview take 3.mp4"), 0.5, 6, 1);
  sound.isAudioOnly = true;
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  EditorTrack hidden = clip(QStringLiteral("broll.mov"), 7, 4, 0);
  hidden.isVisible = false;
  EditorTrack muted = clip(QStringLiteral("music.m4a"), 8, 5, 1);
  muted.isAudioOnly = true;
  muted.volume = 0;
  EditorTrack title = clip(QString(), 2, 3, 2);
  title.assetURL.reset();
  title.textPayload = QStringLiteral("Opening title");
  title.setPositionKeyframes({{MediaTime::fromSeconds(2.5, 600), {0.2, 0.2}}, {MediaTime::fromSeconds(4, 600), {0.8, 0.5}}});
  EditorTrack shape = clip(QString(), 6, 2.5, 2);
  shape.assetURL.reset();
  shape.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  QString pictures = qEnvironmentVariable("TOVALEN_SHOWCASE_IMAGES");
  if (pictures.isEmpty()) pictures = cache.path();
  QList<EditorTrack> slides;
  const struct {
    const char* name;
    double start;
    QColor colour;
  } stills[] = {{"slide-b.jpeg", 4, QColor(40, 90, 160)}, {"slide-a.png", 0.5, QColor(160, 60, 40)},
                {"slide-c", 7.5, QColor(40, 140, 70)}};
  for (const auto& still : stills) {
    EditorTrack slide = clip(QString(), still.start, 3, 3);
    slide.assetURL.reset();
    slide.imageURL = QUrl::fromLocalFile(writePicture(pictures, QString::fromLatin1(still.name), still.colour));
    slides.append(slide);
  }
  engine.setTracks({video, sound, hidden, muted, title, shape, slides[0], slides[1], slides[2]});
  engine.updateMasterDuration();
  engine.setSelection(title.id(), {title.id(), shape.id()});
  engine.setMarkers({{QUuid::createUuid(), MediaTime::fromSeconds(1, 600), TimelineMarkerType::chapter, QStringLiteral("Intro")},
                     {QUuid::createUuid(), MediaTime::fromSeconds(5.5, 600), TimelineMarkerType::highlight, std::nullopt},
                     {QUuid::createUuid(), MediaTime::fromSeconds(9, 600), TimelineMarkerType::bug, QStringLiteral("Glitch")}});

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tovalen Timeline"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new TimelinePanel(engine, &window);
  layout->addWidget(panel);
  window.resize(1100, 300);
  window.show();
  panel->state().setZoom(70);
  engine.setCurrentTime(MediaTime::fromSeconds(3.2, 600));
  return QApplication::exec();
}
