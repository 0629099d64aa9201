#pragma once

#include <filesystem>
#include <optional>

#include "platform/dialogs.hpp"

// What the system's dialogs picked, as paths of this computer.
namespace vensilor::commands {

// A path as it is, or a "file:" URL of this computer as its path; none for any other address,
// and for an empty path or one with NUL in it.
std::optional<std::filesystem::path> local_path(platform::PickedEntry const& entry);

} // namespace vensilor::commands
