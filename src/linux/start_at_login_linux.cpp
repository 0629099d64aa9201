/*
 * Writes, deletes and looks for the desktop entry that makes the session start the program at
 * login. Enabling builds the whole text first, quoting arguments for the Exec key where needed,
 * and touches the disk only if that succeeds; the text then goes to a temporary file that is
 * renamed over the entry. Whether starting at login is on is read from the disk at each question,
 * not remembered in the object.
 */
#include "linux/start_at_login_linux.hpp"

#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

// Quoting rule of Exec arguments, then the escapes of a string value on top of it (so a
// backslash inside quotes is written as four). A percent sign is doubled: it starts field codes.
std::optional<std::string> exec_argument(std::string const& argument)
{
    // The length is given because the text starts with NUL, which would otherwise end it at once.
    if (!base::is_valid_utf8(argument) || argument.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return std::nullopt;
    // An empty argument needs quotes too, or it would vanish from the line.
    bool const quote = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    std::string quoted;
    if (quote)
        quoted += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    if (quote)
        quoted += '"';
    // Take the argument a$b: the first pass gives "a\$b" with its quotes, and doubling the
    // backslash here gives "a\\$b".
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

bool write_atomically(std::filesystem::path const& target, std::string const& text)
{
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string temporary = (target.parent_path() / name).string();
    // mkostemp puts the real name into the template. The file lies in the target's own folder, so
    // the rename stays within one file system and replaces the entry in one step.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file for its owner alone, hence the mode change.
    bool written = ::fchmod(fd, 0644) == 0 && base::write_all(fd, text) == 0 && base::flush_file(fd) == 0;
    // The close stands first so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    (void)base::flush_folder(target.parent_path());
    return true;
}

} // namespace

std::filesystem::path default_autostart_folder()
{
    return std::filesystem::path(g_get_user_config_dir()) / "autostart";
}

std::optional<std::string> desktop_exec_line(std::vector<std::string> const& arguments)
{
    std::string line;
    for (auto const& argument : arguments) {
        auto value = exec_argument(argument);
        if (!value)
            return std::nullopt;
        if (!line.empty())
            line += ' ';
        line += *value;
    }
    return line;
}

std::optional<std::string> autostart_entry_text(std::string_view name, std::vector<std::string> const& command)
{
    if (command.empty() || !std::filesystem::path(command.front()).is_absolute())
        return std::nullopt;
    auto exec = desktop_exec_line(command);
    if (!exec)
        return std::nullopt;
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=";
    text += name;
    text += "\nExec=";
    text += *exec;
    text += "\nTerminal=false\n";
    return text;
}

LinuxStartAtLogin::LinuxStartAtLogin(std::filesystem::path autostart_folder, std::string identifier, std::string name,
                                     std::vector<std::string> command)
    : m_folder(std::move(autostart_folder))
    , m_identifier(std::move(identifier))
    , m_name(std::move(name))
    , m_command(std::move(command))
{
}

std::filesystem::path LinuxStartAtLogin::entry_path() const { return m_folder / (m_identifier + ".desktop"); }

bool LinuxStartAtLogin::enable()
{
    auto text = autostart_entry_text(m_name, m_command);
    if (!text)
        return false;
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error)
        return false;
    return write_atomically(entry_path(), *text);
}

// False as well when there was no entry to delete.
bool LinuxStartAtLogin::disable() { return ::unlink(entry_path().c_str()) == 0; }

bool LinuxStartAtLogin::is_enabled()
{
    struct stat info { };
    // stat follows links, so a link to a regular file counts as enabled; the content is not looked
    // at.
    return ::stat(entry_path().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace vensilor::platform::linux_desktop
