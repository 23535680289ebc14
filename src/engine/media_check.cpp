#include "engine/media_check.h"

#include "engine/picture_check.h"
#include "platform/av/asset.h"
#include "platform/system/regular_file.h"

#include <QHash>
#include <QSet>

namespace tovalen {

namespace {

enum class Need { video, sound, picture };

// The answers of one check, by file and need.
class Checker {
 public:
  std::optional<QString> problem(const QUrl& url, Need need) {
    const QString key = url.toString(QUrl::FullyEncoded) + QLatin1Char('#') + QString::number(int(need));
    const auto known = answers_.constFind(key);
    if (known != answers_.cend()) return *known;
    std::optional<QString> answer = look(url, need);
    answers_.insert(key, answer);
    return answer;
  }
  // Lets go of the pictures the check read anew, kept for a drawing that is not to come.
  void releasePicturesReadAnew() const {
    for (const QUrl& url : picturesReadAnew_) releaseCheckedPicture(url);
  }

 private:
  std::optional<QString> look(const QUrl& url, Need need) {
    const std::optional<QString> path = localPathForURL(url);
    if (!path) return url.toString() + QStringLiteral(" is not a local file");
    // Missing, not a regular file (a FIFO, a device, a folder) or not readable: nothing is read.
    if (std::optional<QString> refused = RegularFile::checkReadable(*path)) return refused;
    if (need == Need::picture) {
      const CheckedPicture checked = checkPicture(url);
      if (checked.readAnew) picturesReadAnew_.append(url);
      return checked.refusal;
    }
    const auto probed = Asset::create(url)->probe();
    if (!probed) return *path + QStringLiteral(" cannot be read as media: ") + probed.error().description;
    // The rebuild places a clip only on a track whose times are known.
    const MediaType type = need == Need::video ? MediaType::Video : MediaType::Audio;
    for (const AssetTrack& t : probed.value()->tracksOfType(type)) {
      if (t.timeRange.start.isNumeric() && t.timeRange.duration.isNumeric()) return std::nullopt;
    }
    return *path + (need == Need::video ? QStringLiteral(" holds no picture") : QStringLiteral(" holds no sound"));
  }

  QHash<QString, std::optional<QString>> answers_;
  QList<QUrl> picturesReadAnew_;
};

QString pathText(const QUrl& url) {
  const std::optional<QString> path = localPathForURL(url);
  return path ? *path : url.toString();
}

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
      // The rebuild plays the proxy when it can, else the clip's own file.
      if (track.proxyURL && !checker.problem(*track.proxyURL, need)) continue;
      if (std::optional<QString> why = checker.problem(*track.assetURL, need))
        found.append({track.id(), pathText(*track.assetURL), *why});
    } else if (track.imageURL && (scope.pictures || scope.everyTrack)) {
      if (std::optional<QString> why = checker.problem(*track.imageURL, Need::picture))
        found.append({track.id(), pathText(*track.imageURL), *why});
    }
  }
  // A check called off keeps nothing it read for a drawing that will not come.
  if (cancelled && cancelled()) checker.releasePicturesReadAnew();
  return found;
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
