// The version record's new text: "|"-separated fields, each field that names a version
// key replaced as a whole by that key's field carrying the update service's reply.
#pragma once

#include <string>
#include <string_view>

// Every field, the empty one after a final "|" included, is followed by "|". A field is
// matched by the first key it contains: "Describe", then "OrgProductVersion", then
// "ProductVersion"; fields with none of them are kept as they are.
std::string rewriteVersionRecord(std::string_view record, std::string_view reply);
