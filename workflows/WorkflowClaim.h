// The claim on the autoloader that lets one workflow at a time use it.
//
// The commands that start a workflow are disabled by the workflow itself,
// once its thread runs; a second command that arrives before that (two
// quick clicks, a menu item right after a button) must not start a second
// workflow beside the first. The command handler claims the autoloader
// before it changes any flag or constructs a worker, hands the claim to the
// worker, and the worker gives it back when its body ends.
//
// The main window owns the one ClaimSlot of the program; a claim refers to
// its slot, which must outlive it.
#pragma once

#include <atomic>
#include <optional>

namespace zentrel::workflows {

class WorkflowClaim;

class ClaimSlot {
 public:
  ClaimSlot() = default;
  ClaimSlot(const ClaimSlot&) = delete;
  ClaimSlot& operator=(const ClaimSlot&) = delete;

  // The claim, or nothing while another workflow holds it.
  std::optional<WorkflowClaim> TryClaim();

 private:
  friend class WorkflowClaim;
  std::atomic<bool> claimed_{false};
};

class WorkflowClaim {
 public:
  WorkflowClaim(WorkflowClaim&& other) noexcept;
  WorkflowClaim& operator=(WorkflowClaim&&) = delete;
  WorkflowClaim(const WorkflowClaim&) = delete;
  WorkflowClaim& operator=(const WorkflowClaim&) = delete;
  ~WorkflowClaim();

  // Gives the claim back now (the destructor does it otherwise).
  void Release();

 private:
  friend class ClaimSlot;
  explicit WorkflowClaim(ClaimSlot& slot) : slot_(&slot) {}
  ClaimSlot* slot_;  // null once given back
};

}  // namespace zentrel::workflows
