// Worker threads that start when constructed and free themselves when their
// body returns; nobody joins them.
//
//   class TWorker : public ui::Thread {
//    public:
//     explicit TWorker(int n);          // runs on the caller's thread
//    protected:
//     void Execute() override;          // runs on the worker thread
//   };
//   ui::StartThread<TWorker>(42);       // construct, then start
//
// StartThread constructs the object completely before the thread starts, so
// Execute never sees a half-built object. When Execute returns the object is
// deleted on the worker thread. When Execute throws, the object is deleted
// all the same and the exception is then shown in the standard error box
// (ShowWorkerException), as the framework shows one that escapes a handler.
// When the thread cannot be created, StartThread deletes the object and
// throws std::system_error.
//
// The framework counts live workers: after the message loop the program gives
// them a bounded moment to end (Application::Finish), and tests wait for them
// with WaitForAll.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace zentrel::ui {

class Thread {
 public:
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread() = default;

  // Workers started and not yet deleted.
  static std::size_t LiveCount();
  // Waits until no worker is alive; false when `timeout` passed first.
  static bool WaitForAll(std::chrono::milliseconds timeout);
  // For tests only: the next start fails as a thread the system cannot
  // create.
  static void FailNextStartForTests();

 protected:
  Thread() = default;
  virtual void Execute() = 0;
  // The thread's name in a scheduler's trace.
  virtual const char* ThreadName() const { return "worker"; }

 private:
  template <class T, class... Args>
  friend void StartThread(Args&&... args);
  // Takes ownership of `thread` and runs it on a new thread.
  static void Start(std::unique_ptr<Thread> thread);
};

template <class T, class... Args>
void StartThread(Args&&... args) {
  static_assert(std::is_base_of_v<Thread, T>, "StartThread starts ui::Thread objects");
  Thread::Start(std::make_unique<T>(std::forward<Args>(args)...));
}

}  // namespace zentrel::ui
