// The single disc operations: LOAD puts a disc from the input onto the drive
// tray; UNLOAD, Reflash and Reject take the disc off the tray by the plain,
// Reflash or Reject variant. The command handler chooses the operation with
// `loadVariant`, `refreshMode` and `rejectMode` before constructing the
// worker; the worker reports one outcome and ends.
//
//   ui::StartThread<TLoadUnLoadThread>(window, std::move(claim));
#pragma once

#include "ui/Thread.h"
#include "workflows/WorkflowClaim.h"
#include "workflows/WorkflowWindow.h"

namespace zentrel::workflows {

class TLoadUnLoadThread final : public ui::Thread {
 public:
  TLoadUnLoadThread(WorkflowWindow& window, WorkflowClaim claim);

 protected:
  void Execute() override;
  const char* ThreadName() const override { return "TLoadUnLoadThread"; }

 private:
  WorkflowWindow& window_;
  WorkflowClaim claim_;
};

}  // namespace zentrel::workflows
