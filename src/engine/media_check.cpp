#include "engine/media_check.h"

#include "editing/timeline_queries.h"
#include "engine/media_names.h"
#include "engine/optimized_copy.h"
#include "engine/picture_check.h"
#include "platform/av/asset.h"
#include "platform/system/regular_file.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tovalen {

namespace {

enum class Need { video, sound, picture };

// How far a file's end may fall short of where a clip plays it to: the file's length and the
// clip's range are the same time read twice (the clip's saved in a project to a microsecond),
// and a clip is placed to its file's end, so only a file shortened since falls further short.
constexpr double kShortfallSeconds = 0.1;

QString pathText(const QUrl& url) {
  const std::optional<QString> path = localPathForURL(url);
  return path ? *path : url.toString();
}

// What one look at a file found: why it cannot be read, or where its media ends.
struct Answer {
  std::optional<QString> problem;
  MediaTime end;  // the end of its longest track (pictures: none)
};

// The answers of one check, by file and need.
class Checker {
 public:
  const Answer& answer(const QUrl& url, Need need) {
    const QString key = url.toString(QUrl::FullyEncoded) + QLatin1Char('#') + QString::number(int(need));
    const auto known = answers_.constFind(key);
    if (known != answers_.cend()) return *known;
    return *answers_.insert(key, look(url, need));
  }
  // Lets go of the pictures the check read anew, kept for a drawing that is not to come.
  void releasePicturesReadAnew() const {
    for (const QUrl& url : picturesReadAnew_) releaseCheckedPicture(url);
  }
  // Why TRACK cannot play its clip from URL within SCOPE, naming the file; nothing when it can.
  std::optional<QString> problem(const QUrl& url, Need need, const EditorTrack& track, const MediaCheckScope& scope) {
    const Answer& a = answer(url, need);
    if (a.problem || need == Need::picture) return a.problem;
    // A file shortened after its clip was made (cut off, or written again shorter) would be
    // played to its end and silence or nothing after it.
    const double wanted = playedUntil(track, scope);
    if (!(wanted > a.end.seconds() + kShortfallSeconds)) return std::nullopt;
    return pathText(url) + QStringLiteral(" holds %1 s of media, but a clip plays it up to %2 s")
                               .arg(QString::number(a.end.seconds(), 'f', 3), QString::number(wanted, 'f', 3));
  }

  // The file TRACK plays: its source, or for a constant-frame-rate copy that no longer stands for
  // the user's file (or cannot tell, the file being gone), that file.
  const QUrl& played(const EditorTrack& track) {
    if (!track.originalSourceURL) return *track.assetURL;
    const QString key = track.assetURL->toString(QUrl::FullyEncoded) + QLatin1Char('\n') +
                        track.originalSourceURL->toString(QUrl::FullyEncoded);
    auto known = copies_.constFind(key);
    if (known == copies_.cend())
      known = copies_.insert(key, CopyStanding::of(*track.assetURL, *track.originalSourceURL).state == CopyStanding::State::stands);
    return *known ? *track.assetURL : *track.originalSourceURL;
  }

 private:
  Answer look(const QUrl& url, Need need) {
    const std::optional<QString> path = localPathForURL(url);
    if (!path) return {url.toString() + QStringLiteral(" is not a local file"), {}};
    // Missing, not a regular file (a FIFO, a device, a folder) or not readable: nothing is read.
    if (std::optional<QString> refused = RegularFile::checkReadable(*path)) return {refused, {}};
    if (need == Need::picture) {
      const CheckedPicture checked = checkPicture(url);
      if (checked.readAnew) picturesReadAnew_.append(url);
      return {checked.refusal, {}};
    }
    const auto probed = Asset::create(url)->probe();
    if (!probed) return {*path + QStringLiteral(" cannot be read as media: ") + probed.error().description, {}};
    // The rebuild places a clip only on a track whose times are known.
    const MediaType type = need == Need::video ? MediaType::Video : MediaType::Audio;
    for (const AssetTrack& t : probed.value()->tracksOfType(type))
      if (holdsSamples(t)) return {std::nullopt, probed.value()->duration};
    return {holdsNoMediaText(*path, type), {}};
  }

