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
// Staying in step: an exchange that wrote its frame but got no complete
// reply leaves the channel owing that reply (see link/LateReply.h). The next
// exchange first discards it, and sends nothing while it is still owed, so a
// reply is never taken as the reply to a later frame. A reply that has not
// come by twice its bound is taken as lost; should it come after all, the
// next exchange still discards it when it cannot be that exchange's own (a
// status reply for another frame, or another reply for a status frame).
// Even when nothing is owed, a status reply is never taken as the reply to a
// load, lift or initialisation: a channel opened afresh can meet a reply the
// device gave to an earlier session.
//
// Bounds: every read is bounded (link/SendCommand.h), an exchange waits for
// its turn for a bounded time, and CloseChannel returns within a second
// whatever the device does: an exchange that has not ended by then is given
// up, and closes its handles itself when it ends.
#pragma once

#include <string>

#include "link/Frame.h"
#include "platform/Handles.h"

namespace zentrel::link {

// What one exchange left in `lastReply`.
struct ExchangeResult {
  bool complete = false;  // a piece brought "AT+"
  std::string reply;
};

// First discards a reply the channel still owes, then sends `frame` with
// SendCommand over `loaderIn` and `loaderOut` into `lastReply`, holding the
// turn. On a closed, closing or dead channel, or while a reply is still owed,
// it empties `lastReply` and fails without sending.
ExchangeResult Exchange(const Frame& frame);

// `lastReply`, read under the channel's lock.
std::string LastReply();

// Adopts a pair opened for reading and writing (opened with
// Machine::kOpenOverlapped so that reads are bounded and cancellable). An
// open channel is closed first. Both must be valid: otherwise both are
// closed, the channel stays closed, and the result is false.
bool OpenChannel(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle);

// Cancels the I/O in flight on both handles until the exchange using them has
// ended, then closes both and sets `loaderIn` and `loaderOut` to the invalid
// value. Any thread. Returns within a second, whatever the device does: an
// exchange that has not ended by then (its driver holds a request) is left to
// close the handles itself once it ends; it no longer touches the channel.
void CloseChannel();

// The quit path's close: CloseChannel, after which the channel stays
// closed for the rest of the process. Every later exchange fails at once
// and every later OpenChannel closes the pair it is given, so a selection
// still running on a worker neither waits on the device nor opens the
// channel again.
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
