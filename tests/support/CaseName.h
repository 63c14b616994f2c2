// The test name of a case in a table of cases: its own `name` field.
#pragma once

#include <string>

namespace testsupport {
inline constexpr auto caseName = [](const auto& testParam) { return std::string(testParam.param.name); };
}  // namespace testsupport
