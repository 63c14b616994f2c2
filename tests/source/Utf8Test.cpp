/*
 * Runs isValidUtf8 over byte strings that lie on both sides of each limit of the encoding.
 * Neighbours show where a limit falls: ED 9F BF is U+D7FF and passes, while ED A0 80 would be the
 * surrogate U+D800 and fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "source/Utf8.h"

TEST(Utf8, AcceptsWellFormedAndRejectsEveryMalformedKind) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because one case holds a NUL: its six bytes are given
        // with an explicit length, or the text would end before the NUL and the "c" behind it.
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii with controls and NUL", std::string("a\tb\n\0c", 6), true},
        {"two, three and four bytes", "\xC2\xA9 \xE4\xB8\x8B\xE8\xBD\xBD \xF0\x9F\x98\x80", true},
        {"bounds U+0080 U+07FF U+0800 U+FFFF", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", true},
        {"just below and above the surrogates", "\xED\x9F\xBF\xEE\x80\x80", true},
        {"last code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "a\x80", false},
        {"lead byte at the end", "abc\xE4\xB8", false},
        {"lead followed by ascii", "\xC3(", false},
        {"overlong two-byte slash", "\xC0\xAF", false},
        {"overlong two-byte C1", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false},
        {"FF byte", "ok\xFF", false},
        {"latin-1 text", "caf\xE9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
}
