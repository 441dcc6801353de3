/*
 * Keeps one process-wide desktop pointer, which must be installed before anyone asks for it.
 */
#include "platform/Desktop.h"

#include <atomic>
#include <cstdlib>

namespace zentrel::platform {
namespace {
std::atomic<Desktop*> installedDesktop{nullptr};
}  // namespace

Desktop& desktop() {
  // Pairs with the release store, so another thread sees the desktop fully built.
  Desktop* services = installedDesktop.load(std::memory_order_acquire);
  if (services == nullptr) std::abort();
  return *services;
}

void InstallDesktop(Desktop* services) {
  installedDesktop.store(services, std::memory_order_release);
}

}  // namespace zentrel::platform
