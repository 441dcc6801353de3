/*
 * Lists the backends the contract suites run on: the simulated one always, the Windows one under
 * _WIN32.
 */
#include "tests/platform/ContractBackends.h"

namespace zentrel::platform::contract {

std::vector<NamedBackend> Backends() {
  std::vector<NamedBackend> backends{{"Simulated", MakeSimBackend}};
#if defined(_WIN32)
  backends.push_back({"Windows", MakeWin32Backend});
#endif
  return backends;
}

}  // namespace zentrel::platform::contract
