// A worker that carries a new channel's proof of step on (link::ProveInStep)
// off the window's thread, for device selection on an arrival that could not
// wait for it there. It holds the autoloader from its construction (on the
// window's thread) to its end, so that the drive search put off for it runs
// once the proof has ended (discovery/WorkflowHold.h).
#pragma once

#include "discovery/WorkflowHold.h"
#include "ui/Thread.h"

namespace zentrel::workflows {

class TStepProofThread : public ui::Thread {
 protected:
  void Execute() override;
  const char* ThreadName() const override { return "TStepProofThread"; }

 private:
  const discovery::WorkflowHold hold_;
};

}  // namespace zentrel::workflows
