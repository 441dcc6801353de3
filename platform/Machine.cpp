#include "platform/Machine.h"

#include <atomic>
#include <cstdlib>

namespace zentrel::platform {
namespace {
std::atomic<Machine*> installedMachine{nullptr};
}  // namespace

Machine& machine() {
  Machine* services = installedMachine.load(std::memory_order_acquire);
  // Running without a machine is a programming error in a test or an entry
  // point, never a condition of the field.
  if (services == nullptr) std::abort();
  return *services;
}

void InstallMachine(Machine* services) {
  installedMachine.store(services, std::memory_order_release);
}

}  // namespace zentrel::platform
