// Whether bytes are well-formed UTF-8: the check that stands in for decoding a file or a
// reply as UTF-8 text, which gives no text at all when it fails.
#pragma once

#include <string_view>

// Strict: overlong forms, surrogates (U+D800..U+DFFF) and values above U+10FFFF are invalid.
bool isValidUtf8(std::string_view bytes);
