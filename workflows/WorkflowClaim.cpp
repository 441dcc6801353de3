/*
 * An atomic flag admits one workflow at a time, and a discovery hold accompanies each claim until
 * it is given back under the slot's mutex.
 */
#include "workflows/WorkflowClaim.h"

#include <utility>

#include "discovery/WorkflowHold.h"

namespace zentrel::workflows {

std::optional<WorkflowClaim> ClaimSlot::TryClaim(void (*lastSteps)()) {
  bool expected = false;
  if (!claimed_.compare_exchange_strong(expected, true)) return std::nullopt;
  discovery::BeginWorkflowHold();
  return WorkflowClaim(*this, lastSteps);
}

void ClaimSlot::Decide(const std::function<void()>& decision) {
  std::lock_guard lock(releaseMutex_);
  decision();
}

WorkflowClaim::WorkflowClaim(WorkflowClaim&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), lastSteps_(other.lastSteps_) {}

WorkflowClaim::~WorkflowClaim() {
  Release();
}

void WorkflowClaim::Release() {
  // Emptying slot_ first makes a repeated Release, or the destructor of a moved-from claim, do
  // nothing.
  ClaimSlot* slot = std::exchange(slot_, nullptr);
  if (slot == nullptr) return;
  std::lock_guard lock(slot->releaseMutex_);
  // Runs while claimed_ is still true, so TryClaim cannot admit another workflow before these
  // steps finish.
  if (lastSteps_ != nullptr) lastSteps_();
  slot->claimed_.store(false);
  discovery::EndWorkflowHold();
}

}  // namespace zentrel::workflows
