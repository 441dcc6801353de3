#include "link/CommandChannel.h"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "link/ChannelBarrier.h"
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

// The longest one exchange holds the turn, on the machine's clock: a new
// channel's proof of step (up to its deadline), owed replies settled (the
// oldest until its bound, a status reply behind it for one status bound
// more), a write, a reply up to its bound, and the grace of their
// cancellations. Another exchange waits no longer.
constexpr std::uint64_t kTurnWaitMs = kInitReplyTimeoutMs + kStatusReplyTimeoutMs + kInitReplyTimeoutMs +
                                      kStatusReplyTimeoutMs + platform::Machine::kWriteTimeoutMs +
                                      kInitReplyTimeoutMs + 4 * platform::Machine::kCancelGraceMs;
// How often a waiting exchange looks at the machine's clock.
constexpr auto kTurnPoll = std::chrono::milliseconds(10);

struct Channel {
  platform::Mutex ownership{"channel ownership"};  // one OpenChannel or CloseChannel at a time
  platform::Mutex mutex{"channel"};  // guards the fields below and `lastReply`; never held across I/O
  platform::ConditionVariable turnFree{"channel turn free"};
  // Raised by every close: an exchange that finds another generation than it
  // began in was given up by CloseChannel and owns its handles.
  std::uint64_t generation = 0;
  bool busy = false;                  // an exchange of this generation uses the handles
  bool closing = false;               // CloseChannel waits for the exchange in flight
  bool dead = false;                  // a request on the handles was abandoned: they carry nothing more
  OwedReplies owed;                   // replies the device still owes (see link/LateReply.h)
  ChannelBarrier barrier;             // the proof of step a new channel owes (see link/ChannelBarrier.h)
  PipePaths paths;                    // where the handles were opened from
  bool closedForGood = false;         // quit barred it: nothing is written or moved, it never opens again
  std::function<void()> barObserver;  // for tests: told of the bar, as it is raised
};

// Never destroyed: a worker may still exchange while the process exits.
Channel& channel() {
  static auto* instance = new Channel;
  return *instance;
}

// A hold on the handles, taken under the channel's lock: the turn of one
// exchange or of one settling before a tray move.
struct Turn {
  std::uint64_t generation;
  Handle in;
  Handle out;
  OwedReplies owed;        // the channel's count, handed back when the turn ends
  ChannelBarrier barrier;  // likewise the channel's proof of step
};

// Whether the turn is waited for while another exchange has it.
enum class TurnWait { kBounded, kNone };

// Waits (bounded, or not at all) for the turn. False when the channel is
// closed, closing or dead, or the turn did not come.
bool TakeTurn(std::unique_lock<platform::Mutex>& lock, Turn& turn, TurnWait wait = TurnWait::kBounded) {
  Channel& ch = channel();
  ControllerState& state = controllerState();
  platform::Machine& machine = platform::machine();
  const std::uint64_t giveUpAt = machine.TickCountMs() + (wait == TurnWait::kBounded ? kTurnWaitMs : 0);
  while (ch.busy && !ch.closing && machine.TickCountMs() < giveUpAt) ch.turnFree.wait_for(lock, kTurnPoll);
  if (ch.busy || ch.closing || ch.dead || ch.closedForGood || state.loaderIn == kInvalidHandle ||
      state.loaderOut == kInvalidHandle)
    return false;
  ch.busy = true;
  turn = {ch.generation, state.loaderIn, state.loaderOut, ch.owed, ch.barrier};
  return true;
}

// Whether a close has begun since `turn` was taken, or the quit barred the
// channel: nothing more may be written. The last look before the write:
// nothing between them locks or waits, so a bar set before it stops the
// write, and one set after it finds the frame already on its way.
bool CloseBegan(const Turn& turn) {
  Channel& ch = channel();
  std::lock_guard lock(ch.mutex);
  return ch.closing || ch.closedForGood || ch.generation != turn.generation;
}

// Ends `turn`: hands back the count of owed replies and marks the channel
// dead after an abandoned request. False when CloseChannel gave the turn up:
// its handles are then closed here, and the channel is not touched.
bool EndTurn(const Turn& turn, bool abandoned, const std::string* reply) {
  Channel& ch = channel();
  std::unique_lock lock(ch.mutex);
  if (turn.generation != ch.generation) {
    lock.unlock();
    platform::UniqueHandle closeIn(turn.in);
    platform::UniqueHandle closeOut(turn.out);
    return false;
  }
  ch.owed = turn.owed;
  ch.barrier = turn.barrier;
  ch.dead = ch.dead || abandoned;
  if (reply != nullptr) controllerState().lastReply = *reply;
  ch.busy = false;
  ch.turnFree.notify_all();
  return true;
}

