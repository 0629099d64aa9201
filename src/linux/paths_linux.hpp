#pragma once

#include <string>

#include "platform/paths.hpp"

namespace vensilor::platform::linux_desktop {

// $XDG_DATA_HOME (or ~/.local/share) joined with the identifier; the XDG Documents folder.
class LinuxPaths final : public Paths {
public:
    explicit LinuxPaths(std::string identifier);

    std::optional<std::filesystem::path> local_data_dir() override;
    std::optional<std::filesystem::path> documents_dir() override;
    std::optional<std::filesystem::path> executable_path() override;

private:
    std::string m_identifier;
    std::optional<std::filesystem::path> m_executable;
};

} // namespace vensilor::platform::linux_desktop
