// Bookmarks: a way to find a media file again when a project is reopened.
//
// A bookmark is the UTF-8 JSON text
//   {"tovalenBookmark":1,"path":"/abs/path","dev":N,"ino":N,"size":N,"mtimeNs":N}
// holding the absolute path and the file's identity when the bookmark was made (documents store
// these bytes in Base64). Resolving finds the file at that path and calls the bookmark stale when
// the identity no longer matches, so the document can refresh it. A moved file is not found.
//
// Bookmark bytes come from documents, which are outside input: resolve() checks every field and
// treats anything unexpected as a failed resolution, never as a crash.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovalen {

/// Where a bookmark led, and whether the file there changed since the bookmark was made.
struct ResolvedBookmark {
  QString path;
  bool isStale = false;
};

class Bookmark {
 public:
  /// The bookmark bytes of the existing regular file at PATH (made absolute); nothing, with ERROR
  /// set to the system's text and the path, when there is no such file.
  static std::optional<QByteArray> create(const QString& path, QString* error = nullptr);
  /// The file a bookmark names: nothing for malformed bytes, a relative path or a missing file.
  /// Takes the JSON bytes or their Base64 form.
  static std::optional<ResolvedBookmark> resolve(const QByteArray& blob);
  /// Access to a resolved file needs no grant here; the call is recorded and returns true.
  static bool startAccessing(const QString& path);
  /// Every path passed to startAccessing so far, in call order.
  static QStringList accessedPaths();
};

}  // namespace tovalen
