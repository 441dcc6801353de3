// Threads, locks, condition waits, sleeps, clocks and polled flags: the one
// seam through which the program and the simulated machine use them.
//
//   platform::Mutex mutex{"queue"};
//   platform::ConditionVariable changed{"queue changed"};
//   std::deque<int> queue;
//   platform::Thread consumer("consumer", [&] {
//     std::unique_lock lock(mutex);
//     if (changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return !queue.empty(); })) ...
//   });
//   { std::lock_guard lock(mutex); queue.push_back(1); }
//   changed.notify_all();
//   consumer.join();
//
//   platform::Atomic<bool> quit{"quit", false};    // every access may switch threads
//   while (!quit) platform::SleepFor(std::chrono::milliseconds(100));
//   const platform::SteadyTime started = platform::SteadyNow();
//
// In the product each call is the std call behind one inline branch on a
// null pointer. A deterministic scheduler (sim/scheduler) installs hooks
// (platform/SyncHooks.h) that make every lock, wait, sleep, flag access and
// thread start a point where it chooses which thread runs next, on a
// virtual clock. Names (at most a few words, string literals) name the
// synchronisation points in its trace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/SyncHooks.h"

namespace zentrel::platform {

// --- Clocks -------------------------------------------------------------------

inline SteadyTime SteadyNow() {
  if (syncHooks != nullptr) return syncHooks->SteadyNow();
  return std::chrono::steady_clock::now();
}

// The wall clock (the log's timestamps).
inline SystemTime SystemNow() {
  if (syncHooks != nullptr) return syncHooks->SystemNow();
  return std::chrono::system_clock::now();
}

// --- Sleeps and switch points ---------------------------------------------------

inline void SleepUntil(SteadyTime deadline, const char* name = "sleep") {
  if (syncHooks != nullptr) return syncHooks->SleepUntil(deadline, name);
  std::this_thread::sleep_until(deadline);
}

template <class Rep, class Period>
void SleepFor(std::chrono::duration<Rep, Period> duration, const char* name = "sleep") {
  if (syncHooks != nullptr) {
    return syncHooks->SleepUntil(syncHooks->SteadyNow() + std::chrono::ceil<SteadyTime::duration>(duration),
                                 name);
  }
  std::this_thread::sleep_for(duration);
}

// A point where a scheduler may let another thread run: a device request, a
// posted window message. Nothing at all in the product.
inline void SwitchPoint(const char* kind, const char* name) {
  if (syncHooks != nullptr) syncHooks->SwitchPoint(kind, name);
}

// A test harness that inspects shared state between the program's steps
// (a caption, the live workers, a pending box) marks it with this: under a
// scheduler the calling thread's locks, flag accesses and waits that are
// already due are then no switch points, so looking on changes nothing of
// the run it watches. Nothing in the product.
class LookingOn {
 public:
  LookingOn() {
    if (syncHooks != nullptr) syncHooks->LookOn(true);
  }
  ~LookingOn() {
    if (syncHooks != nullptr) syncHooks->LookOn(false);
  }
  LookingOn(const LookingOn&) = delete;
  LookingOn& operator=(const LookingOn&) = delete;
};

// Lets other threads run, as std::this_thread::yield.
inline void YieldThread(const char* name = "yield") {
  if (syncHooks != nullptr) return syncHooks->SwitchPoint("yield", name);
  std::this_thread::yield();
}

// Which thread this is, to tell threads apart (never to order them). A
// scheduler may run several threads on one system thread: it then says
// which of its own runs.
using ThreadId = const void*;
inline ThreadId CurrentThreadId() {
  if (syncHooks != nullptr) return syncHooks->CurrentThread();
  static thread_local const char self = 0;
  return &self;
}

// --- Mutex ------------------------------------------------------------------------

// Whether taking a lock is a point where a scheduler may switch threads.
// The simulated machine and the test harness stand for the kernel, the
// device and the observer: their own locks are `kQuiet`, so that a
// scheduler's steps are the program's own (its locks, flags, device
// requests and posts), not the simulation's bookkeeping.
enum class LockPoint { kSwitch, kQuiet };

// A mutex for std::lock_guard, std::unique_lock and std::scoped_lock.
class Mutex {
 public:
  explicit Mutex(const char* name = "mutex", LockPoint point = LockPoint::kSwitch)
      : name_(name), quiet_(point == LockPoint::kQuiet) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    if (syncHooks != nullptr) return syncHooks->Lock(this, name_, quiet_);
    mutex_.lock();
  }
  bool try_lock() {
    if (syncHooks != nullptr) return syncHooks->TryLock(this, name_, quiet_);
    return mutex_.try_lock();
  }
  void unlock() {
    if (syncHooks != nullptr) return syncHooks->Unlock(this, name_);
    mutex_.unlock();
  }
  const char* name() const { return name_; }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
  const char* name_;
  bool quiet_;
};

