// The media strips of the timeline's clips: the loads that fill them and their drawing.
//
// Loading. Each clip that shows media has one loader with two loads, a waveform and a filmstrip,
// each identified by its key (clip_strip_keys.h). A load runs when its clip first appears, runs
// again when its key changes (the old request is cancelled and its answer dropped), and is
// cancelled when the clip goes. Answers are written on the main thread into waveforms() and
// thumbnails() under the track id, replacing what was there, and stripsChanged() asks for a
// repaint. Entries stay while their track exists; a deleted track's entries go, and when an undo
// brings it back its loads run again and are answered from the caches' memory.
//
// - Only clips in view load: once the view has said which clips it shows (setVisibleTrackIDs), a
//   clip out of view asks for nothing until it comes into view, and what it loaded before stays.
//   Its track is looked at only then too (or while a load of it is out), so a change to a long
//   timeline costs the clips in view. Until then every clip counts as in view. Only a few requests are out at once; the rest wait,
//   in the order the view lists its clips (in the order they were asked for before it has).
// - Failures leave the maps as they were and print one line per failed attempt:
//   "⚠️ Timeline: Failed to generate waveform for <ID>: <text>" (nothing when the file simply has
//   no sound, "noAudioTrack") or "⚠️ Timeline: Failed to generate thumbnails for <ID>: <text>".
//   An audio clip whose waveform failed stops showing that it waits for one (stripsChanged asks
//   for the repaint), until its key changes and it loads again.
// - While a clip's edge is dragged its source range changes with every mouse move; holdReloads()
//   keeps its loads (and its partner's) as they are until releaseReloads(), which then reloads
//   once for the final range.
// - The tracks are looked at once per event-loop turn (a timer on the given clock), however many
//   changes the engine announced in it.
// - When the engine finds files changed since it read them (sourceFilesChanged), the strips of
//   the clips that show them load again, and the caches make them again from the files as they
//   are now; what was made of the files before is no longer shown. A clip whose constant-frame-rate
//   copy is gone (its cache folder deleted) loads again once the engine has moved it back to its
//   own file, which changes its keys.
//
// Drawing (paint): a video clip shows its frames along its whole length at 75 % opacity, in tiles
// of the frames' shape as tall as the clip, each the frame that stands for the time at its middle
// (FilmstripView; a faint white wash until they arrive); an audio-only clip its waveform in white
// at 50 %, 4 points in from top and bottom (a small progress ring until it arrives or fails); a
// still image clip its picture filling a 48-point strip at 60 % (grey at 30 % while it loads or
// when it cannot be read). Frames are scaled to a tile once per clip height, not on every paint. Still
// images are decoded off the main thread at about the size they are drawn and kept under a byte
// budget, least recently drawn first out.
#pragma once

#include "model/editor_track.h"
#include "platform/system/clock.h"
#include "clip_strip_sources.h"
#include "waveform_view.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace tovalen {

class NoltEditorEngine;

class ClipStrips : public QObject {
  Q_OBJECT

 public:
  using Frames = std::shared_ptr<const std::vector<QImage>>;

  struct Options {
    int maxConcurrentLoads = 4;                  ///< requests out at once
    qint64 imageByteBudget = 64ll * 1024 * 1024;  ///< decoded still images kept
  };

  /// Strips loaded from SOURCES, with the track check timed by CLOCK.
  ClipStrips(std::shared_ptr<StripSources> sources, std::shared_ptr<Clock> clock, Options options,
             QObject* parent = nullptr);
  ClipStrips(std::shared_ptr<StripSources> sources, std::shared_ptr<Clock> clock, QObject* parent = nullptr)
      : ClipStrips(std::move(sources), std::move(clock), Options{}, parent) {}
  ~ClipStrips() override;

  /// Follows ENGINE's tracks from now on (looked at at once, then after every change).
  void attach(NoltEditorEngine* engine);
  /// Brings the loaders in line with TRACKS now.
  void setTracks(const QList<EditorTrack>& tracks);

  /// The clips in view, in the order their loads go; from now on only they load.
  void setVisibleTrackIDs(const QList<QUuid>& ids);
  /// Keeps ID's loads (and its linked partner's) as they are while its length is dragged.
  void holdReloads(const QUuid& id);
  /// Ends holdReloads(ID): loads whose key changed meanwhile run once now.
  void releaseReloads(const QUuid& id);

  /// Waveform levels per track id.
  const QHash<QUuid, WaveformView::Samples>& waveforms() const { return waveforms_; }
  /// Filmstrip frames per track id.
  const QHash<QUuid, Frames>& thumbnails() const { return thumbnails_; }

