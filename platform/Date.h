// Dates as seconds since 1970-01-01 00:00:00 UTC, and a formatter for the patterns the
// downloader uses (yyyy, MM, dd, HH, mm, ss, SSS; other letters are copied).
#pragma once

#include <string>

namespace platform {

double timeIntervalSince1970();  // now

class DateFormatter {
public:
    explicit DateFormatter(std::string pattern) : pattern_(std::move(pattern)) {}
    std::string stringFromDate(double secondsSince1970) const;  // local time

private:
    std::string pattern_;
};

}  // namespace platform
