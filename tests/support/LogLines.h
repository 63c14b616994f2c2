// Finding the downloader's own log lines in a log: the text right after the prefix of
// platform::log, up to the line's end (or, with prefixOnly, only its start). A line of a
// tool's output that merely contains the text does not count.
#pragma once

#include <string>

namespace testsupport {

bool hasLogLine(const std::string& log, const std::string& text, bool prefixOnly = false);
// Where the first such line's text starts; npos when there is none.
size_t logLinePosition(const std::string& log, const std::string& text, bool prefixOnly = false);

}  // namespace testsupport
