// The entry of a program restricts the DLL search to System32 before anything
// else runs: this program has the product's entry, and its static
// initialisers, which the C runtime runs after the entry and before main,
// already find a DLL planted beside it out of reach.
#include <gtest/gtest.h>

#include "platform/win32/DllSearch.h"
#include "platform/win32/Windows.h"

namespace {

constexpr const char* kPlanted = "zentrel-planted.dll";

bool LoadsByName(const char* name, DWORD flags) {
  HMODULE module = ::LoadLibraryExA(name, nullptr, flags);
  if (module == nullptr) return false;
  ::FreeLibrary(module);
  return true;
}

// Before main, as early as any code of the program could ask.
const bool plantedReachedBeforeMain = LoadsByName(kPlanted, 0);

TEST(DllSearchTest, TheEntryKeepsADllPlantedBesideTheProgramOutOfReach) {
  ASSERT_TRUE(LoadsByName(kPlanted, 0x00000200 /* LOAD_LIBRARY_SEARCH_APPLICATION_DIR */))
      << "the planted DLL is not there to be found";
  EXPECT_FALSE(plantedReachedBeforeMain) << "a static initialiser loaded the planted DLL by name";
  EXPECT_FALSE(LoadsByName(kPlanted, 0));
  EXPECT_TRUE(LoadsByName("user32.dll", 0)) << "System32 is still searched";
}

}  // namespace

// MinGW's start-up of a console program: the C runtime, then main.
extern "C" int mainCRTStartup();
extern "C" __attribute__((force_align_arg_pointer)) int ZentrelEntry();
extern "C" int ZentrelEntry() {
  return zentrel::platform::win32::RunRestricted(&mainCRTStartup);
}
