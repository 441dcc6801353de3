// The main of every test program: GoogleTest's, with one difference for the
// Windows builds. There the C runtime writes "\r\n" for each line end, and
// CTest, which lists a program's cases from its output under Wine, would
// take the "\r" into the case names; stdout is switched to binary so that
// lines end in "\n" alone.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
