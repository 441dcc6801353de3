// The autoloader's command channel: the read and write handles of its two
// pipes, kept in `loaderIn` and `loaderOut` of ControllerState and owned
// here, and the turn that lets one exchange at a time use them.
//
// Every exchange goes through Exchange(), which holds the turn for its whole
// duration and alone writes `lastReply`. Device selection hands a freshly
// opened pair to OpenChannel(); removal calls CloseChannel() and quit
// CloseChannelForGood(), which cancel an exchange in flight and only then
// close the handles, so no handle is used after it is closed.
//
// Staying in step: a new channel (at start, after a replug, a dead channel
// opened again) first proves that it is in step with the device, before its
// first frame of any kind (see link/ChannelBarrier.h). Then the channel
// counts the replies the device still owes (see link/LateReply.h). A status
// frame goes out at once and takes whatever completes it; a frame that moves
// the mechanism goes out only once every owed reply has come or passed its
// bound and nothing waits in the pipe, so it is completed by its own reply
// alone. No tray is moved before the proof has ended, nor while a mechanism
// reply is owed (SettleBeforeTrayMove).
//
// Bounds: every read is bounded (link/SendCommand.h), an exchange waits for
// its turn for a bounded time, and CloseChannel returns within a second
// whatever the device does: an exchange that has not ended by then is given
// up, and closes its handles itself when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/Frame.h"
#include "platform/Handles.h"

namespace zentrel::link {

// What one exchange left in `lastReply`.
struct ExchangeResult {
  bool complete = false;  // a piece brought "AT+"
  std::string reply;
};

// Sends `frame` with SendCommand over `loaderIn` and `loaderOut` into
// `lastReply`, holding the turn: on a new channel after its proof of step,
// and a frame that moves the mechanism only after the owed replies are
// settled (discarded). On a closed, closing or dead channel, while the proof
// fails, or while an owed reply cannot be settled, it empties `lastReply`
// and fails without sending.
ExchangeResult Exchange(const Frame& frame);

// Before a tray request: waits, holding the turn, until no reply to a frame
// that moves the mechanism is owed (it came, or its bound passed). True when
// the tray may move; false while such a reply stays owed (pieces keep
// coming, the channel is being closed), while the channel is closed, dead
// or its turn does not come (nothing tells where the arm is), and once the
// quit has closed the channel for good.
bool SettleBeforeTrayMove();

// How a new channel's proof of step stands.
enum class StepProof {
  kInStep,   // it has ended, or none is owed (also: the channel is closed)
  kPending,  // it goes on: the stretch ended first, or another exchange holds the turn
  kFailed,   // it could not go on now (reads failed, the channel is closing or dead)
};

// For device selection on the window's thread, before it moves a tray:
// carries the proof on for at most `stretchMs`, without waiting for the turn.
StepProof ProveInStepWithin(std::uint32_t stretchMs);
// On a worker: carries the proof on to its end (its deadline at the latest),
// waiting for the turn.
StepProof ProveInStep();

// `lastReply`, read under the channel's lock.
std::string LastReply();

// Opens one of the autoloader's pipes as the channel needs it: overlapped, so
// that reads are bounded and cancellable, sharing reading and writing.
platform::Handle OpenPipe(const std::string& path, std::uint32_t access);

// The two pipe paths a channel was opened from.
struct PipePaths {
  std::string read;
  std::string write;
};

// Adopts a pair opened with OpenPipe from `paths` (empty: not known). An open
// channel is closed first. Both must be valid: otherwise both are closed, the
// channel stays closed, and the result is false.
bool OpenChannel(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle, PipePaths paths = {});

// A dead channel (a request on it was abandoned: its handles carry nothing
// more) is closed, and the two pipe paths it was opened from are opened
// again, owing the replies the dead one owed; nothing else is looked for.
// True when the channel is open afterwards; false, with the channel closed,
// when a pipe does not open.
bool ReopenDeadChannel();

// Cancels the I/O in flight on both handles until the exchange using them has
// ended, then closes both and sets `loaderIn` and `loaderOut` to the invalid
// value. Any thread. Returns within a second, whatever the device does: an
// exchange that has not ended by then (its driver holds a request) is left to
// close the handles itself once it ends; it no longer touches the channel.
void CloseChannel();

// The quit path's first action: from now on no frame is written and no tray
// request made (a request that has already looked for the bar goes out at
// once, without waiting for anything). Returns at once; the channel is
// closed by CloseChannelForGood.
void BarChannel();
// BarChannel when `quits` holds, asked with the channel's lock held: no
// request looks for the bar between the answer and the bar.
void BarChannelIf(const std::function<bool()>& quits);

// Whether the quit has barred the channel: the quit has begun.
bool ChannelBarred();
// Runs `report` unless the quit has barred the channel, and says whether it
// ran. The bar waits for a report under way, so a worker's report is made
// before the quit begins or not at all. `report` must not wait for another
// thread nor take the channel.
bool UnlessBarred(const std::function<void()>& report);
// For tests only: `observer` is called as the bar is raised (with the
// channel's lock held).
void SetBarObserverForTests(std::function<void()> observer);

// The quit path's close: BarChannel and CloseChannel, after which the
// channel stays closed for the rest of the process. Every later exchange
// fails at once and every later OpenChannel closes the pair it is given, so
// a selection still running on a worker neither waits on the device nor
// opens the channel again.
void CloseChannelForGood();

// Both handles are valid.
bool ChannelOpen();

// The devices the disc work needs are open: the channel, and the drive
// letter is known.
bool DevicesOpen();

// For tests only: closes the channel and lets it open again after
// CloseChannelForGood.
void ResetChannelForTests();

}  // namespace zentrel::link
