#include <gtest/gtest.h>

#include "install/ci_find_substr.h"

TEST(CiFindSubstrTest, FindsTheFirstPlaceIgnoringTheCaseOfAsciiLettersOnly) {
    struct Case {
        std::string text, pattern;
        int32_t expected;
    } cases[] = {
        {"installer: ERROR - damaged", "error", 11},
        {"Invalid package", "invalid", 0},
        {"a terrors b", "error", 3},  // inside another word
        {"no problem here", "error", -1},
        {"abc", "", 0},  // an empty pattern occurs at 0
        {"", "", 0},
        {"ab", "abc", -1},  // longer than the text
        {"xErRoRx", "ERROR", 1},
        {"\xc3\x89RROR", "\xc3\xa9rror", -1},  // bytes >= 0x80 are compared unchanged
        {"caf\xc3\xa9", "CAF\xc3\xa9", 0},
        {"a\x80"
         "b",
         "\x80"
         "B",
         1},
        {"[error]", "[ERROR]", 0},  // non-letters match only themselves
        {"errorerror", "rore", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ci_find_substr(c.text, c.pattern, std::locale()), c.expected) << c.text << " / " << c.pattern;
}