// A mutex its holder may lock again, as std::recursive_mutex.
class RecursiveMutex {
 public:
  explicit RecursiveMutex(const char* name = "recursive mutex") : name_(name) {}
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() {
    if (syncHooks == nullptr) return mutex_.lock();
    // Under a scheduler one thread runs at a time, so the holder and the
    // depth are only touched by the thread that runs.
    if (holder_ != CurrentThreadId()) {
      syncHooks->Lock(this, name_, false);
      holder_ = CurrentThreadId();
    }
    ++depth_;
  }
  bool try_lock() {
    if (syncHooks == nullptr) return mutex_.try_lock();
    if (holder_ != CurrentThreadId()) {
      if (!syncHooks->TryLock(this, name_, false)) return false;
      holder_ = CurrentThreadId();
    }
    ++depth_;
    return true;
  }
  void unlock() {
    if (syncHooks == nullptr) return mutex_.unlock();
    if (--depth_ > 0) return;
    holder_ = nullptr;
    syncHooks->Unlock(this, name_);
  }

 private:
  std::recursive_mutex mutex_;
  const char* name_;
  ThreadId holder_ = nullptr;
  int depth_ = 0;
};

// --- Condition variable ------------------------------------------------------------

// Waits with a std::unique_lock<Mutex>. No spurious wake-ups under a
// scheduler; the predicate forms are the ones to use.
class ConditionVariable {
 public:
  explicit ConditionVariable(const char* name = "condition") : name_(name) {}
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() {
    if (syncHooks != nullptr) return syncHooks->Notify(this, name_, false);
    condition_.notify_one();
  }
  void notify_all() {
    if (syncHooks != nullptr) return syncHooks->Notify(this, name_, true);
    condition_.notify_all();
  }

  void wait(std::unique_lock<Mutex>& lock) { WaitUntil(lock, std::nullopt); }
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }

  std::cv_status wait_until(std::unique_lock<Mutex>& lock, SteadyTime deadline) {
    return WaitUntil(lock, deadline) ? std::cv_status::no_timeout : std::cv_status::timeout;
  }
  template <class Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock, SteadyTime deadline, Predicate done) {
    while (!done()) {
      if (wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
  }

  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout) {
    return wait_until(lock, Deadline(timeout));
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout, Predicate done) {
    return wait_until(lock, Deadline(timeout), std::move(done));
  }

 private:
  template <class Rep, class Period>
  static SteadyTime Deadline(std::chrono::duration<Rep, Period> timeout) {
    // Saturates: an hour or a day of patience must not overflow the clock.
    const auto bounded = std::min<std::chrono::duration<double>>(timeout, std::chrono::hours(24 * 365));
    return SteadyNow() + std::chrono::ceil<SteadyTime::duration>(bounded);
  }

  // True when notified (or woken spuriously, in the product).
  bool WaitUntil(std::unique_lock<Mutex>& lock, std::optional<SteadyTime> deadline) {
    Mutex& mutex = *lock.mutex();
    if (syncHooks != nullptr) return syncHooks->Wait(this, name_, &mutex, mutex.name_, deadline);
    std::unique_lock<std::mutex> inner(mutex.mutex_, std::adopt_lock);
    bool notified = true;
    if (deadline) {
      notified = condition_.wait_until(inner, *deadline) == std::cv_status::no_timeout;
    } else {
      condition_.wait(inner);
    }
    inner.release();
    return notified;
  }

  std::condition_variable condition_;
  const char* name_;
};

