// Serves the rig driver's requests against the current desk: the driver
// connects to two named pipes (RigProtocol.h); every open, read, write and
// control request runs on a thread of its own against the desk's simulated
// machine, so a read that waits for the autoloader holds up nothing else.
// The desk can be replaced between test cases (Reset): the driver is told
// that every device has gone, every file is closed and every request ended
// first.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "platform/Types.h"
#include "rig/driver/RigProtocol.h"
#include "rig/model/RigDesk.h"

namespace zentrel::rig {

// Closes a pipe handle of the relay (a Windows HANDLE).
struct PipeClose {
  void operator()(void* pipe) const;
};
using PipeHandle = std::unique_ptr<void, PipeClose>;

class RigRelay {
 public:
  explicit RigRelay(std::unique_ptr<RigDesk> desk);
  ~RigRelay();
  RigRelay(const RigRelay&) = delete;
  RigRelay& operator=(const RigRelay&) = delete;

  // Serves the driver until the process ends; reconnects when it goes.
  void Serve();

  // Runs `action` on the desk (the panel's actions).
  template <typename Action>
  auto WithDesk(Action action) {
    std::lock_guard lock(deskMutex_);
    return action(*desk_);
  }
  // Shows the system what is plugged in now, after a plug or unplug. True
  // once the driver has put exactly those devices in place, false when it
  // has not within a bound.
  bool Republish();

  // The driver is connected.
  bool connected() const { return connected_; }

  // Replaces the desk: every device leaves, every file closes, then the new
  // desk's devices come. True once they are in place, as Republish.
  bool Reset(std::unique_ptr<RigDesk> desk);

 private:
  void Publish();  // registry values, then the topology; under deskMutex_
  void SendReply(std::uint32_t type, std::uint32_t id, std::int32_t status, std::uint32_t information,
                 const std::string& data);
  void Handle(RigRequest request, std::string data);
  // Whether the program cancelled the read `id` (under way, not yet answered).
  bool ReadCancelled(std::uint32_t id);
  void Run(const RigRequest& request, const std::string& data);
  void CloseAll();
  void WaitIdle();
  // Waits until the devices the driver has in place are `devices`.
  bool WaitPlaced(const std::set<std::uint32_t>& devices);
  std::set<std::uint32_t> PluggedNumbers() const;  // under deskMutex_

  platform::Mutex deskMutex_{"rig desk"};  // desk_ and its replacement
  std::unique_ptr<RigDesk> desk_;
  const bool trace_;  // ZENTREL_RIG_TRACE: every request and reply on stderr

  std::atomic<bool> connected_{false};
  platform::Mutex replyMutex_{"rig replies"};
  PipeHandle replyPipe_;  // the pipe to the driver, while it is connected

  platform::Mutex filesMutex_{"rig files"};
  std::map<std::uint32_t, platform::Handle> files_;  // driver's file number -> the desk's handle
  std::map<std::uint32_t, std::uint32_t> reads_;     // request id -> file number, of reads under way
  std::set<std::uint32_t> cancelledReads_;           // reads the program cancelled, still under way
  platform::ConditionVariable idle_{"rig requests ended"};
  int running_ = 0;  // requests under way
  // The requests' threads, joined once ended, never detached: a detached
  // thread's end races with its handle's release in MinGW's threads under
  // Wine, and thousands of requests a run met it.
  struct Worker {
    platform::Thread thread;
    bool ended = false;
  };
  std::list<Worker> workers_;
  void JoinEnded();  // under filesMutex_

  platform::Mutex placedMutex_{"rig devices placed"};
  platform::ConditionVariable placedChanged_{"rig devices placed changed"};
  std::set<std::uint32_t> placed_;  // devices the driver has in place (its notes)
};

}  // namespace zentrel::rig
