#include "workflows/WorkflowClaim.h"

#include <atomic>
#include <utility>

#include "usb/HotPlug.h"

namespace zentrel::workflows {
namespace {
std::atomic<bool> claimed{false};
}  // namespace

std::optional<WorkflowClaim> WorkflowClaim::TryClaim() {
  bool expected = false;
  if (!claimed.compare_exchange_strong(expected, true)) return std::nullopt;
  // A removal of the autoloader while the workflow runs is reported after
  // the workflow's own outcome.
  usb::HoldRemovalReports();
  return WorkflowClaim();
}

WorkflowClaim::WorkflowClaim(WorkflowClaim&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}

WorkflowClaim::~WorkflowClaim() {
  Release();
}

void WorkflowClaim::Release() {
  if (!std::exchange(owned_, false)) return;
  usb::ReleaseRemovalReports();
  claimed.store(false);
}

}  // namespace zentrel::workflows
