#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The paths dropped on the window that no `accept_drop` has taken yet. Two paths are the same
// entry when they are equal as paths (app/core/path_equality.hpp); the first spelling is kept.
namespace vensilor::core {

class DroppedPaths {
public:
    // False when an equal path was already there.
    bool add(std::filesystem::path path);
    bool contains(std::filesystem::path const& path) const;
    // False when no equal path was there.
    bool remove(std::filesystem::path const& path);

    std::size_t size() const { return m_paths.size(); }
    bool empty() const { return m_paths.empty(); }
    std::vector<std::filesystem::path> paths() const;

private:
    std::map<std::string, std::filesystem::path> m_paths; // by path_key
};

} // namespace vensilor::core
