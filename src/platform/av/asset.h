// Media assets: a file's tracks and their properties, loaded off the main thread.
//
// `Asset::create` never fails and does no I/O; every property comes from one probe of the file
// (libavformat, demuxer only unless a stream lacks codec parameters), run at most once per
// asset and cached with it. Results reach callers either asynchronously (`load`, `loadTracks`,
// `loadDuration`: the probe runs on a worker and the callback runs on the main thread, and only
// while the given context object still lives) or blocking (`probe`, `tracks`, `duration`), for
// code already running on a worker. A process-wide probe cache by path makes many assets on one
// file cost one probe. A probe, kept by an asset or by the process, is used only while its file
// holds the bytes it was made from (file_identity.h: a stat while nothing changed): a file
// written again is probed again.
//
// Only local files are opened: the URL must be a file URL (or a plain absolute path); FFmpeg
// gets "file:" + the absolute path with protocol_whitelist=file, and playlist-style demuxers
// (concat, HLS, ...) are refused. Any other URL gives an asset whose loads fail with
// "unsupported URL scheme".
//
// Track properties follow the media's own clock: a track's time range is expressed in the
// stream's timescale (1/time_base), its trackID is the stream index + 1, and cover art
// (attached pictures) is not a video track.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "core/picture_orientation.h"
#include "core/sample_aspect_ratio.h"
#include "platform/system/file_identity.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovalen {

/// Kinds of tracks an asset exposes.
enum class MediaType { Video, Audio };

/// What a proxy of this program's records in its metadata of how the file it was made from times
/// the pictures of its first video track, which the proxy's own pictures, each lasting until the
/// next, cannot keep (`kOwnFrameKey`, `kStatedPictureDurationKey`, `kFirstPictureKey`).
struct ProxyRecord {
  /// The file's own frame as ffmpeg takes its rate (invalid: unknown), in place of the proxy's.
  std::optional<MediaTime> ownFrame;
  /// The duration every picture of the file states (invalid: none states one); nothing where each
  /// picture's own is the file's.
  std::optional<MediaTime> statedPictureDuration;
  /// Where the file's first picture starts, which the proxy starts at its track's start (the
  /// file's pictures show from there too); nothing where the two start alike.
  std::optional<MediaTime> statedFirstPicture;
};

/// One video or audio stream of an asset, as probed. A plain value.
struct AssetTrack {
  int32_t trackID = 0;           ///< stream index + 1, unique in the asset
  int streamIndex = -1;          ///< FFmpeg stream index
  MediaType mediaType = MediaType::Video;  ///< video or audio
  QString codecName;             ///< FFmpeg codec name ("h264", "aac", ...)
  MediaTimeRange timeRange;      ///< start and duration in the track's own timescale
  int32_t naturalTimeScale = 0;  ///< the track's timescale (1/time_base)
  float estimatedDataRate = 0;   ///< bits per second, 0 when unknown
  /// In a file whose lengths are where its packets end (MPEG-TS, program streams, movies that
  /// state no length), how far behind the file's other tracks this track's packets are stored, on
  /// average; in a file whose data ends before the length it states, how far this track's data
  /// ends before the others' where it was cut; invalid in a file that holds the lengths it states.
  /// Muxers store one track ahead of another (a DVD's picture about 0.6 s ahead of its sound): a
  /// recording cut off ends its tracks that far apart, whatever their sound and picture were.
  MediaTime storedBehind;

  // Video
  QSize naturalSize;             ///< stored frame size, sample shape and transform not applied
  /// The shape of the stored samples: the stream's (the container's) when it states one, else
  /// the decoder's, as ffmpeg takes it; square when neither does or the ratio is absurd.
  SampleAspectRatio sampleAspect;
  /// Maps the stored frame onto the upright display (row vectors, x' = m11 x + m21 y + dx);
  /// identity when the file has no display matrix. The translation puts the upright picture's
  /// top-left corner at the origin: a quarter turn clockwise of a W x H frame is (0, 1, -1, 0, H, 0).
  QTransform preferredTransform;
  /// Frames per second (avg_frame_rate, else r_frame_rate), 0 unknown; the rate of
  /// `measuredSpacing` where that is known.
  float nominalFrameRate = 0;
  /// One picture as ffmpeg's conversion takes the stream's rate (its guess from r_frame_rate),
  /// which a picture that states no duration of its own lasts; invalid when unknown.
  MediaTime guessedFrame;
  /// Where the stream states its clock as its rate and no average (an MPEG-TS of pictures up to
  /// 16 ms off a 30 fps grid states 90000/1, its time base's): its pictures' average spacing,
  /// measured over its first packets; invalid otherwise. ffmpeg's conversion lasts each such
  /// picture its guess, a tick, and so shows each on a frame of its own at their rate.
  MediaTime measuredSpacing;
  /// A proxy's record of the file it was made from, as the file's metadata states it; nothing
  /// where it states none. It speaks of another file: a reader takes it only where the file is
  /// known to be a proxy that stands for that file (`CompositionTrackSegment::standsIn`); any other
  /// file is read as ffmpeg reads it, whatever its tags say.
  std::optional<ProxyRecord> proxyRecord;
  MediaTime minFrameDuration;    ///< shortest frame duration, invalid when unknown

  // Audio
  int sampleRate = 0;            ///< samples per second per channel
  int channelCount = 0;          ///< channels
  QString channelLayout;         ///< FFmpeg's layout name ("stereo", "5.1", "mono", ...)

