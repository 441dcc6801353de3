// The claim on the autoloader that lets one workflow at a time use it.
//
// The commands that start a workflow are disabled by the workflow itself,
// once its thread runs; a second command that arrives before that (two
// quick clicks, a menu item right after a button) must not start a second
// workflow beside the first. The command handler claims the autoloader
// before it changes any flag or constructs a worker, hands the claim to the
// worker, and the worker gives it back when its body ends.
//
// A claim may carry last steps, which run when it is given back, in the
// same step: the feeding loop clears its flags so (TDevThread::Claim),
// whether its body ended, threw, or its thread never started. A command
// handler that reads those flags decides under ClaimSlot::Decide, so it
// sees them all as they were before such a step or all as they are after
// it.
//
// A claim is also a hold on the autoloader against device selection on the
// window's thread (discovery/WorkflowHold.h): an arrival's search that would
// move a tray waits for the claim to be given back.
//
// The main window owns the one ClaimSlot of the program; a claim refers to
// its slot, which must outlive it.
#pragma once

#include <functional>
#include <optional>

#include "platform/Sync.h"

namespace zentrel::workflows {

class WorkflowClaim;

class ClaimSlot {
 public:
  ClaimSlot() = default;
  ClaimSlot(const ClaimSlot&) = delete;
  ClaimSlot& operator=(const ClaimSlot&) = delete;

  // The claim, or nothing while another workflow holds it. `lastSteps`, if
  // given, run when the claim is given back.
  std::optional<WorkflowClaim> TryClaim(void (*lastSteps)() = nullptr);

  // Runs `decision` while no claim is given back. A claim given back within
  // the decision, on its own thread, does not wait for it.
  void Decide(const std::function<void()>& decision);

  // Whether a workflow holds the claim: a look that takes no lock.
  bool Held() const { return claimed_; }

 private:
  friend class WorkflowClaim;
  platform::Atomic<bool> claimed_{"workflow claimed", false};
  platform::RecursiveMutex releaseMutex_{"workflow claim release"};
};

class WorkflowClaim {
 public:
  WorkflowClaim(WorkflowClaim&& other) noexcept;
  WorkflowClaim& operator=(WorkflowClaim&&) = delete;
  WorkflowClaim(const WorkflowClaim&) = delete;
  WorkflowClaim& operator=(const WorkflowClaim&) = delete;
  ~WorkflowClaim();

  // Runs the last steps and gives the claim back, as one step (the
  // destructor does it otherwise).
  void Release();

 private:
  friend class ClaimSlot;
  WorkflowClaim(ClaimSlot& slot, void (*lastSteps)()) : slot_(&slot), lastSteps_(lastSteps) {}
  ClaimSlot* slot_;  // null once given back
  void (*lastSteps_)();
};

}  // namespace zentrel::workflows