// --- Threads --------------------------------------------------------------------------

// A thread, as std::thread, with a name for the scheduler's trace.
class Thread {
 public:
  Thread() = default;
  // `body` may be move-only.
  template <class Body>
  Thread(std::string name, Body body) {
    if (syncHooks != nullptr) {
      auto shared = std::make_shared<Body>(std::move(body));
      scheduled_ = syncHooks->StartThread(std::move(name), [shared] { (*shared)(); });
    } else {
      thread_ = std::thread(std::move(body));
    }
  }
  Thread(Thread&& other) noexcept { *this = std::move(other); }
  Thread& operator=(Thread&& other) noexcept {
    thread_ = std::move(other.thread_);
    scheduled_ = std::exchange(other.scheduled_, 0);
    return *this;
  }
  ~Thread() {
    // As std::thread: ending a joinable thread's object is a fault.
    if (joinable()) std::terminate();
  }

  bool joinable() const { return scheduled_ != 0 || thread_.joinable(); }
  void join() {
    if (scheduled_ != 0) {
      syncHooks->JoinThread(std::exchange(scheduled_, 0));
    } else {
      thread_.join();
    }
  }
  void detach() {
    if (scheduled_ != 0) {
      syncHooks->DetachThread(std::exchange(scheduled_, 0));
    } else {
      thread_.detach();
    }
  }

 private:
  std::thread thread_;
  std::uint64_t scheduled_ = 0;  // the scheduler's id of the thread, 0 when none
};

// --- Atomics --------------------------------------------------------------------------

// A std::atomic whose every access is a switch point: a thread that polls a
// flag lets the others run. For flags, counters and handles threads share.
template <class T>
class Atomic {
 public:
  constexpr Atomic(const char* name, T value) : value_(value), name_(name) {}
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T load(std::memory_order order = std::memory_order_seq_cst) const {
    Point();
    return value_.load(order);
  }
  void store(T value, std::memory_order order = std::memory_order_seq_cst) {
    Point();
    value_.store(value, order);
  }
  T exchange(T value, std::memory_order order = std::memory_order_seq_cst) {
    Point();
    return value_.exchange(value, order);
  }
  bool compare_exchange_strong(T& expected, T desired, std::memory_order order = std::memory_order_seq_cst) {
    Point();
    return value_.compare_exchange_strong(expected, desired, order);
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order order = std::memory_order_seq_cst) {
    Point();
    return value_.compare_exchange_weak(expected, desired, order);
  }
  template <class U = T, class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T fetch_add(T delta, std::memory_order order = std::memory_order_seq_cst) {
    Point();
    return value_.fetch_add(delta, order);
  }
  template <class U = T, class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T fetch_sub(T delta, std::memory_order order = std::memory_order_seq_cst) {
    Point();
    return value_.fetch_sub(delta, order);
  }

  template <class U = T, class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator++() {
    return static_cast<T>(fetch_add(1) + 1);
  }
  template <class U = T, class = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
  T operator--() {
    return static_cast<T>(fetch_sub(1) - 1);
  }

  operator T() const { return load(); }
  T operator=(T value) {
    store(value);
    return value;
  }
  const char* name() const { return name_; }
  static constexpr bool is_always_lock_free = std::atomic<T>::is_always_lock_free;

 private:
  void Point() const {
    if (syncHooks != nullptr) syncHooks->SwitchPoint("flag", name_);
  }

  std::atomic<T> value_;
  const char* name_;
};

}  // namespace zentrel::platform
