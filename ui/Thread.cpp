/*
 * Runs each worker on a detached thread and counts those not yet finished, since no thread handle
 * is kept to join. Start counts the worker and moves its ownership into the new thread;
 * WorkerEnded takes it off after the body, the deletion and any error box are over. WaitForAll
 * waits for that count to reach zero.
 */
#include "ui/Thread.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Sync.h"
#include "ui/Application.h"

namespace zentrel::ui {
namespace {

struct LiveWorkers {
  platform::Mutex mutex{"live workers"};
  platform::ConditionVariable ended{"a worker ended"};
  std::size_t count = 0;
};

LiveWorkers& liveWorkers() {
  // Never destroyed: a worker may end after static destruction has begun.
  static auto* workers = new LiveWorkers;
  return *workers;
}

std::atomic<bool> failNextStart{false};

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

void Thread::FailNextStartForTests() {
  failNextStart = true;
}

void Thread::Start(std::unique_ptr<Thread> thread) {
  {
    LiveWorkers& workers = liveWorkers();
    std::lock_guard lock(workers.mutex);
    // Counted before the thread exists: a quick worker could otherwise decrement 0 first, and the
    // unsigned count would wrap.
    ++workers.count;
  }
  try {
    // The exchange clears the flag as it reads it, so one request fails one start.
    if (failNextStart.exchange(false)) throw std::system_error(EAGAIN, std::generic_category());
    // Read before the move below, which leaves thread null.
    const char* name = thread->ThreadName();
    platform::Thread(name, [worker = std::move(thread)]() mutable {
      std::optional<std::string> error;
      try {
        worker->Execute();
      } catch (const std::exception& escaped) {
        // Copied because the exception may be gone once the handler ends.
        error = escaped.what();
      } catch (...) {
        error = std::string();
      }
      // The worker's own end (its destructor) first: the box waits for the
      // operator.
      worker.reset();
      try {
        if (error) ShowWorkerException(*error);
      } catch (...) {
        // The error box itself failed; nothing is left to tell.
      }
      WorkerEnded();
    }).detach();
  } catch (...) {
    // No worker body will run to lower the count, so it is lowered here; unwinding has already
    // freed a worker moved into the lambda.
    WorkerEnded();
    throw;
  }
}

}  // namespace zentrel::ui
