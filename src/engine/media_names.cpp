#include "engine/media_names.h"

#include "platform/av/asset.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <vector>

namespace tovalen {

namespace {

// What texts say of the files clips play, and what they say instead.
class Words {
 public:
  explicit Words(const QList<EditorTrack>& tracks) {
    for (const EditorTrack& track : tracks) {
      const std::optional<QUrl> users = usersFile(track);
      if (!users) continue;
      add(*track.assetURL, *users);
      if (track.proxyURL) add(*track.proxyURL, *users);
    }
  }
  const QHash<QString, QString>& all() const { return words_; }

 private:
  void add(const QUrl& played, const QUrl& users) {
    const std::optional<QString> from = localPathForURL(played);
    const std::optional<QString> to = localPathForURL(users);
    if (!from || !to || *from == *to) return;
    const auto quoted = [](const QString& path) { return QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"'); };
    // A text naming a played file by its path tells what it holds, which is what the user's file
    // holds while the copy stands for it. The media layer names a file by its quoted name when it
    // cannot open or read that very file: a copy gone or damaged is not the user's file gone.
    const QString copyOf = quoted(*to) + QStringLiteral(" (the copy played in its place)");
    // A file played for two files (a document may say anything) is named as the first.
    for (const auto& [said, instead] : {std::pair(*from, *to), std::pair(quoted(*from), copyOf)}) {
      if (!words_.contains(said)) words_.insert(said, instead);
    }
  }
  QHash<QString, QString> words_;
};

}  // namespace

std::optional<QUrl> usersFile(const EditorTrack& track) {
  if (!track.assetURL) return std::nullopt;
  return track.originalSourceURL ? track.originalSourceURL : track.assetURL;
}

QString MediaNames::named(const QString& text) const {
  struct Match {
    qsizetype at;
    qsizetype length;
    const QString* instead;
  };
  const Words words(tracks_);
  std::vector<Match> matches;
  for (auto it = words.all().cbegin(); it != words.all().cend(); ++it) {
    const QString& said = it.key();
    for (qsizetype at = text.indexOf(said); at >= 0; at = text.indexOf(said, at + said.size()))
      matches.push_back({at, said.size(), &it.value()});
  }
  if (matches.empty()) return text;
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return a.at != b.at ? a.at < b.at : a.length > b.length; });
  QString out;
  qsizetype done = 0;
  for (const Match& m : matches) {
    if (m.at < done) continue;  // within a longer match before it
    out += QStringView(text).mid(done, m.at - done);
    out += *m.instead;
    done = m.at + m.length;
  }
  out += QStringView(text).mid(done);
  return out;
}

}  // namespace tovalen
