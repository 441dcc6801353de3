// The autoloader's command channel: the read and write handles of its two
// pipes, kept in `loaderIn` and `loaderOut` of ControllerState and owned
// here, and the lock under which one exchange at a time uses them.
//
// Every exchange goes through Exchange(), which holds the channel for its
// whole duration and alone touches `lastReply`. Device selection hands a
// freshly opened pair to OpenChannel(); removal calls CloseChannel() and
// quit CloseChannelForGood(), which end an exchange in flight at once and
// only then close the handles, so no handle is used after it is closed.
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

// Sends `frame` with SendCommand over `loaderIn` and `loaderOut` into
// `lastReply`, holding the channel. On a closed or closing channel it
// empties `lastReply` and fails at once.
ExchangeResult Exchange(const Frame& frame);

// `lastReply`, read under the channel lock.
std::string LastReply();

// Adopts a pair opened for reading and writing (opened with
// Machine::kOpenOverlapped so that reads are bounded and cancellable). An
// open channel is closed first. Both must be valid: otherwise both are
// closed, the channel stays closed, and the result is false.
bool OpenChannel(platform::UniqueHandle readHandle, platform::UniqueHandle writeHandle);

// Marks the channel closing, cancels the I/O in flight on both handles
// until the exchange using them has ended, then closes both and sets
// `loaderIn` and `loaderOut` to the invalid value. Any thread; returns
// within a few milliseconds of the exchange noticing its cancellation.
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
