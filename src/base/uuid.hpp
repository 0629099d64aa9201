#pragma once

#include <optional>
#include <string>

namespace vensilor::base {

// A random (version 4) UUID in lower-case hyphenated form; none when the system's random
// source cannot be read.
std::optional<std::string> new_uuid();

} // namespace vensilor::base
