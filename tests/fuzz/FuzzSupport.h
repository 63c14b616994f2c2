// Shared by the fuzz targets: a failed check aborts, so libFuzzer keeps the input that
// caused it; and the way two texts are cut out of one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Everything before the first NUL byte, and everything after it (NULs included). An
// input without a NUL is all first part. Keeps the seed files readable.
inline std::pair<std::string, std::string> splitAtFirstNul(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t cut = 0;
    while (cut < size && bytes[cut] != '\0') ++cut;
    std::string first(bytes, cut);
    std::string second = cut < size ? std::string(bytes + cut + 1, size - cut - 1) : std::string();
    return {std::move(first), std::move(second)};
}

inline size_t countOf(const std::string& text, char c) {
    size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

}  // namespace fuzz
