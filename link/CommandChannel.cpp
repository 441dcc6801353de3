#include "link/CommandChannel.h"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "link/LateReply.h"
#include "link/SendCommand.h"
#include "platform/Sync.h"
#include "state/ControllerState.h"

namespace zentrel::link {
namespace {

using platform::Handle;
using platform::kInvalidHandle;

// CloseChannel gives the exchange in flight this long to notice its
// cancellation, cancelling again every kCancelRetry (a read issued just after
// one cancellation meets the next). Within a second, whatever the device does.
constexpr auto kCloseBound = std::chrono::milliseconds(900);
constexpr auto kCancelRetry = std::chrono::milliseconds(5);

// The longest one exchange holds the turn, on the machine's clock: a late
// reply discarded up to its deadline, a write, a reply up to its bound, and
// the grace of their cancellations. Another exchange waits no longer.
constexpr std::uint64_t kTurnWaitMs = kInitReplyTimeoutMs + platform::Machine::kWriteTimeoutMs +
                                      kInitReplyTimeoutMs + 3 * platform::Machine::kCancelGraceMs;
// How often a waiting exchange looks at the machine's clock.
constexpr auto kTurnPoll = std::chrono::milliseconds(10);

struct Channel {
  platform::Mutex ownership{"channel ownership"};  // one OpenChannel or CloseChannel at a time
  platform::Mutex mutex{"channel"};  // guards the fields below and `lastReply`; never held across I/O
  platform::ConditionVariable turnFree{"channel turn free"};
  // Raised by every close: an exchange that finds another generation than it
  // began in was given up by CloseChannel and owns its handles.
  std::uint64_t generation = 0;
  bool busy = false;              // an exchange of this generation uses the handles
  bool closing = false;           // CloseChannel waits for the exchange in flight
  bool dead = false;              // a request on the handles was abandoned: they carry nothing more
  bool owed = false;              // a reply is still owed (see link/LateReply.h) ...
  std::uint64_t owedUntilMs = 0;  // ... until this time on the machine's clock
  bool closedForGood = false;     // quit closed it: it never opens again
};

// Never destroyed: a worker may still exchange while the process exits.
Channel& channel() {
  static auto* instance = new Channel;
  return *instance;
}

// An exchange's hold on the handles, taken under the channel's lock.
struct Turn {
  std::uint64_t generation;
  Handle in;
  Handle out;
  bool owed;
  std::uint64_t owedUntilMs;
};

// Waits (bounded) for the turn. False, with `lastReply` emptied, when the
// channel is closed, closing or dead, or the turn did not come.
bool TakeTurn(std::unique_lock<platform::Mutex>& lock, Turn& turn) {
  Channel& ch = channel();
  ControllerState& state = controllerState();
  platform::Machine& machine = platform::machine();
  const std::uint64_t giveUpAt = machine.TickCountMs() + kTurnWaitMs;
  while (ch.busy && !ch.closing && machine.TickCountMs() < giveUpAt) ch.turnFree.wait_for(lock, kTurnPoll);
  state.lastReply.clear();
  if (ch.busy || ch.closing || ch.dead || ch.closedForGood || state.loaderIn == kInvalidHandle ||
      state.loaderOut == kInvalidHandle)
    return false;
  ch.busy = true;
  turn = {ch.generation, state.loaderIn, state.loaderOut, ch.owed, ch.owedUntilMs};
  return true;
}

// With `ownership` held: the handles cannot change under the cancellations,
// so a handle value is never cancelled after it is closed (and possibly
// reused by the system).
void CloseChannelOwned() {
  Channel& ch = channel();
  ControllerState& state = controllerState();
  std::unique_lock lock(ch.mutex);
  const Handle in = state.loaderIn;
  const Handle out = state.loaderOut;
  ch.closing = true;
  const auto giveUpAt = platform::SteadyNow() + kCloseBound;
  while (ch.busy && platform::SteadyNow() < giveUpAt) {
    lock.unlock();
    if (in != kInvalidHandle) platform::machine().CancelIo(in);
    if (out != kInvalidHandle) platform::machine().CancelIo(out);
    lock.lock();
    ch.turnFree.wait_for(lock, kCancelRetry, [&] { return !ch.busy; });
  }
  // An exchange still busy now belongs to the old generation: it closes the
  // handles when it ends. The channel itself starts afresh.
  const bool givenUp = ch.busy;
  ++ch.generation;
  ch.busy = false;
  ch.closing = false;
  ch.dead = false;
  ch.owed = false;
  state.loaderIn = kInvalidHandle;
  state.loaderOut = kInvalidHandle;
  ch.turnFree.notify_all();
  lock.unlock();
  if (!givenUp) {
    platform::UniqueHandle closeIn(in);
    platform::UniqueHandle closeOut(out);
  }
}

}  // namespace

ExchangeResult Exchange(const Frame& frame) {
  Channel& ch = channel();
  Turn turn{};
  {
    std::unique_lock lock(ch.mutex);
    if (!TakeTurn(lock, turn)) return {};
  }

  std::string reply;
  LateReplyOutcome late = LateReplyOutcome::kSettled;
  if (turn.owed) late = DiscardLateReply(turn.in, turn.owedUntilMs);
  const bool mayStillCome = late == LateReplyOutcome::kLost;
  // Whatever the channel knows it owes, a status reply (it holds "OK") is
  // never taken as the end of a load, lift or initialisation: one already in
  // the pipe when the channel was opened (the device answered a poll of an
  // earlier session) would otherwise put every later exchange one reply
  // behind, with the tray closed on a moving arm. A status poll takes any
  // complete reply, as a refusal is one.
  const bool staleMayCome = mayStillCome || !(frame == CmdStatus);
  const SendOutcome sent = late == LateReplyOutcome::kSettled || mayStillCome
                               ? Send(turn.in, turn.out, frame, reply, staleMayCome)
                               : SendOutcome::kNotWritten;

  std::unique_lock lock(ch.mutex);
  if (turn.generation != ch.generation) {
    // Given up by CloseChannel: the handles are this exchange's to close.
    lock.unlock();
    platform::UniqueHandle closeIn(turn.in);
    platform::UniqueHandle closeOut(turn.out);
    return {};
  }
  if (late != LateReplyOutcome::kSettled && !mayStillCome) {
    ch.dead = late == LateReplyOutcome::kAbandoned;
  } else {
    // A frame written without a complete reply: the device gets its whole
    // bound once more to answer, and that answer is discarded.
    ch.owed = sent == SendOutcome::kNoReply;
    if (ch.owed) ch.owedUntilMs = platform::machine().TickCountMs() + ReplyTimeoutMs(frame);
    ch.dead = sent == SendOutcome::kAbandoned;
  }
  controllerState().lastReply = reply;
  ch.busy = false;
  ch.turnFree.notify_all();
  return {sent == SendOutcome::kComplete, std::move(reply)};
}

std::string LastReply() {
  std::lock_guard lock(channel().mutex);
  return controllerState().lastReply;
}

bool OpenChannel(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle) {
  Channel& ch = channel();
  std::lock_guard owner(ch.ownership);
  CloseChannelOwned();
  if (!readHandle.valid() || !writeHandle.valid()) return false;
  std::lock_guard lock(ch.mutex);
  if (ch.closedForGood) return false;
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
  {
    std::lock_guard lock(ch.mutex);
    ch.closedForGood = true;
  }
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
  std::lock_guard lock(ch.mutex);
  ch.closedForGood = false;
}

}  // namespace zentrel::link
