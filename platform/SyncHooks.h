// The hooks through which a scheduler takes over the synchronisation seam
// (platform/Sync.h). In the product no scheduler is installed: `syncHooks`
// is null and every seam call is the std call behind one inline branch.
//
//   class MyScheduler : public platform::SyncHooks { ... };
//   MyScheduler scheduler;
//   platform::InstallSyncHooks(&scheduler);  // no other thread may be running
//   ...                                      // seam calls now go to the scheduler
//   platform::InstallSyncHooks(nullptr);
//
// While hooks are installed, every thread that uses the seam must be one the
// scheduler knows (started through StartThread, or its own first thread).
// Objects are passed by address; a scheduler may look them up by address
// but must never let an address decide anything (order, choice, trace).
// Each call carries the name of its synchronisation point, so a trace of the
// calls reads like a story.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zentrel::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

class SyncHooks {
 public:
  virtual ~SyncHooks() = default;

  // Locks: `mutex` is the seam's Mutex, `name` its name. A `quiet` lock is
  // no switch point of its own: taken at once when free, waited for only
  // when another thread holds it.
  virtual void Lock(const void* mutex, const char* name, bool quiet) = 0;
  virtual bool TryLock(const void* mutex, const char* name, bool quiet) = 0;
  virtual void Unlock(const void* mutex, const char* name) = 0;

  // Releases `mutex`, waits on `condition` until notified or `deadline`
  // passes, then takes `mutex` again. True when notified.
  virtual bool Wait(const void* condition, const char* name, const void* mutex, const char* mutexName,
                    std::optional<SteadyTime> deadline) = 0;
  virtual void Notify(const void* condition, const char* name, bool all) = 0;

  virtual void SleepUntil(SteadyTime deadline, const char* name) = 0;
  // A point where the calling thread may be switched out and stays able to
  // run: a flag read, a device request, a posted message. `kind` says what
  // happens there ("poll", "io", "post"), `name` which one.
  virtual void SwitchPoint(const char* kind, const char* name) = 0;

  // The calling thread begins or ends looking on (platform::LookingOn).
  virtual void LookOn(bool begins) = 0;

  virtual SteadyTime SteadyNow() = 0;
  virtual SystemTime SystemNow() = 0;

  // Threads: an id the scheduler gives, for JoinThread and DetachThread.
  virtual std::uint64_t StartThread(std::string name, std::function<void()> body) = 0;
  virtual void JoinThread(std::uint64_t thread) = 0;
  virtual void DetachThread(std::uint64_t thread) = 0;
  // The calling thread, told apart from every other thread of the run.
  virtual const void* CurrentThread() = 0;
};

// Null in the product.
inline SyncHooks* syncHooks = nullptr;

inline void InstallSyncHooks(SyncHooks* hooks) {
  syncHooks = hooks;
}

}  // namespace zentrel::platform