  // Where in its file TRACK is played to within SCOPE, in seconds: the end of its range, or the
  // point of its file that shows where the scope ends, when the scope ends before the clip does.
  static double playedUntil(const EditorTrack& track, const MediaCheckScope& scope) {
    const MediaTimeRange& range = track.timeRangeInAsset;
    const double end = range.end().seconds();
    if (!scope.range) return end;
    const MediaTime until = scope.range->duration > MediaTime::zero() ? scope.range->end() : scope.range->start;
    if (until >= track.endTimeInTimeline()) return end;
    return std::min(end, range.start.seconds() + (until - track.startTimeInTimeline).seconds() * playbackSpeed(track));
  }

  QHash<QString, Answer> answers_;
  QHash<QString, bool> copies_;  // whether each copy stands for its file, by copy and file
  QList<QUrl> picturesReadAnew_;
};

bool inScope(const EditorTrack& track, const MediaCheckScope& scope) {
  if (!scope.range) return true;
  const MediaTime start = track.startTimeInTimeline;
  const MediaTime end = track.endTimeInTimeline();
  const MediaTimeRange& range = *scope.range;
  if (!(range.duration > MediaTime::zero())) return start <= range.start && range.start < end;
  return start < range.end() && range.start < end;
}

}  // namespace

QList<UnreadableMedia> findUnreadableMedia(const QList<EditorTrack>& tracks, const MediaCheckScope& scope,
                                           const std::function<bool()>& cancelled) {
  Checker checker;
  QList<UnreadableMedia> found;
  for (const EditorTrack& track : tracks) {
    if (cancelled && cancelled()) break;
    if (!scope.everyTrack && !track.isVisible) continue;
    if (!inScope(track, scope)) continue;
    if (track.assetURL) {
      const Need need = track.isAudioOnly ? Need::sound : Need::video;
      if (!scope.everyTrack) {
        // A picture an export of sound leaves out, or sound nobody hears, is not needed.
        if (need == Need::video && !scope.pictures) continue;
        if (need == Need::sound && (!scope.sound || !(track.volume > 0))) continue;
      }
      // A proxy stands for its clip's file only while that file is unchanged: the file is what
      // the clip plays, whether the rebuild reads it or its proxy. So does a copy for the user's.
      // Whichever file the clip plays, the user knows theirs: that is the file named.
      const QUrl& file = checker.played(track);
      if (std::optional<QString> why = checker.problem(file, need, track, scope))
        found.append({track.id(), pathText(*usersFile(track)), MediaNames({track}).named(*why)});
    } else if (track.imageURL && (scope.pictures || scope.everyTrack)) {
      if (std::optional<QString> why = checker.problem(*track.imageURL, Need::picture, track, scope))
        found.append({track.id(), pathText(*track.imageURL), *why});
    }
  }
  // A check called off keeps nothing it read for a drawing that will not come.
  if (cancelled && cancelled()) checker.releasePicturesReadAnew();
  return found;
}

bool holdsSamples(const AssetTrack& track) {
  return track.timeRange.start.isNumeric() && track.timeRange.duration.isNumeric() &&
         track.timeRange.duration > MediaTime::zero();
}

QString holdsNoMediaText(const QString& path, MediaType type) {
  return path + (type == MediaType::Video ? QStringLiteral(" holds no picture") : QStringLiteral(" holds no sound"));
}

QString unreadableMediaText(const QList<UnreadableMedia>& unreadable) {
  QStringList reasons;
  QSet<QString> seen;
  for (const UnreadableMedia& u : unreadable) {
    if (seen.contains(u.reason)) continue;
    seen.insert(u.reason);
    reasons.append(u.reason);
  }
  return QStringLiteral("Missing or unreadable media: ") + reasons.join(QStringLiteral("; "));
}

}  // namespace tovalen
