/*
 * Reads the system's version from its property list and returns one number of it per call.
 * Gestalt() loads the file, parseSystemVersionFile() finds the ProductVersion text by plain string
 * search and splits it at the dots. The parsing helpers write their output only on success;
 * Gestalt() zeroes a non-null response first, so a failed call leaves 0 there.
 */
#include "platform/SystemVersion.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace platform {
namespace {

const char* const kVersionFile = "/System/Library/CoreServices/SystemVersion.plist";

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The text of the <string> element that follows <key>name</key>.
bool stringForKey(const std::string& text, const std::string& name, std::string* value) {
    const std::string key = "<key>" + name + "</key>";
    size_t at = text.find(key);
    if (at == std::string::npos) return false;
    at += key.size();
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::string open = "<string>", close = "</string>";
    // Only whitespace may stand between key and value; otherwise the search below could pick up a
    // later key's string.
    if (text.compare(at, open.size(), open) != 0) return false;
    at += open.size();
    size_t end = text.find(close, at);
    if (end == std::string::npos) return false;
    *value = trimmed(text.substr(at, end - at));
    return true;
}

bool parseNumber(const std::string& s, int32_t* out) {
    // At most nine digits, so n never exceeds 999999999 and fits int32_t.
    if (s.empty() || s.size() > 9) return false;
    int32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *out = n;
    return true;
}

}  // namespace

bool parseSystemVersionFile(const std::string& text, SystemVersion* version) {
    std::string value;
    if (!stringForKey(text, "ProductVersion", &value)) return false;
    // A missing third part stays 0: "10.15" gives 10, 15, 0.
    int32_t parts[3] = {0, 0, 0};
    int count = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = value.find('.', start);
        std::string piece = value.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The count test comes first, so a fourth piece fails before parts[3] is touched. An empty
        // piece, as in "10." or "10..4", fails in parseNumber.
        if (count == 3 || !parseNumber(piece, &parts[count])) return false;
        ++count;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (count < 2) return false;  // a bare "10" is no version of this system
    *version = {parts[0], parts[1], parts[2]};
    return true;
}

int32_t Gestalt(uint32_t selector, int32_t* response) {
    if (!response) return gestaltUnknownErr;
    *response = 0;
    // Unknown selectors are turned away before the file is opened, so they get their own error
    // even when it is unreadable.
    if (selector != gestaltSystemVersionMajor && selector != gestaltSystemVersionMinor &&
        selector != gestaltSystemVersionBugFix)
        return gestaltUndefSelectorErr;
    // Read every time: the file is tiny and a test may change the system under us.
    std::ifstream in(mapSystemPath(kVersionFile), std::ios::binary);
    if (!in) return gestaltUnknownErr;
    std::stringstream text;
    text << in.rdbuf();
    SystemVersion version;
    if (!parseSystemVersionFile(text.str(), &version)) return gestaltUnknownErr;
    *response = selector == gestaltSystemVersionMajor   ? version.major
                : selector == gestaltSystemVersionMinor ? version.minor
                                                        : version.patch;
    return gestaltNoErr;
}

}  // namespace platform
