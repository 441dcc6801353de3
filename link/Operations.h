// The autoloader operations the workflows and device selection are made of:
// the status poll that keeps the four sensor counters of ControllerState,
// a drive tray move confirmed by the autoloader's tray sensor, loading a
// disc from the input onto the tray, and unloading it in three variants.
// Every exchange goes through the command channel (link/CommandChannel.h);
// afterwards `lastReply` (LastReply()) holds the reply of the operation's
// last exchange.
#pragma once

#include <cstdint>

namespace zentrel::link {

// Only the low 8 bits carry meaning. Every failure is negative and non-zero.
enum LinkResult : std::int8_t {
  lrOk = 0,
  lrNoReply = -1,        // a command got no complete reply
  lrTrayTimeout = -2,    // the tray move was not confirmed within 20 status polls
  lrLoadRefused = -3,    // the load reply held neither "AT+O" nor "AT+S07"
  lrUnloadRefused = -4,  // an unload step's reply did not hold "AT+O"
};

// The sensor counters never go past this.
inline constexpr std::int8_t kSensorCountCap = 20;
// MoveTray polls at most this often, and succeeds once more than
// kTrayConfirmations replies agree with the move.
inline constexpr int kTrayPolls = 20;
inline constexpr int kTrayConfirmations = 5;

// Sends the status frame and counts the sensors of a well-formed reply.
// lrOk (also for a reply that is not well-formed: counters unchanged) or
// lrNoReply.
LinkResult PollStatus();

// Asks the drive `letter` to open (`open`) or close its tray
// (DriveTrayControl), once no reply to a frame that moves the arm is owed
// (SettleBeforeTrayMove): the tray never moves under a working arm. Asks
// nothing while such a reply stays owed, without a channel in step with the
// device, or once the quit has closed the channel. False when nothing was
// asked or the volume did not open.
bool RequestTrayMove(char letter, bool open);

// RequestTrayMove, then logs "CD/DVD tray to open" or "CD/DVD tray to
// close". The line goes with a request made; without one (a reply still
// owed, a volume that does not open) it is logged as well, unless the quit
// has begun: then no request is made and nothing said of one.
void MoveTrayUnconfirmed(char letter, bool open);

// Opens (`open`) or closes the tray of `driveLetter` (MoveTrayUnconfirmed),
// then polls until the tray sensor agrees. lrOk, lrNoReply or
// lrTrayTimeout. Leaves the counters alone.
LinkResult MoveTray(bool open);

// Optionally opens the tray first, loads the next disc onto it and closes
// it. lrOk, lrNoReply, lrTrayTimeout or lrLoadRefused (the tray stays open).
LinkResult LoadDisc(bool openFirst);

// Optionally opens the tray first, lifts the disc off, closes the tray and
// puts the disc away: plain (G 01, R 02), Reflash when `refreshMode` is set
// (G 99, R 03), Reject when only `rejectMode` is set (G 01, R 03). lrOk,
// lrNoReply, lrTrayTimeout or lrUnloadRefused (refused at the first step:
// the tray stays open).
LinkResult UnloadDisc(bool openFirst);

}  // namespace zentrel::link
