// The system version query over the version file of the simulated root.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/SystemVersion.h"
#include "tests/support/CaseName.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using testsupport::Sandbox;

// ProductName comes first and also holds a string, so a reader that took the first string in the
// file would get "Mac OS X". The version goes in as given, so white space around it ends up inside
// the element.
std::string plist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>ProductName</key>\n\t<string>Mac OS X</string>\n"
           "\t<key>ProductVersion</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

struct VersionCase {
    const char* name;
    std::string file;  // empty: no version file at all
    bool ok;
    // The answers wanted when ok is true. When ok is false they are not compared, because the test
    // asks for 0 directly.
    int32_t major, minor, patch;
    friend std::ostream& operator<<(std::ostream& os, const VersionCase& c) { return os << c.name; }
};

class GestaltVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(GestaltVersion, AnswersTheThreeNumbersOrAnError) {
    const VersionCase& c = GetParam();
    Sandbox box;
    if (!c.file.empty()) Sandbox::writeFile(box.root() + "/System/Library/CoreServices/SystemVersion.plist", c.file);
    const uint32_t selectors[] = {platform::gestaltSystemVersionMajor, platform::gestaltSystemVersionMinor,
                                  platform::gestaltSystemVersionBugFix};
    // In the same order as selectors, so one index pairs a query with its answer.
    const int32_t expected[] = {c.major, c.minor, c.patch};
    for (int i = 0; i < 3; ++i) {
        // Starts at neither 0 nor a likely answer, so the 0 wanted after an error must have been
        // written by Gestalt itself.
        int32_t response = -1;
        int32_t result = platform::Gestalt(selectors[i], &response);
        if (c.ok) {
            EXPECT_EQ(result, 0) << i;
            EXPECT_EQ(response, expected[i]) << i;
        } else {
            EXPECT_NE(result, 0) << i;
            EXPECT_EQ(response, 0) << i;
        }
    }
}

// Two or three parts are accepted, and a missing third counts as 0, so "11.2" answers 11, 2, 0.
// One part or four is an error, and so is 99999999999, which is beyond the int32_t maximum of
// 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Files, GestaltVersion,
    testing::Values(VersionCase{"HighSierra", plist("10.13.6"), true, 10, 13, 6},
                    VersionCase{"AtTheThreshold", plist("10.14.5"), true, 10, 14, 5},
                    VersionCase{"NoPatchNumber", plist("11.2"), true, 11, 2, 0},
                    VersionCase{"SpacesAroundTheValue", plist("  10.15.1\n"), true, 10, 15, 1},
                    VersionCase{"MissingFile", "", false, 0, 0, 0},
                    VersionCase{"NoProductVersion",
                                "<plist><dict><key>ProductName</key><string>x</string></dict></plist>", false, 0, 0, 0},
                    VersionCase{"NotANumber", plist("ten.13"), false, 0, 0, 0},
                    VersionCase{"FourParts", plist("10.15.1.2"), false, 0, 0, 0},
                    VersionCase{"EmptyPart", plist("10..1"), false, 0, 0, 0},
                    VersionCase{"MajorOnly", plist("10"), false, 0, 0, 0},
                    VersionCase{"HugeNumber", plist("10.99999999999.1"), false, 0, 0, 0}),
    testsupport::caseName);

TEST(Gestalt, UnknownSelectorIsAnError) {
    Sandbox box;
    // The file is a good one, so the error can only come from the selector.
    Sandbox::writeFile(box.root() + "/System/Library/CoreServices/SystemVersion.plist", plist("10.13.6"));
    int32_t response = 7;
    EXPECT_EQ(platform::Gestalt(0x73797334 /* 'sys4' */, &response), platform::gestaltUndefSelectorErr);
    EXPECT_EQ(response, 0);
}

TEST(Gestalt, ReadsTheFileMadeForARoot) {
    Sandbox box;
    testsupport::sim::makeRoot(box.root(), "10.14.6", "");
    int32_t major = 0, minor = 0, patch = 0;
    EXPECT_EQ(platform::Gestalt(platform::gestaltSystemVersionMajor, &major), 0);
    EXPECT_EQ(platform::Gestalt(platform::gestaltSystemVersionMinor, &minor), 0);
    EXPECT_EQ(platform::Gestalt(platform::gestaltSystemVersionBugFix, &patch), 0);
    // Folds the three answers into one number: 10 * 10000 + 14 * 100 + 6 = 101406.
    EXPECT_EQ(major * 10000 + minor * 100 + patch, 101406);
}

}  // namespace