// Adopts a valid pair, with the ownership lock held. The new channel owes
// its proof of step before its first frame.
bool AdoptOwned(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle, PipePaths paths) {
  Channel& ch = channel();
  std::lock_guard lock(ch.mutex);
  if (ch.closedForGood) return false;
  ControllerState& state = controllerState();
  state.loaderIn = readHandle.release();
  state.loaderOut = writeHandle.release();
  ch.paths = std::move(paths);
  ch.owed = {};
  ch.barrier.Owe(platform::machine().TickCountMs());
  return true;
}

// With the turn held: carries a new channel's proof of step on until it
// ends or until `stretchUntilMs`. kInStep at once when nothing is owed.
ChannelBarrier::Outcome ProveInStepHolding(Turn& turn, std::uint64_t stretchUntilMs) {
  if (!turn.barrier.Owed()) return ChannelBarrier::Outcome::kInStep;
  const ChannelBarrier::Outcome outcome =
      turn.barrier.Continue(turn.in, turn.out, stretchUntilMs, [&turn] { return !CloseBegan(turn); });
  // Proved by its reply, the channel is in step; by its deadline, the
  // proof's own reply may still come, late.
  if (outcome == ChannelBarrier::Outcome::kInStep && turn.barrier.ProvedByReply()) turn.owed.Quiet();
  return outcome;
}

// A stretch of the proof of step that only the proof's own end ends.
constexpr std::uint64_t kNoStretchEnd = UINT64_MAX;

// Before `frame` goes out, with the turn held. A frame that moves the
// mechanism goes out only once nothing is owed and nothing waits, so that no
// reply but its own completes it. A status frame goes out at once whatever is
// owed, and takes whatever completes it; but once a reply was counted as
// lost, replies may be one behind their frames, so the lost ones are counted
// first and the pipe is let go quiet, once, before it too goes out.
SettleOutcome SettleBeforeFrame(Turn& turn, const Frame& frame) {
  if (!(frame == CmdStatus)) return SettleOwedReplies(turn.in, turn.owed, SettleScope::kEverything);
  turn.owed.Expire(platform::machine().TickCountMs());
  if (!turn.owed.MayBeOutOfStep() || turn.owed.MechanismOwed()) return SettleOutcome::kSettled;
  return SettleOwedReplies(turn.in, turn.owed, SettleScope::kEverything);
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
  ch.owed = {};
  ch.barrier = {};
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
    controllerState().lastReply.clear();
    if (!TakeTurn(lock, turn)) return {};
  }

  platform::Machine& machine = platform::machine();
  const ChannelBarrier::Outcome proof = ProveInStepHolding(turn, kNoStretchEnd);
  const SettleOutcome settled = proof == ChannelBarrier::Outcome::kInStep ? SettleBeforeFrame(turn, frame)
                                : proof == ChannelBarrier::Outcome::kAbandoned ? SettleOutcome::kAbandoned
                                                                               : SettleOutcome::kStillOwed;
  std::string reply;
  SendOutcome sent = SendOutcome::kNotWritten;
  if (settled == SettleOutcome::kSettled && !CloseBegan(turn)) {
    const std::uint64_t writtenAtMs = machine.TickCountMs();
    sent = Send(turn.in, turn.out, frame, reply);
    if (sent != SendOutcome::kNotWritten) turn.owed.Written(frame, writtenAtMs);
    if (sent == SendOutcome::kComplete) turn.owed.Came(machine.TickCountMs());
  }
  const bool abandoned = settled == SettleOutcome::kAbandoned || sent == SendOutcome::kAbandoned;
  if (!EndTurn(turn, abandoned, &reply)) return {};
  return {sent == SendOutcome::kComplete, std::move(reply)};
}

namespace {

StepProof ProveInStepFor(TurnWait wait, std::uint64_t stretchUntilMs) {
  Channel& ch = channel();
  Turn turn{};
  {
    std::unique_lock lock(ch.mutex);
    if (!ch.barrier.Owed()) return StepProof::kInStep;
    if (!TakeTurn(lock, turn, wait)) return ch.busy && !ch.closing ? StepProof::kPending : StepProof::kFailed;
  }
  const ChannelBarrier::Outcome proof = ProveInStepHolding(turn, stretchUntilMs);
  if (!EndTurn(turn, proof == ChannelBarrier::Outcome::kAbandoned, nullptr)) return StepProof::kFailed;
  switch (proof) {
    case ChannelBarrier::Outcome::kInStep:
      return StepProof::kInStep;
    case ChannelBarrier::Outcome::kPending:
      return StepProof::kPending;
    default:
      return StepProof::kFailed;
  }
}

}  // namespace

