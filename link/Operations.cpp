/*
 * Turns single exchanges and drive tray requests into whole disc operations, each reporting
 * success as zero and failure as a negative result. Loading and unloading alternate arm frames
 * with tray moves, and a frame goes out only after the reply to the one before it has been
 * checked. A tray move is requested through the drive but confirmed through the autoloader's
 * status replies. Sensor counters in the shared controller state change only through the status
 * poll, not through the polls that confirm a tray move.
 */
#include "link/Operations.h"

#include <cstdint>
#include <string_view>

#include "link/CommandChannel.h"
#include "link/DriveTray.h"
#include "link/StatusReply.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"

namespace zentrel::link {
namespace {

bool Contains(std::string_view reply, std::string_view text) {
  return reply.find(text) != std::string_view::npos;
}

// Counts up to the cap, or clears, one sensor's counter.
void CountSensor(platform::Atomic<std::int8_t>& counter, char sensor) {
  // A character other than '0' or '1' leaves the counter as it was.
  if (sensor == '1' && counter < kSensorCountCap) {
    ++counter;
  } else if (sensor == '0') {
    counter = 0;
  }
}

void CountSensors(const StatusReply& status) {
  ControllerState& state = controllerState();
  CountSensor(state.inputDiscCount, status.inputDisc);
  // A disc on the tray and an empty tray are counted as a pair: raising one
  // clears the other; a counter at its cap changes neither.
  if (status.discOnTray == '1' && state.discOnTrayCount < kSensorCountCap) {
    ++state.discOnTrayCount;
    state.trayEmptyCount = 0;
  } else if (status.discOnTray == '0' && state.trayEmptyCount < kSensorCountCap) {
    ++state.trayEmptyCount;
    state.discOnTrayCount = 0;
  }
  CountSensor(state.trayOutCount, status.trayOut);
}

}  // namespace

LinkResult PollStatus() {
  const ExchangeResult result = Exchange(CmdStatus);
  if (!result.complete) return lrNoReply;
  if (const auto status = ParseStatusReply(result.reply)) CountSensors(*status);
  return lrOk;
}

bool RequestTrayMove(char letter, bool open) {
  // The order matters: when settling fails, the short circuit keeps the drive from being asked at
  // all.
  return SettleBeforeTrayMove() && DriveTrayControl(letter, open);
}

void MoveTrayUnconfirmed(char letter, bool open) {
  const auto logLine = [open] { WriteLog(open ? "CD/DVD tray to open" : "CD/DVD tray to close"); };
  if (SettleBeforeTrayMove()) {
    DriveTrayControl(letter, open);
    logLine();
  } else {
    UnlessBarred(logLine);
  }
}

LinkResult MoveTray(bool open) {
  MoveTrayUnconfirmed(controllerState().driveLetter, open);
  const char confirming = open ? '1' : '0';
  int confirmations = 0;
  for (int poll = 0; poll < kTrayPolls; ++poll) {
    const ExchangeResult result = Exchange(CmdStatus);
    if (!result.complete) return lrNoReply;
    const auto status = ParseStatusReply(result.reply);
    if (status && status->trayOut == confirming) ++confirmations;
    // Agreeing polls need not be consecutive, since a disagreeing or malformed reply does not
    // reset the count. With the limit at 5, the sixth agreement succeeds, so at least six polls
    // are made and up to 14 of the 20 may disagree.
    if (confirmations > kTrayConfirmations) return lrOk;
  }
  return lrTrayTimeout;
}

LinkResult LoadDisc(bool openFirst) {
  if (openFirst) {
    if (const LinkResult opened = MoveTray(true); opened < 0) return opened;
  }
  const ExchangeResult result = Exchange(CmdLoad);
  if (!result.complete) return lrNoReply;
  if (!Contains(result.reply, "AT+O") && !Contains(result.reply, "AT+S07")) return lrLoadRefused;
  MoveTray(false);
  return lrOk;
}

LinkResult UnloadDisc(bool openFirst) {
  const ControllerState& state = controllerState();
  // Both modes are read once, before any blocking step, so a change during the unload cannot pair
  // one variant's first frame with another's second. With both set, reflash decides the first
  // frame (G 99), and the second is R 03 either way.
  const bool reflash = state.refreshMode;
  const bool toReject = reflash || state.rejectMode;
  if (openFirst) {
    if (const LinkResult opened = MoveTray(true); opened < 0) return opened;
  }
  const ExchangeResult lifted = Exchange(reflash ? CmdReflashStep1 : CmdUnloadStep1);
  if (!lifted.complete) return lrNoReply;
  if (!Contains(lifted.reply, "AT+O")) return lrUnloadRefused;
  // The second frame is sent only once the tray is confirmed closed; otherwise the unload ends
  // here with that step not requested.
  if (const LinkResult closed = MoveTray(false); closed < 0) return closed;
  const ExchangeResult stored = Exchange(toReject ? CmdRejectStep2 : CmdUnloadStep2);
  if (!stored.complete) return lrNoReply;
  return Contains(stored.reply, "AT+O") ? lrOk : lrUnloadRefused;
}

}  // namespace zentrel::link
