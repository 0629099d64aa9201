#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/start_at_login.hpp"

namespace vensilor::platform::linux_desktop {

// The XDG autostart entry `<autostart folder>/<identifier>.desktop`, which starts `command`
// (the executable and its arguments) at login.
class LinuxStartAtLogin final : public StartAtLogin {
public:
    LinuxStartAtLogin(std::filesystem::path autostart_folder, std::string identifier, std::string name,
                      std::vector<std::string> command);

    bool enable() override;
    bool disable() override;
    bool is_enabled() override;

    std::filesystem::path entry_path() const;

private:
    std::filesystem::path m_folder;
    std::string m_identifier;
    std::string m_name;
    std::vector<std::string> m_command;
};

// `$XDG_CONFIG_HOME/autostart`, or ~/.config/autostart.
std::filesystem::path default_autostart_folder();

// The value of an `Exec` key that runs exactly these arguments; none when one is not UTF-8 or
// holds a character that no Exec line can carry (NUL, a line break).
std::optional<std::string> desktop_exec_line(std::vector<std::string> const& arguments);

// The whole entry; none when a part cannot be written in it.
std::optional<std::string> autostart_entry_text(std::string_view name, std::vector<std::string> const& command);

} // namespace vensilor::platform::linux_desktop
