// The product's items that more than one step of the installation names.
#pragma once

inline constexpr const char* kApplicationPath = "/Applications/Lumidesk.app";
