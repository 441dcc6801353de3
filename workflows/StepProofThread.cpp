#include "workflows/StepProofThread.h"

#include "link/CommandChannel.h"

namespace zentrel::workflows {

void TStepProofThread::Execute() {
  link::ProveInStep();
}

}  // namespace zentrel::workflows
