#include "platform/image/work_pool.h"

#include <opencv2/core.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovalen::image {

namespace {

// One parallelFor call: its parts are taken one by one, by workers and by the caller.
struct Job {
  const std::function<void(int, int)>* work = nullptr;
  int count = 0;
  int parts = 0;
  int taken = 0;     // parts handed out (under the pool's mutex)
  int finished = 0;  // parts done (under the pool's mutex)
  std::exception_ptr error;
  std::condition_variable done;

  void runPart(int part) const { (*work)(int(int64_t(count) * part / parts), int(int64_t(count) * (part + 1) / parts)); }
};

// The cores this process may run on: a process pinned to two cores (taskset, a container's CPU
// set) that split every picture eight ways would only make its threads wait for each other.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace

struct WorkPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> queue;  // jobs with parts not yet taken
  std::atomic<int> budget{1};
  std::atomic<int> running{0};  // parallelFor calls in progress
  std::vector<std::thread> workers;

  // Takes the next part of the first queued job (under the mutex); -1 when none is queued.
  std::pair<std::shared_ptr<Job>, int> takePart() {
    while (!queue.empty()) {
      std::shared_ptr<Job> job = queue.front();
      if (job->taken < job->parts) {
        const int part = job->taken++;
        if (job->taken == job->parts) queue.pop_front();
        return {job, part};
      }
      queue.pop_front();
    }
    return {nullptr, -1};
  }

  void finishPart(Job& job, std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (error && !job.error) job.error = error;
    if (++job.finished == job.parts) job.done.notify_all();
  }

  void workerLoop() {
    for (;;) {
      std::shared_ptr<Job> job;
      int part = -1;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !queue.empty(); });
        std::tie(job, part) = takePart();
      }
      if (!job) continue;
      std::exception_ptr error;
      try {
        job->runPart(part);
      } catch (...) {
        error = std::current_exception();
      }
      finishPart(*job, error);
    }
  }
};

WorkPool::WorkPool() : state_(new State) {
  // The parts below are the parallelism: OpenCV's kernels run inside them on one thread each.
  cv::setNumThreads(0);
  const int cores = usableCores();
  state_->budget = cores;
  // Workers for the largest budget a caller may set; the budget, not the worker count, limits
  // how many parts run at once.
  for (int i = 0; i < std::max(cores, 16) - 1; ++i) state_->workers.emplace_back([s = state_] { s->workerLoop(); });
  for (std::thread& t : state_->workers) t.detach();
}

WorkPool::~WorkPool() = default;  // never destroyed (shared() keeps it for the life of the process)

WorkPool& WorkPool::shared() {
  static auto* pool = new WorkPool;  // never destroyed: detached workers use its state until exit
  return *pool;
}

void WorkPool::setThreadCount(int count) { state_->budget = std::clamp(count, 1, int(state_->workers.size()) + 1); }

int WorkPool::threadCount() const { return state_->budget; }

void WorkPool::parallelFor(int count, int minPart, const std::function<void(int, int)>& work) {
  if (count <= 0) return;
  const int running = state_->running.fetch_add(1) + 1;
  const int share = std::max(1, state_->budget.load() / running);
  const int parts = std::clamp(count / std::max(1, minPart), 1, share);
  if (parts == 1) {
    struct Leave {
      State* s;
      ~Leave() { s->running.fetch_sub(1); }
    } leave{state_};
    work(0, count);
    return;
  }
  auto job = std::make_shared<Job>();
  job->work = &work;
  job->count = count;
  job->parts = parts;
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(job);
  }
  for (int i = 1; i < parts; ++i) state_->wake.notify_one();
  // The caller works on its own job until every part is handed out, then waits for the rest.
  for (;;) {
    int part = -1;
    {
      std::lock_guard lock(state_->mutex);
      if (job->taken < job->parts) {
        part = job->taken++;
        if (job->taken == job->parts) std::erase(state_->queue, job);
      }
    }
    if (part < 0) break;
    std::exception_ptr error;
    try {
      job->runPart(part);
    } catch (...) {
      error = std::current_exception();
    }
    state_->finishPart(*job, error);
  }
  std::unique_lock lock(state_->mutex);
  job->done.wait(lock, [&] { return job->finished == job->parts; });
  state_->running.fetch_sub(1);
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace tovalen::image
