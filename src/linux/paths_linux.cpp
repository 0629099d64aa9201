#include "linux/paths_linux.hpp"

#include <system_error>

#include <glib.h>

namespace vensilor::platform::linux_desktop {

LinuxPaths::LinuxPaths(std::string identifier)
    : m_identifier(std::move(identifier))
{
    // Read once at start: after an update renames the new executable over this one, the link
    // names the old, deleted file.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        m_executable = std::move(path);
}

std::optional<std::filesystem::path> LinuxPaths::local_data_dir()
{
    char const* base = g_get_user_data_dir();
    if (!base || !*base || !g_path_is_absolute(base))
        return std::nullopt;
    return std::filesystem::path(base) / m_identifier;
}

std::optional<std::filesystem::path> LinuxPaths::documents_dir()
{
    char const* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (!documents || !*documents)
        return std::nullopt;
    return std::filesystem::path(documents);
}

std::optional<std::filesystem::path> LinuxPaths::executable_path() { return m_executable; }

} // namespace vensilor::platform::linux_desktop
