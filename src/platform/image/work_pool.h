// WorkPool: the threads that pictures are drawn with, shared by every frame of the process.
//
// A picture operation splits its rows into parts and hands them to the pool; the calling thread
// works on its own parts too and returns when all are done. The pool has a budget of threads
// (by default every core the process may run on, which a pinned process has fewer of than the
// machine). When several frames are drawn at once (the player and the export keep two in
// flight), each call splits into budget / calls-running parts, so together they keep the cores
// busy without running more parts than there are cores.
//
// OpenCV's own threads are switched off when the pool starts: its kernels run inside the parts,
// and a second level of threads would oversubscribe the cores.
#pragma once

#include <functional>

namespace tovalen::image {

class WorkPool {
 public:
  /// The process-wide pool (created on first use with one thread per core it may run on).
  static WorkPool& shared();

  /// Sets the number of threads (the calling thread included) a frame may use; at least 1.
  void setThreadCount(int count);
  /// The number of threads a frame may use.
  int threadCount() const;

  /// Runs WORK(begin, end) over disjoint ranges covering [0, COUNT), at least MINPART items each
  /// (except the last), on the pool and the calling thread; returns when every range is done.
  void parallelFor(int count, int minPart, const std::function<void(int begin, int end)>& work);

  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool();

 private:
  WorkPool();
  struct State;
  State* state_;
};

/// WorkPool::shared().parallelFor(COUNT, MINPART, WORK).
inline void parallelFor(int count, int minPart, const std::function<void(int, int)>& work) {
  WorkPool::shared().parallelFor(count, minPart, work);
}

}  // namespace tovalen::image
