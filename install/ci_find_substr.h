// Case-insensitive search over byte text.
#pragma once

#include <cstdint>
#include <locale>
#include <string>

// Characters are equal when both, converted to upper case by loc's rules, are.
bool caseinsensitive_equal(char a, char b, const std::locale& loc);

// Position of the first occurrence of pattern in text, ignoring case; −1 when absent.
// An empty pattern occurs at 0.
int32_t ci_find_substr(const std::string& text, const std::string& pattern, const std::locale& loc = std::locale());
