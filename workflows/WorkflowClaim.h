// The claim on the autoloader that lets one workflow at a time use it.
//
// The commands that start a workflow are disabled by the workflow itself,
// once its thread runs; a second command that arrives before that (two
// quick clicks, a menu item right after a button) must not start a second
// workflow beside the first. The command handler claims the autoloader
// before it changes any flag or constructs a worker, hands the claim to the
// worker, and the worker gives it back when its body ends.
#pragma once

#include <optional>

namespace zentrel::workflows {

class WorkflowClaim {
 public:
  // The claim, or nothing while another workflow holds it.
  static std::optional<WorkflowClaim> TryClaim();

  WorkflowClaim(WorkflowClaim&& other) noexcept;
  WorkflowClaim& operator=(WorkflowClaim&&) = delete;
  WorkflowClaim(const WorkflowClaim&) = delete;
  WorkflowClaim& operator=(const WorkflowClaim&) = delete;
  ~WorkflowClaim();

  // Gives the claim back now (the destructor does it otherwise).
  void Release();

 private:
  WorkflowClaim() = default;
  bool owned_ = true;
};

}  // namespace zentrel::workflows
