/*
 * Checks date formatting at fixed instants, then captures standard error and parses each logged
 * line back into its stamp, process id and message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "platform/Date.h"
#include "platform/Log.h"
#include "tests/support/OutputCapture.h"

TEST(DateFormatterTest, FormatsThePatternsTheDownloaderUses) {
    // The expected texts are UTC times, so the process's zone is pinned here; the setting outlasts
    // this test.
    setenv("TZ", "UTC", 1);
    tzset();
    const double t = 1766067873.456;  // 2025-12-18 14:24:33.456 UTC
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"yyyyMMddHHmmss", "20251218142433"},
        {"yyyy-MM-dd HH:mm:ss.SSS", "2025-12-18 14:24:33.456"},
        {"LOG-yyyy", "LOG-2025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::DateFormatter(c.pattern).stringFromDate(t), c.expected) << c.pattern;
    // The epoch is midnight in UTC, so a field that dropped its leading zero would show here.
    EXPECT_EQ(platform::DateFormatter("HHmmss").stringFromDate(0), "000000");
}

TEST(LogTest, WritesOneStampedLinePerCall) {
    testsupport::OutputCapture capture(STDERR_FILENO);
    platform::log("first %d", 1);
    // This message brings its own line break; a second one added to it would leave an empty line,
    // which the pattern below rejects.
    platform::log("second line\n");
    platform::log("%s", "中文 text");
    std::string text = capture.text();
    // Group 3 is the process id and group 5 the message.
    std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (\S+)\[(\d+):(\d+)\] (.*))");
    std::vector<std::string> messages;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "every line ends with a line break";
        std::smatch m;
        std::string l = text.substr(pos, end - pos);
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        EXPECT_EQ(m[3].str(), std::to_string(getpid()));
        messages.push_back(m[5].str());
        pos = end + 1;
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"first 1", "second line", "中文 text"}));
}