  /// The size shown: the natural size in its samples' shape (`shapedSize`), then turned by the
  /// preferred transform (width and height swapped for quarter turns and mirrors across a
  /// diagonal).
  QSize displaySize() const;
  /// The natural size in its samples' shape, before any turn: the width times the sample aspect
  /// ratio, the height as stored.
  QSize shapedSize() const { return sampleAspect.shownSize(naturalSize); }
  /// How the preferred transform shows the stored picture: the turn and mirror every reader,
  /// size and analysis of the track takes.
  PictureOrientation orientation() const;
};

/// One picture of TRACK: its stated frame rate's, else its shortest picture's; invalid when it
/// states neither. The frames of the common rates are whole ticks of 1/600000 s (1001/30000 s is
/// 20,020), so that a sound one frame longer than the picture is told from a shorter one.
MediaTime pictureDuration(const AssetTrack& track);

/// One packet of TRACKS' sound: the longest of the shortest packets of its sound tracks (video
/// tracks are passed over); invalid when none is known.
MediaTime soundPacket(const std::vector<AssetTrack>& tracks);

/// How far a file's pictures may fall short of its sound and still be its pictures there, for
/// pictures of FRAME and sound in packets of PACKET (most muxers write a file's sound first, by
/// an encoder's delay, and end it with a whole packet): the longer of a frame and a packet
/// (invalid when neither is known). A clip whose picture ends less than `end` before the clip
/// does holds its last picture to its end; one whose picture starts less than `start` after the
/// clip's start (`end`, counted from the frame nearest the picture's start: half a frame more)
/// shows its first picture from the clip's start. Pictures that start or end farther away leave
/// the background there.
struct PictureReach {
  MediaTime start;
  MediaTime end;
};
PictureReach pictureReach(const MediaTime& frame, const MediaTime& packet);

/// The metadata key under which a file made from another (an ExportSession's output) records
/// that file's identity (FileIdentity::toText()).
inline constexpr char kMadeFromMetadataKey[] = "com.tovalen.madeFrom";

/// The metadata keys under which a proxy records how the file it was made from times its first
/// video track's pictures where the proxy's own times cannot: the duration every picture states
/// (`MediaTime` as "value/timescale", "none" where none states one, "several" where they state
/// several, as the proxy's pictures do) and the file's own frame as ffmpeg takes its rate.
inline constexpr char kStatedPictureDurationKey[] = "com.tovalen.pictureDuration";
inline constexpr char kOwnFrameKey[] = "com.tovalen.ownFrame";
/// And where the file's first picture starts, where that is later than the track's start (an AVI
/// file's whose decoder holds pictures back), "value/timescale".
inline constexpr char kFirstPictureKey[] = "com.tovalen.firstPicture";

/// TIME as such a record: "value/timescale", or "none" where it is not numeric.
QByteArray timeRecord(const MediaTime& time);
/// The time a record states (invalid for "none"); nothing when it is no record of a time.
std::optional<MediaTime> recordedTime(const QByteArray& record);

/// Everything one probe learns about a file.
struct AssetInfo {
  QString path;                  ///< absolute local path that was probed
  /// The file as it was when the probe began: the probe stands for the file only while it
  /// matches (FileIdentity::matches).
  std::optional<FileIdentity> identity;
  /// The file this one was made from, as recorded in it when it was made (a proxy's source);
  /// nothing when it records none.
  std::optional<FileIdentity> madeFrom;
  QString formatName;            ///< demuxer name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", ...)
  MediaTime duration;            ///< length of the media
  std::vector<AssetTrack> tracks;  ///< video and audio tracks in stream order

  /// Tracks of TYPE in file order.
  std::vector<AssetTrack> tracksOfType(MediaType type) const;
  /// The track with TRACKID, or nothing.
  std::optional<AssetTrack> trackWithID(int32_t trackID) const;
};

class Asset : public std::enable_shared_from_this<Asset> {
 public:
  /// An asset for URL. No I/O; never fails (a bad URL or missing file fails the loads).
  static std::shared_ptr<Asset> create(const QUrl& url);
  /// An asset for a local PATH (made absolute).
  static std::shared_ptr<Asset> createForPath(const QString& path);

  QUrl url() const { return url_; }  ///< the URL the asset was created with, unchanged
  /// The absolute local path, or empty when the URL is not a local file.
  QString localPath() const { return path_; }

  // Blocking forms (call from workers; the first call probes, later calls return the cache).

  /// Probes the file once, and again once it changed, and returns the shared result or error.
  MediaResult<std::shared_ptr<const AssetInfo>> probe() const;
  /// Tracks of TYPE in file order; an empty list when there is none.
  MediaResult<std::vector<AssetTrack>> tracks(MediaType type) const;
  /// The asset's duration.
  MediaResult<MediaTime> duration() const;

  // Asynchronous forms: the probe runs on a worker, DONE runs on the main thread (skipped when
  // CONTEXT is gone by then). Always asynchronous, even when the result is cached.

  /// Loads everything.
  void load(QObject* context,
            std::function<void(const MediaResult<std::shared_ptr<const AssetInfo>>&)> done) const;
  /// Loads the tracks of TYPE.
  void loadTracks(MediaType type, QObject* context,
                  std::function<void(const MediaResult<std::vector<AssetTrack>>&)> done) const;
  /// Loads the duration.
  void loadDuration(QObject* context, std::function<void(const MediaResult<MediaTime>&)> done) const;

  /// Empties the process-wide probe cache (tests).
  static void clearProbeCache();

 private:
  explicit Asset(QUrl url);
  QUrl url_;
  QString path_;  // empty when the URL is not local
  mutable std::mutex mutex_;
  mutable std::optional<MediaResult<std::shared_ptr<const AssetInfo>>> result_;
};

/// The local path that URL names, or nothing when it is not a local file URL or absolute path.
std::optional<QString> localPathForURL(const QUrl& url);

}  // namespace tovalen
