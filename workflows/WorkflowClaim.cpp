#include "workflows/WorkflowClaim.h"

#include <utility>

namespace zentrel::workflows {

std::optional<WorkflowClaim> ClaimSlot::TryClaim() {
  bool expected = false;
  if (!claimed_.compare_exchange_strong(expected, true)) return std::nullopt;
  return WorkflowClaim(*this);
}

WorkflowClaim::WorkflowClaim(WorkflowClaim&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}

WorkflowClaim::~WorkflowClaim() {
  Release();
}

void WorkflowClaim::Release() {
  if (ClaimSlot* slot = std::exchange(slot_, nullptr)) slot->claimed_.store(false);
}

}  // namespace zentrel::workflows
