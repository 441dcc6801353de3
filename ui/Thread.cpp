#include "ui/Thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zentrel::ui {
namespace {

struct LiveWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

LiveWorkers& liveWorkers() {
  // Never destroyed: a worker may end after static destruction has begun.
  static auto* workers = new LiveWorkers;
  return *workers;
}

void WorkerEnded() {
  LiveWorkers& workers = liveWorkers();
  std::lock_guard lock(workers.mutex);
  --workers.count;
  workers.ended.notify_all();
}

}  // namespace

std::size_t Thread::LiveCount() {
  LiveWorkers& workers = liveWorkers();
  std::lock_guard lock(workers.mutex);
  return workers.count;
}

bool Thread::WaitForAll(std::chrono::milliseconds timeout) {
  LiveWorkers& workers = liveWorkers();
  std::unique_lock lock(workers.mutex);
  return workers.ended.wait_for(lock, timeout, [&] { return workers.count == 0; });
}

void Thread::Start(std::unique_ptr<Thread> thread) {
  {
    LiveWorkers& workers = liveWorkers();
    std::lock_guard lock(workers.mutex);
    ++workers.count;
  }
  try {
    std::thread([worker = std::move(thread)]() mutable {
      try {
        worker->Execute();
      } catch (...) {
        // A worker has no caller to report to; its body reports through the
        // status line and the log.
      }
      worker.reset();
      WorkerEnded();
    }).detach();
  } catch (...) {
    WorkerEnded();
    throw;
  }
}

}  // namespace zentrel::ui
