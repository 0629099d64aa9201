#pragma once

#include <filesystem>
#include <string>

// Paths compared as paths, component by component: only "/" separates ("\" is an ordinary
// character of a name on Linux); repeated separators, "." components after the first and a
// trailing separator are ignored; every other component is compared byte for byte, so case
// matters. Nothing is resolved on disk.
namespace vensilor::core {

// The text two paths share exactly when they are equal by the rule above.
std::string path_key(std::filesystem::path const& path);

bool same_path(std::filesystem::path const& a, std::filesystem::path const& b);

} // namespace vensilor::core
