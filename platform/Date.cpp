/*
 * Reads the clock as fractional seconds and formats such a value in local time. The formatter
 * walks the pattern in runs of one repeated letter, turning each run into a zero-padded number or
 * copying it unchanged.
 */
#include "platform/Date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

double timeIntervalSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string DateFormatter::stringFromDate(double secondsSince1970) const {
    // Rounding down, not toward zero, keeps the fraction positive before 1970: -0.25 becomes
    // second -1 and 750 milliseconds.
    double whole = std::floor(secondsSince1970);
    time_t seconds = static_cast<time_t>(whole);
    int millis = static_cast<int>((secondsSince1970 - whole) * 1000.0);
    tm local{};
    localtime_r(&seconds, &local);

    std::string out;
    size_t i = 0;
    while (i < pattern_.size()) {
        char c = pattern_[i];
        size_t run = 1;
        while (i + run < pattern_.size() && pattern_[i + run] == c) ++run;
        int value = -1;
        // The run length is the minimum width, so day 7 gives "7" for d and "07" for dd.
        int width = static_cast<int>(run);
        switch (c) {
            case 'y':
                value = local.tm_year + 1900;
                if (run == 2) {
                    value %= 100;
                } else {
                    width = 4;
                }
                break;
            case 'M': value = local.tm_mon + 1; break;
            case 'd': value = local.tm_mday; break;
            case 'H': value = local.tm_hour; break;
            case 'm': value = local.tm_min; break;
            case 's': value = local.tm_sec; break;
            case 'S':
                value = millis;
                width = 3;
                break;
            default: break;
        }
        // Still -1 means the letter has no meaning here, so separators come out as written.
        if (value < 0) {
            out.append(run, c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%0*d", width, value);
            out += buf;
        }
        i += run;
    }
    return out;
}

}  // namespace platform
