// ProRes editing proxies of imported media.
//
// Design:
// - A proxy is a QuickTime movie with ProRes 422 video and PCM sound ("AppleProRes422LPCM"),
//   written to "<base name>_proxy.mov" in a folder of its own, named by a new UUID, inside the
//   private temporary folder (mode 0700), so the same file imported twice gets two proxies and
//   full-quality copies of the user's media are never readable by other users.
// - The preparation (folder, session) runs on `ProxyActor`, one worker thread of its own; the
//   export itself then runs as a heavy job of the background job scheduler (BackgroundJobs), a
//   few at a time after the timeline's strip work, cancelled with everything else it holds.
// - The proxy records the identity of the file it was made from (ExportSession), which the
//   rebuild checks before it plays the proxy for a clip (engine_source_changes.cpp).
// - A failed export leaves no file and no folder. `removeProxy` removes a proxy with its folder.
// - A proxy is only ever a file of that form in that folder (`isOwnProxy`): a project document
//   comes from anywhere, and a proxy entry naming any other file (the user's footage, the clip's
//   own file, a link out of the folder) is no proxy; nothing removes it.
// - Each proxy under way has a job: cancelling it stops the proxy wherever it is (before its folder
//   is made, while it waits for its turn, while it is written); it then ends cancelled, leaving
//   nothing.
// - When the application quits, running exports stop, later ones are refused (they end at once,
//   cancelled) and the quit waits for them to end, leaving no partial file.
#pragma once

#include "core/media_error.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace tovalen {

/// The one worker on which proxy exports are prepared.
class ProxyActor {
 public:
  /// The one instance, created on first use.
  static ProxyActor& shared();
  /// Runs WORK on the actor's thread, after the work queued before it.
  void run(std::function<void()> work);

 private:
  ProxyActor();
  QThreadPool pool_;
};

class ExportSession;

class ProxyGenerator {
 public:
  /// A proxy under way. Any thread.
  class Job {
   public:
    /// Stops the proxy: it ends with a cancelled error and leaves no file.
    void cancel();
    bool isCancelled() const;
    /// Keeps SESSION, the proxy's export, so that a cancel stops it; false (and SESSION is
    /// cancelled) when the job was cancelled already.
    bool attach(const std::shared_ptr<ExportSession>& session);

   private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<ExportSession> session_;
  };

  /// Why a proxy could not be made.
  struct ProxyError {
    enum class Case { exportFailed, exportCreationFailed };
    Case kind = Case::exportFailed;
    std::optional<MediaError> underlying;  ///< the export's own error (exportFailed)
    /// "Proxy generation failed: ..." or "Failed to initialize the proxy export session."
    QString localizedDescription() const;
  };
  using Result = std::variant<QUrl, ProxyError>;

  /// Makes the proxy of SOURCEURL; DONE runs on the main thread, while CONTEXT lives, with the
  /// proxy's URL or the error. The returned job cancels it.
  static std::shared_ptr<Job> generateProxy(const QUrl& sourceURL, QObject* context,
                                            std::function<void(const Result&)> done);
  /// The file name of SOURCEURL's proxy: its base name followed by "_proxy.mov".
  static QString proxyFileName(const QUrl& sourceURL);
  /// Whether URL names a proxy as this program makes them: "<UUID>/<name>_proxy.mov" in the
  /// private temporary folder, written plainly, a regular file reached through no link.
  static bool isOwnProxy(const QUrl& url);
  /// Removes the proxy at URL and its folder once that is empty, when it is one this program
  /// made (isOwnProxy); anything else stays where it is. Failures are ignored.
  static void removeProxy(const QUrl& url);
  /// Stops every export running now; each ends with a cancelled error and leaves nothing.
  static void cancelRunning();
};

}  // namespace tovalen
