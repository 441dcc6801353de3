// The texts that carry the version come out exactly as the operators know
// them, and the version this build carries is the project's three numbers.
#include <gtest/gtest.h>

#include <string>

#include "app/ProductTexts.h"

namespace zentrel::app {
namespace {

TEST(ProductTextsTest, TextsForAVersionAreExact) {
  struct Row {
    const char* version;
    const char* title;
    const char* startLine;
    const char* aboutLine;
  };
  const Row rows[] = {
      // The released version: the texts stand exactly so in logs and manuals.
      {"2.1.0", "Zentrel_V2.1.0", "Start Run Zentrel (Ver:2.1.0)", "Version: 2.1.0"},
      // Numbers of several digits are not padded or cut.
      {"10.0.12", "Zentrel_V10.0.12", "Start Run Zentrel (Ver:10.0.12)", "Version: 10.0.12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    EXPECT_EQ(ApplicationTitle(row.version), row.title);
    EXPECT_EQ(StartLine(row.version), row.startLine);
    EXPECT_EQ(AboutVersionLine(row.version), row.aboutLine);
  }
}

TEST(ProductTextsTest, BuildVersionIsTheProjectsThreeNumbers) {
  // The version resource takes the numbers, the texts the string: they must
  // agree, and the texts without an argument use this build's version.
  const std::string numbers = std::to_string(ZENTREL_VERSION_MAJOR) + "." +
                              std::to_string(ZENTREL_VERSION_MINOR) + "." +
                              std::to_string(ZENTREL_VERSION_PATCH);
  EXPECT_EQ(kProductVersion, numbers);
  EXPECT_EQ(AboutVersionLine(), "Version: " + numbers);
  EXPECT_EQ(StartLine(), "Start Run Zentrel (Ver:" + numbers + ")");
  EXPECT_EQ(ApplicationTitle(), "Zentrel_V" + numbers);
}

}  // namespace
}  // namespace zentrel::app
