/*
 * Checks the pure text step of the record update, with no file or network: a record is split at
 * its bars, fields holding a key are replaced, and each field is written back with a bar behind
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "source/VersionRecordRewrite.h"

TEST(VersionRecordRewrite, FieldsAreMatchedByTheFirstKeyTheyContain) {
    struct Case {
        const char* name;
        std::string record;
        std::string reply;
        // The closing bar follows from that rule: "a||b" has the fields "a", "" and "b" and
        // becomes "a||b|", and a lone bar has two empty fields and becomes "||".
        std::string expected;
    } cases[] = {
        {"empty record is one empty field", "", "7", "|"},
        {"adjacent bars keep their empty field", "a||b", "7", "a||b|"},
        {"a lone bar is two empty fields", "|", "7", "||"},
        {"keys are case-sensitive", "describe=x|productversion=1", "7", "describe=x|productversion=1|"},
        {"Describe wins over a version key in the same field", "Describe ProductVersion", "7", "Describe=B-7|"},
        {"OrgProductVersion wins over ProductVersion", "ProductVersionOrgProductVersion", "7", "OrgProductVersion=7|"},
        {"a key field is replaced whole", "  ProductVersion = 1.0 ; note", "2.0", "ProductVersion=2.0|"},
        {"empty reply still writes the keys", "Describe=a|ProductVersion=1", "", "Describe=B-|ProductVersion=|"},
        {"multi-byte text is carried over", "渠道=官方|ProductVersion=1", "版本2", "渠道=官方|ProductVersion=版本2|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewriteVersionRecord(c.record, c.reply), c.expected);
    }
}