StepProof ProveInStepWithin(std::uint32_t stretchMs) {
  return ProveInStepFor(TurnWait::kNone, platform::machine().TickCountMs() + stretchMs);
}

StepProof ProveInStep() {
  return ProveInStepFor(TurnWait::kBounded, kNoStretchEnd);
}

bool SettleBeforeTrayMove() {
  Channel& ch = channel();
  Turn turn{};
  {
    std::unique_lock lock(ch.mutex);
    // Without the turn nothing tells where the arm is: a closed channel's
    // device may have been unplugged mid-motion (it keeps its own power) or
    // be about to open again, and a busy, closing or dead one cannot be
    // asked.
    if (!TakeTurn(lock, turn)) return false;
  }
  const ChannelBarrier::Outcome proof = ProveInStepHolding(turn, kNoStretchEnd);
  const SettleOutcome settled = proof == ChannelBarrier::Outcome::kInStep
                                    ? SettleOwedReplies(turn.in, turn.owed, SettleScope::kMechanism)
                                : proof == ChannelBarrier::Outcome::kAbandoned ? SettleOutcome::kAbandoned
                                                                               : SettleOutcome::kStillOwed;
  if (!EndTurn(turn, settled == SettleOutcome::kAbandoned, nullptr) || settled != SettleOutcome::kSettled) {
    return false;
  }
  // The last look before the tray request (see CloseBegan): the quit may
  // have barred the channel while the replies were settled.
  std::lock_guard lock(ch.mutex);
  return !ch.closedForGood;
}

std::string LastReply() {
  std::lock_guard lock(channel().mutex);
  return controllerState().lastReply;
}

platform::Handle OpenPipe(const std::string& path, std::uint32_t access) {
  return platform::machine().CreateFile(path, access, platform::kShareRead | platform::kShareWrite,
                                        platform::Machine::kOpenOverlapped);
}

bool OpenChannel(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle, PipePaths paths) {
  std::lock_guard owner(channel().ownership);
  CloseChannelOwned();
  if (!readHandle.valid() || !writeHandle.valid()) return false;
  return AdoptOwned(std::move(readHandle), std::move(writeHandle), std::move(paths));
}

bool ReopenDeadChannel() {
  Channel& ch = channel();
  std::lock_guard owner(ch.ownership);
  PipePaths paths;
  {
    std::lock_guard lock(ch.mutex);
    if (!ch.dead) return ChannelOpen();
    paths = ch.paths;
  }
  // What the device still owed the dead channel, the new one's proof of
  // step waits out.
  CloseChannelOwned();
  if (paths.read.empty() || paths.write.empty()) return false;
  // The read pipe, then the write pipe: the topology walk's order (the
  // interface search opens the write pipe first).
  platform::UniqueHandle readHandle(OpenPipe(paths.read, platform::kGenericRead));
  platform::UniqueHandle writeHandle(OpenPipe(paths.write, platform::kGenericWrite));
  if (!readHandle.valid() || !writeHandle.valid()) return false;
  return AdoptOwned(std::move(readHandle), std::move(writeHandle), std::move(paths));
}

void CloseChannel() {
  std::lock_guard owner(channel().ownership);
  CloseChannelOwned();
}

void BarChannel() {
  BarChannelIf([] { return true; });
}

void BarChannelIf(const std::function<bool()>& quits) {
  Channel& ch = channel();
  std::lock_guard lock(ch.mutex);
  if (ch.closedForGood || !quits()) return;
  ch.closedForGood = true;
  if (ch.barObserver) ch.barObserver();
}

bool ChannelBarred() {
  Channel& ch = channel();
  std::lock_guard lock(ch.mutex);
  return ch.closedForGood;
}

bool UnlessBarred(const std::function<void()>& report) {
  Channel& ch = channel();
  std::lock_guard lock(ch.mutex);
  if (ch.closedForGood) return false;
  report();
  return true;
}

void SetBarObserverForTests(std::function<void()> observer) {
  Channel& ch = channel();
  std::lock_guard lock(ch.mutex);
  ch.barObserver = std::move(observer);
}

void CloseChannelForGood() {
  BarChannel();
  std::lock_guard owner(channel().ownership);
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
