#include "link/CommandChannel.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "link/SendCommand.h"
#include "state/ControllerState.h"

namespace zentrel::link {
namespace {

using platform::kInvalidHandle;

// How often CloseChannel cancels again while it waits for the exchange in
// flight: a read issued just after one cancellation meets the next.
constexpr auto kCancelRetry = std::chrono::milliseconds(5);

struct Channel {
  std::mutex exchange;   // held by one exchange, and while the handles change
  std::mutex ownership;  // one OpenChannel or CloseChannel at a time
  std::atomic<bool> closing{false};
  std::atomic<bool> closedForGood{false};
};

// Never destroyed: a worker may still exchange while the process exits.
Channel& channel() {
  static auto* instance = new Channel;
  return *instance;
}

// With `ownership` held: the handles cannot change under the cancellations,
// so a handle value is never cancelled after it is closed (and possibly
// reused by the system).
void CloseChannelOwned() {
  Channel& ch = channel();
  ControllerState& state = controllerState();
  const platform::Handle in = state.loaderIn;
  const platform::Handle out = state.loaderOut;
  ch.closing = true;
  std::unique_lock lock(ch.exchange, std::defer_lock);
  for (;;) {
    if (in != kInvalidHandle) platform::machine().CancelIo(in);
    if (out != kInvalidHandle) platform::machine().CancelIo(out);
    if (lock.try_lock()) break;
    std::this_thread::sleep_for(kCancelRetry);
  }
  platform::UniqueHandle closeIn(state.loaderIn.exchange(kInvalidHandle));
  platform::UniqueHandle closeOut(state.loaderOut.exchange(kInvalidHandle));
  ch.closing = false;
}

}  // namespace

ExchangeResult Exchange(const Frame& frame) {
  Channel& ch = channel();
  std::lock_guard lock(ch.exchange);
  ControllerState& state = controllerState();
  if (ch.closing || ch.closedForGood) {
    state.lastReply.clear();
    return {};
  }
  const bool complete = SendCommand(state.loaderIn, state.loaderOut, frame, state.lastReply);
  return {complete, state.lastReply};
}

std::string LastReply() {
  std::lock_guard lock(channel().exchange);
  return controllerState().lastReply;
}

bool OpenChannel(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle) {
  Channel& ch = channel();
  std::lock_guard owner(ch.ownership);
  CloseChannelOwned();
  if (ch.closedForGood || !readHandle.valid() || !writeHandle.valid()) return false;
  std::lock_guard lock(ch.exchange);
  ControllerState& state = controllerState();
  state.loaderIn = readHandle.release();
  state.loaderOut = writeHandle.release();
  return true;
}

void CloseChannel() {
  std::lock_guard owner(channel().ownership);
  CloseChannelOwned();
}

void CloseChannelForGood() {
  Channel& ch = channel();
  std::lock_guard owner(ch.ownership);
  ch.closedForGood = true;
  CloseChannelOwned();
}

bool ChannelOpen() {
  const ControllerState& state = controllerState();
  return state.loaderIn != kInvalidHandle && state.loaderOut != kInvalidHandle;
}

bool DevicesOpen() {
  return ChannelOpen() && controllerState().driveLetter != 0;
}

void ResetChannelForTests() {
  Channel& ch = channel();
  std::lock_guard owner(ch.ownership);
  CloseChannelOwned();
  ch.closedForGood = false;
}

}  // namespace zentrel::link
