#include "platform/system/background_jobs.h"

#include "platform/system/process_memory.h"
#include "platform/system/quit_sequence.h"
#include "platform/system/worker.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
// Threads a scheduler may use: its running jobs, and the cancelled ones that only report.
constexpr int kMostThreads = 64;

}  // namespace

struct BackgroundJobs::Job {
  Kind kind = Kind::Strip;
  int64_t bytes = 0;
  Work work;
  std::function<void()> stop;
  CancelToken token;
  bool counted = false;  // started within the limits (not as a cancelled job)
};

BackgroundJobs::BackgroundJobs(Limits limits, Starter starter) : limits_(limits), starter_(std::move(starter)) {
  if (!starter_) {
    pool_ = std::make_unique<QThreadPool>();
    pool_->setMaxThreadCount(kMostThreads);
    starter_ = [pool = pool_.get()](std::function<void()> body) { startInPool(pool, std::move(body)); };
  }
}

BackgroundJobs::~BackgroundJobs() {
  cancelAll();
  waitForDone();
}

BackgroundJobs& BackgroundJobs::shared() {
  static BackgroundJobs* jobs = [] {
    auto* made = new BackgroundJobs(defaultLimits());  // lives as long as the process
    // Qt waits only for its own pool at exit: the quit stops the pipelines, with the other
    // background work, and lets the jobs end before the application goes.
    QuitSequence::add(QuitSequence::Step::cancel, nullptr, [made] { made->cancelAll(); });
    QuitSequence::add(QuitSequence::Step::wait, nullptr, [made] { made->waitForDone(); });
    return made;
  }();
  return *jobs;
}

BackgroundJobs::Limits BackgroundJobs::defaultLimits() {
  const int cores = std::max(1, QThread::idealThreadCount());
  Limits limits;
  limits.heavyJobs = std::max(1, cores / 4);
  limits.jobs = std::max({2, cores / 2, limits.heavyJobs + 1});
  limits.bytes = 768 * kMiB;
  limits.heavyBytes = 512 * kMiB;
  return limits;
}

int64_t BackgroundJobs::pictureBytes(const QSize& size, double bytesPerPixel, int frames) {
  const QSize known = size.isValid() && !size.isEmpty() ? size : QSize(1920, 1080);
  const double bytes = double(known.width()) * double(known.height()) * bytesPerPixel * std::max(frames, 1);
  // A size no file has still counts, as the most a job can claim.
  if (!std::isfinite(bytes) || bytes > 9.0e18) return int64_t(9'000'000'000'000'000'000);
  return static_cast<int64_t>(bytes);
}

CancelToken BackgroundJobs::submit(Kind kind, int64_t bytes, Work work, std::function<void()> stop) {
  auto job = std::make_shared<Job>();
  job->kind = kind;
  job->bytes = std::max<int64_t>(bytes, 0);
  job->work = std::move(work);
  job->stop = std::move(stop);
  CancelToken token = job->token;
  std::unique_lock lock(mutex_);
  waiting_[kind == Kind::Strip ? 0 : 1].push_back(std::move(job));
  dispatch(lock);
  return token;
}

bool BackgroundJobs::fits(const Job& job) const {
  if (int(running_.size()) >= std::max(limits_.jobs, 1)) return false;
  // A job over the budget on its own runs once nothing else of its measure does.
  if (!running_.empty() && runningBytes_ + job.bytes > limits_.bytes) return false;
  if (job.kind == Kind::Heavy) {
    if (runningHeavy_ >= std::max(limits_.heavyJobs, 1)) return false;
    if (runningHeavy_ > 0 && runningHeavyBytes_ + job.bytes > limits_.heavyBytes) return false;
  }
  return true;
}

void BackgroundJobs::dispatch(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Job>> starting;
  // Jobs cancelled while they waited only report their end: they leave the queue at once.
  for (auto& queue : waiting_) {
    for (auto it = queue.begin(); it != queue.end();) {
      if ((*it)->token.isCancelled()) {
        starting.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Strip work first; while a strip job waits, no heavy job takes its room.
  bool blocked = false;
  for (auto& queue : waiting_) {
    while (!blocked && !queue.empty()) {
      const std::shared_ptr<Job>& next = queue.front();
      if (!fits(*next)) {
        blocked = true;
        break;
      }
      next->counted = true;
      running_.push_back(next);
      runningBytes_ += next->bytes;
      if (next->kind == Kind::Heavy) {
        ++runningHeavy_;
        runningHeavyBytes_ += next->bytes;
      }
      starting.push_back(next);
      queue.pop_front();
    }
  }
  lock.unlock();
  for (std::shared_ptr<Job>& job : starting) start(std::move(job));
}

void BackgroundJobs::start(std::shared_ptr<Job> job) {
  starter_([this, job = std::move(job)] {
    job->work(job->token);
    finished(job);
    // A media job frees its decoder's and encoder's pictures as it ends.
    releaseFreedMemory();
  });
}

void BackgroundJobs::finished(const std::shared_ptr<Job>& job) {
  std::unique_lock lock(mutex_);
  if (job->counted) {
    running_.erase(std::find(running_.begin(), running_.end(), job));
    runningBytes_ -= job->bytes;
    if (job->kind == Kind::Heavy) {
      --runningHeavy_;
      runningHeavyBytes_ -= job->bytes;
    }
  }
  // Its work and stop hold what the job used (a pipeline, a session): let go of it now.
  job->work = nullptr;
  job->stop = nullptr;
  dispatch(lock);
}

void BackgroundJobs::cancelAll() {
  std::vector<std::shared_ptr<Job>> everyone;
  {
    std::lock_guard lock(mutex_);
    everyone = running_;
    for (auto& queue : waiting_) everyone.insert(everyone.end(), queue.begin(), queue.end());
    for (const std::shared_ptr<Job>& job : everyone) job->token.cancel();
  }
  // Outside the lock: a stop may wait for its pipeline, whose end calls back in here.
  for (const std::shared_ptr<Job>& job : everyone) {
    std::function<void()> stop;
    {
      std::lock_guard lock(mutex_);
      stop = job->stop;
    }
    if (stop) stop();
  }
  std::unique_lock lock(mutex_);
  dispatch(lock);
}

void BackgroundJobs::waitForDone() {
  if (pool_) pool_->waitForDone();
  // The pool's wait is Qt's, which the thread checker cannot see: the lock that every body's
  // end takes orders what the bodies did before what the caller does next.
  std::lock_guard lock(mutex_);
}

BackgroundJobs::Counts BackgroundJobs::counts() const {
  std::lock_guard lock(mutex_);
  Counts c;
  c.waitingStrip = int(waiting_[0].size());
  c.waitingHeavy = int(waiting_[1].size());
  c.running = int(running_.size());
  c.runningHeavy = runningHeavy_;
  c.runningBytes = runningBytes_;
  return c;
}

}  // namespace tovalen