  int loadsRunning() const { return running_; }  ///< requests out now
  int loadsWaiting() const;                       ///< requests waiting to go out (of clips in view)
  qint64 imageBytes() const { return imageBytes_; }  ///< decoded still images kept now
  int tilesScaled() const { return tilesScaled_; }    ///< filmstrip frames scaled to a tile so far
  int clipsLookedAt() const { return clipsLookedAt_; }  ///< clips whose loads were checked against their track so far

  /// True when TRACK shows a strip: a video clip, an audio-only clip or a still image.
  static bool drawsStrip(const EditorTrack& track);
  /// Draws TRACK's strips into CLIPRECT; only what falls in EXPOSED (default: all) is drawn.
  void paint(QPainter& p, const EditorTrack& track, const QRectF& clipRect, const QRectF& exposed = QRectF());

 signals:
  /// New strip content for TRACKID arrived; its clip should be drawn again.
  void stripsChanged(const QUuid& trackID);

 private:
  enum class Kind { Waveform, Thumbnails };
  struct Load {
    QString key;           // the key of the request made (or waiting)
    quint64 serial = 0;    // tells a queued or answered request of this load from a stale one
    bool waiting = false;  // in the queue
    bool running = false;  // out to the source
    bool failed = false;   // answered with an error
    std::function<void()> cancel;
  };
  struct Loader {
    EditorTrack track;
    Load waveform;
    Load thumbnails;
    quint64 seen = 0;  // the tracks it was last looked at in (tracksSeen_ then)
  };
  struct Job {
    QUuid id;
    Kind kind;
    quint64 serial;
  };
  struct ScaledRow {  // a clip's frames scaled to a tile of one height
    const void* frames = nullptr;
    double height = 0;
    double dpr = 0;
    std::vector<QPixmap> tiles;
    QPixmap row;          // the tiles laid out for one clip width
    double rowWidth = 0;  // that width
  };
  struct DrawnWaveform {  // a clip's waveform drawn once for one size
    const void* samples = nullptr;
    QSizeF size;
    double dpr = 0;
    QPixmap pixmap;
  };
  struct DrawnImage {  // a clip's picture scaled to its strip once per size
    qint64 image = 0;
    QSizeF size;
    double dpr = 0;
    QPixmap pixmap;
  };
  struct StillImage {
    QImage image;
    bool loading = false;
    quint64 lastUse = 0;
  };

  void scheduleSync();
  void syncFromEngine();
  /// The files at URLS changed: the strips of the clips that show them load again.
  void reloadFiles(const QList<QUrl>& urls);
  void lookAt(const QUuid& id);
  void lookAt(const EditorTrack& track);
  void update(Loader& loader, Kind kind, bool wanted, const QString& key);
  void stop(Load& load);
  void enqueue(const QUuid& id, Kind kind, Load& load, const QString& key);
  void pump();
  bool startNext();
  void start(const QUuid& id, Kind kind, Load& load);
  void finished(const QUuid& id, Kind kind, quint64 serial, const std::optional<MediaError>& error);
  Load* loadFor(const QUuid& id, Kind kind, quint64 serial);

  void paintFilmstrip(QPainter& p, const EditorTrack& track, const QRectF& rect, const QRectF& exposed);
  void paintWaveform(QPainter& p, const EditorTrack& track, const QRectF& rect, const QRectF& exposed);
  void paintImage(QPainter& p, const EditorTrack& track, const QRectF& rect, const QRectF& exposed);
  QImage stillImage(const QUrl& url, const QSize& pixels);
  void trimImages(const QString& keep);

  std::shared_ptr<StripSources> sources_;
  std::shared_ptr<Clock> clock_;
  Options options_;
  QPointer<NoltEditorEngine> engine_;
  Clock::TimerId syncTimer_ = 0;
  QList<EditorTrack> tracks_;
  QHash<QUuid, qsizetype> positions_;  // each id's first place in tracks_
  quint64 tracksSeen_ = 0;             // counts the track lists set
  int clipsLookedAt_ = 0;

  QHash<QUuid, Loader> loaders_;
  QHash<QUuid, int> holds_;  // held ids (a partner is held with its clip)
  std::deque<Job> queue_;                  // the loads waiting, while every clip counts as in view
  std::optional<QList<QUuid>> inView_;      // the clips in view, once the view has said
  int running_ = 0;
  bool pumping_ = false;
  quint64 nextSerial_ = 1;

  QHash<QUuid, WaveformView::Samples> waveforms_;
  QHash<QUuid, Frames> thumbnails_;
  QHash<QUuid, ScaledRow> scaled_;
  QHash<QUuid, DrawnWaveform> drawnWaveforms_;
  QHash<QUuid, DrawnImage> drawnImages_;
  QHash<QString, StillImage> images_;
  QSet<QString> unreadableImages_;
  qint64 imageBytes_ = 0;
  quint64 useCounter_ = 0;
  int tilesScaled_ = 0;
};

}  // namespace tovalen
