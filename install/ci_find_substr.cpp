/*
 * Searches text byte by byte, so a multi-byte character is never folded as a whole.
 */
#include "install/ci_find_substr.h"

#include <algorithm>

bool caseinsensitive_equal(char a, char b, const std::locale& loc) {
    return std::toupper(a, loc) == std::toupper(b, loc);
}

int32_t ci_find_substr(const std::string& text, const std::string& pattern, const std::locale& loc) {
    auto it = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                          [&loc](char a, char b) { return caseinsensitive_equal(a, b, loc); });
    // An empty pattern in empty text also gives end, yet counts as found at 0.
    if (it == text.end() && !pattern.empty()) return -1;
    return static_cast<int32_t>(it - text.begin());
}
