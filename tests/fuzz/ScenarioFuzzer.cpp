// The scenario file of the simulated program: any text a user may write.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/program/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zentrel::simexe::ParseScenario(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
