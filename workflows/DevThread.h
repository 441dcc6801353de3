// The automatic feeding loop: whenever the drive's tray comes out with a
// disc on it, the disc is taken off; while discs wait in the input the tray
// is opened again, the next disc put on it and the tray closed. Started by
// START and START and LOAD, stopped by the same pair (then reading "STOP"
// and "STOP and UNLOAD") or by the exit confirmation.
//
//   std::optional<WorkflowClaim> claim = TDevThread::Claim(slot);
//   ui::StartThread<TDevThread>(window, std::move(*claim));
//
// Set `autoRunBusy`, `autoRunRequested` and `loadVariant` and clear
// `refreshMode` and `rejectMode` before constructing it. The claim clears
// `startToggle`, `autoRunRequested` and `autoRunBusy` when it is given back:
// at the loop's end, and also when its body throws or its thread never
// starts, so the START pair is never left busy.
#pragma once

#include <cstdint>
#include <optional>

#include "state/OperatorTexts.h"
#include "ui/Thread.h"
#include "workflows/WakeEvent.h"
#include "workflows/WorkflowClaim.h"
#include "workflows/WorkflowWindow.h"

namespace zentrel::workflows {

class TDevThread final : public ui::Thread {
 public:
  // The pause between passes, and how many agreeing status replies in a row
  // make the loop act on a sensor state.
  static constexpr std::uint32_t kPassPauseMs = 100;
  static constexpr std::int8_t kAgreeingPolls = 5;

  // The claim for a feeding loop, or nothing while another workflow holds
  // the autoloader. Giving it back clears the loop's flags in the same step
  // (see WorkflowClaim.h): decide on a press of the START pair under
  // ClaimSlot::Decide.
  static std::optional<WorkflowClaim> Claim(ClaimSlot& slot);

  // Creates the pause event and publishes it in `wakeEvent`.
  TDevThread(WorkflowWindow& window, WorkflowClaim claim);

 protected:
  void Execute() override;
  const char* ThreadName() const override { return "TDevThread"; }

 private:
  // Each returns false when the loop has to end through Exit at once.
  bool StartUp();
  bool Pass();
  // True when the loop stopped as it should and its commands are to come
  // back (the captions already restored).
  bool StopNormally();
  // Ends the loop with an error: the status line and the log tell it, and
  // the operator is called.
  void Fail(const OperatorText& text);

  WorkflowWindow& window_;
  WorkflowClaim claim_;
  WakeEvent wakeEvent_;
};

}  // namespace zentrel::workflows
