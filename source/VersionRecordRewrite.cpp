/*
 * Splits the record at its bars and rebuilds it from left to right, handing each field to a helper
 * that copies or replaces it and closes it with a bar.
 */
#include "source/VersionRecordRewrite.h"

namespace {
void appendField(std::string& out, std::string_view field, std::string_view reply) {
    // "OrgProductVersion" also contains "ProductVersion": it has to be tried first.
    if (field.find("Describe") != std::string_view::npos)
        out.append("Describe=B-").append(reply);
    else if (field.find("OrgProductVersion") != std::string_view::npos)
        out.append("OrgProductVersion=").append(reply);
    else if (field.find("ProductVersion") != std::string_view::npos)
        out.append("ProductVersion=").append(reply);
    else
        out.append(field);
    out.push_back('|');
}
}  // namespace

std::string rewriteVersionRecord(std::string_view record, std::string_view reply) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t bar = record.find('|', start);
        // The last field has no bar of its own but gains one: "a|ProductVersion=1" with reply "2"
        // becomes "a|ProductVersion=2|", and an empty record becomes "|".
        if (bar == std::string_view::npos) {
            appendField(out, record.substr(start), reply);
            return out;
        }
        appendField(out, record.substr(start, bar - start), reply);
        start = bar + 1;
    }
}
