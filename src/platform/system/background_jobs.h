// BackgroundJobs: the media work that runs behind the editor (waveforms and filmstrips of the
// timeline's clips, ProRes proxies, constant-frame-rate copies), a few jobs at a time.
//
// - Each job states its kind and an estimate of the memory it holds while it runs. A job starts
//   only while fewer than `jobs` run and the running jobs' estimates plus its own stay within
//   `bytes`; heavy jobs (proxies, copies) also only while fewer than `heavyJobs` heavy ones run
//   and within `heavyBytes`, so that a slot and some memory are always left for strip work. A job
//   larger than its budget on its own runs once nothing else of its measure runs, so nothing
//   waits for ever.
// - Strip jobs (what the timeline shows) go ahead of heavy ones: while a strip job waits, no
//   heavy job starts. Within a kind, jobs start in the order they came.
// - cancelAll() cancels every job queued or running at that moment: each one's token is
//   cancelled and its stop function (when it has one) is called, so a running pipeline ends
//   soon; a queued job then runs at once, outside the limits, with its token already cancelled,
//   so that it reports its end through its own path (its work must look at the token first).
//   A job whose own token was cancelled while it waited runs the same way when the queue moves.
// - Work runs on threads of the scheduler's own, never on the main thread; the Starter seam lets
//   tests run the bodies by hand, one step at a time.
#pragma once

#include "platform/system/cancellable_task.h"

#include <QSize>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace tovalen {

class BackgroundJobs {
 public:
  /// What a job is for, which decides its turn.
  enum class Kind {
    Strip,  ///< a waveform or filmstrip the timeline shows: first
    Heavy,  ///< a proxy or a constant-frame-rate copy: after every waiting strip job
  };
  /// How much runs at once.
  struct Limits {
    int jobs = 1;            ///< jobs running at once (at least 1)
    int heavyJobs = 1;       ///< of them heavy (at least 1)
    int64_t bytes = 0;       ///< estimated bytes of all running jobs together
    int64_t heavyBytes = 0;  ///< estimated bytes of the running heavy jobs together
  };
  /// What is queued and running now.
  struct Counts {
    int waitingStrip = 0;
    int waitingHeavy = 0;
    int running = 0;
    int runningHeavy = 0;
    int64_t runningBytes = 0;
  };
  using Work = std::function<void(const CancelToken&)>;
  /// Runs BODY on a thread other than the caller's.
  using Starter = std::function<void(std::function<void()> body)>;

  /// A scheduler within LIMITS whose bodies run on its own threads, or through STARTER when given.
  explicit BackgroundJobs(Limits limits, Starter starter = {});
  /// Cancels everything and waits for the bodies started on its own threads.
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  /// The process's scheduler (defaultLimits()), created on first use; when the application is
  /// about to quit, everything it holds is cancelled and waited for, as Qt waits for its pool.
  static BackgroundJobs& shared();
  /// A quarter of the cores for heavy jobs (at least one), half of them (at least two) in all;
  /// 768 MiB for everything, 512 MiB of it for heavy work.
  static Limits defaultLimits();

  /// Queues WORK, which holds about BYTES while it runs; STOP (optional, any thread) makes it end
  /// early once it is cancelled. Returns the job's token: cancelling it drops the job.
  CancelToken submit(Kind kind, int64_t bytes, Work work, std::function<void()> stop = {});
  /// Cancels every job queued or running now (any thread).
  void cancelAll();
  /// Waits until no body started on the scheduler's own threads runs (at once with a Starter).
  void waitForDone();
  /// The queue and the running jobs now.
  Counts counts() const;
  Limits limits() const { return limits_; }

  /// Memory a decoder or encoder pipeline holds for FRAMES pictures of SIZE at BYTESPERPIXEL
  /// (1.5 for 4:2:0): the estimate media jobs state. An unknown size counts as 1920 x 1080.
  static int64_t pictureBytes(const QSize& size, double bytesPerPixel, int frames);

 private:
  struct Job;
  void dispatch(std::unique_lock<std::mutex>& lock);
  bool fits(const Job& job) const;
  void start(std::shared_ptr<Job> job);
  void finished(const std::shared_ptr<Job>& job);

  const Limits limits_;
  Starter starter_;
  std::unique_ptr<QThreadPool> pool_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Job>> waiting_[2];  // by kind
  std::vector<std::shared_ptr<Job>> running_;    // counted against the limits
  int runningHeavy_ = 0;
  int64_t runningBytes_ = 0;
  int64_t runningHeavyBytes_ = 0;
};

}  // namespace tovalen
