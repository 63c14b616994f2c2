/*
 * Looks for "] " plus the text and accepts a hit only when its line begins with "20".
 */
#include "tests/support/LogLines.h"

namespace testsupport {

size_t logLinePosition(const std::string& log, const std::string& text, bool prefixOnly) {
    const std::string needle = "] " + text + (prefixOnly ? "" : "\n");
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        // The prefix starts with the date and ends in "[pid:thread] ".
        size_t lineStart = log.rfind('\n', at);
        // A hit in the log's first line has no newline before it, so that line starts at 0.
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (log.compare(lineStart, 2, "20") == 0) return at;
    }
    return std::string::npos;
}

bool hasLogLine(const std::string& log, const std::string& text, bool prefixOnly) {
    return logLinePosition(log, text, prefixOnly) != std::string::npos;
}

}  // namespace testsupport
