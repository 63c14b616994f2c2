// ci_find_substr against a naive search with ASCII-only case folding: the default
// locale folds A-Z/a-z and compares every other byte unchanged.
// Input: text, a NUL byte, pattern.
#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

#include "install/ci_find_substr.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

char foldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char swapAsciiCase(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

int64_t naiveFind(const std::string& text, const std::string& pattern) {
    for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < pattern.size() && foldAscii(text[at + k]) == foldAscii(pattern[k])) ++k;
        if (k == pattern.size()) return static_cast<int64_t>(at);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [text, pattern] = fuzz::splitAtFirstNul(data, size);

    const int32_t found = ci_find_substr(text, pattern);
    fuzz::check(found == -1 || (found >= 0 && static_cast<size_t>(found) + pattern.size() <= text.size()),
                "result is -1 or a position where the whole pattern fits");
    if (pattern.empty()) fuzz::check(found == 0, "an empty pattern occurs at 0");
    if (pattern.size() > text.size()) fuzz::check(found == -1, "a pattern longer than the text does not occur");
    fuzz::check(found == naiveFind(text, pattern), "same position as the naive ASCII-folding search");

    // Case does not matter on either side, and the classic locale is the default one.
    std::string swapped = pattern;
    for (char& c : swapped) c = swapAsciiCase(c);
    fuzz::check(ci_find_substr(text, swapped) == found, "swapping the pattern's case changes nothing");
    fuzz::check(ci_find_substr(text, pattern, std::locale::classic()) == found, "classic locale gives the same");
    if (!pattern.empty() && found == -1) fuzz::check(ci_find_substr(pattern, pattern) == 0, "a text contains itself");
    return 0;
}
