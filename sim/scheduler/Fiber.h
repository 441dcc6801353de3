// An execution context of its own on one system thread: a stack, and the
// registers to resume it. The scheduler runs each of the program's threads
// as a fiber, so that passing the turn from one thread to the next is a
// switch in user space rather than a kernel wake-up and wait. On x86-64 a
// switch saves and restores the callee-saved registers itself (ucontext
// would also make a system call for the signal mask); elsewhere it is
// ucontext's.
//
//   sim::Fiber host;                          // the calling system thread itself
//   sim::Fiber worker(&WorkerMain);           // WorkerMain ends with SwitchForGood(worker, host)
//   sim::Fiber::Switch(host, worker);         // returns when a fiber switches back to host
//
// Every switch is told to the sanitizers (AddressSanitizer's and
// ThreadSanitizer's fiber interfaces), and the C++ runtime's per-thread
// exception state (the exceptions being handled) is kept per fiber, so a
// switch inside a catch block leaves that state to its own fiber.
#pragma once

#include <cstddef>
#include <memory>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace zentrel::sim {

class Fiber {
 public:
  // The calling system thread's own context.
  Fiber();
  // A context that runs `entry` on a stack of its own once switched to.
  // `entry` must not return: it ends by switching away for good.
  explicit Fiber(void (*entry)());
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Suspends `from`, the running fiber, and resumes `to`; returns when a
  // fiber switches back to `from`.
  static void Switch(Fiber& from, Fiber& to);
  // As Switch, for a fiber that never runs again: its stack may be freed
  // once another fiber runs.
  [[noreturn]] static void SwitchForGood(Fiber& from, Fiber& to);
  // Marks a suspended fiber that will never be resumed but is kept: what
  // its stack refers to is not taken for a leak.
  void Abandon();

 private:
  struct Stack;
  // The C++ runtime's exceptions being handled, as its per-thread record.
  struct ExceptionState {
    void* caught = nullptr;
    unsigned int uncaught = 0;
  };

  static void Begin();
  static void Leave(Fiber& from, Fiber& to, bool forGood);
  static void Arrived();

#if defined(__x86_64__)
  void* stackPointer_ = nullptr;  // where its registers lie while it is suspended
#else
  ucontext_t context_{};
#endif
  std::unique_ptr<Stack> stack_;
  void (*entry_)() = nullptr;
  ExceptionState exceptions_;
  // For the sanitizers: where this fiber's stack lies (learnt on the first
  // switch away from the system thread's own), and their own records.
  const void* stackBottom_ = nullptr;
  std::size_t stackSize_ = 0;
  void* asanFakeStack_ = nullptr;
  void* tsanFiber_ = nullptr;
};

}  // namespace zentrel::sim
