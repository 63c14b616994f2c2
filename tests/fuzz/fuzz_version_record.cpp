// rewriteVersionRecord against a reference written here: split at every "|", replace a
// field holding a key as a whole (first of Describe, OrgProductVersion, ProductVersion),
// keep the rest, write every field followed by "|".
// Input: record, a NUL byte, reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "source/VersionRecordRewrite.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::vector<std::string> fieldsOf(const std::string& record) {
    std::vector<std::string> fields(1);
    for (char c : record) {
        if (c == '|')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

bool contains(const std::string& text, const std::string& key) {
    for (size_t at = 0; at + key.size() <= text.size(); ++at)
        if (text.compare(at, key.size(), key) == 0) return true;
    return false;
}

// The prefix that replaces the field, or nullptr when the field is kept.
const char* replacementPrefix(const std::string& field) {
    if (contains(field, "Describe")) return "Describe=B-";
    if (contains(field, "OrgProductVersion")) return "OrgProductVersion=";
    if (contains(field, "ProductVersion")) return "ProductVersion=";
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [record, reply] = fuzz::splitAtFirstNul(data, size);
    const std::string result = rewriteVersionRecord(record, reply);

    const std::vector<std::string> fields = fieldsOf(record);
    std::string expected;
    size_t keyed = 0;
    for (const std::string& field : fields) {
        const char* prefix = replacementPrefix(field);
        if (prefix) {
            expected.append(prefix).append(reply);
            ++keyed;
        } else {
            expected.append(field);
        }
        expected.push_back('|');
    }

    fuzz::check(!result.empty() && result.back() == '|', "the result ends with \"|\"");
    fuzz::check(fuzz::countOf(result, '|') == fields.size() + keyed * fuzz::countOf(reply, '|'),
                "one \"|\" per field, plus the reply's own for each replaced field");
    fuzz::check(result == expected, "same text as the reference rewrite");

    // A reply that adds no field and names no key leaves every written field as it is:
    // rewriting again only writes the empty field after the final "|" once more.
    if (fuzz::countOf(reply, '|') == 0 && !replacementPrefix(reply))
        fuzz::check(rewriteVersionRecord(result, reply) == result + "|", "rewriting a rewritten record is stable");
    return 0;
}
