/*
 * Turns an error into one escaped line and appends it to the log file. log_error takes the wall
 * time and the version from the App, format_log_line joins them with the label, the display text
 * and the chain of causes, and append_line writes the result. Each text is escaped before the
 * final line feed is added, so that line feed is the only one in the line. When there is no data
 * directory or the file cannot be opened, the line is dropped.
 */
#include "app/core/error_log.hpp"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace vensilor::core {
namespace {

void append_escaped_byte(std::string& out, std::uint8_t byte)
{
    // The high half comes first: 0x1B becomes \x1b.
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

// One writer at a time: the size check, the removal and the append of a line belong together,
// or a second writer could delete a line the first had just written.
std::mutex& log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::string escape_log_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto const byte = static_cast<std::uint8_t>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                append_escaped_byte(out, byte);
            else
                out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        // Length 0 is taken as "no valid sequence here". Only one byte is then consumed, so a
        // valid character right after a stray byte is still kept whole.
        std::size_t const length = base::utf8_sequence_length(text, at);
        if (length == 0) {
            append_escaped_byte(out, byte);
            ++at;
            continue;
        }
        // C1 controls (U+0080 to U+009F) are control characters too.
        if (length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0) {
            // Both bytes are escaped one by one: U+0085, stored as C2 85, becomes \xc2\x85.
            append_escaped_byte(out, byte);
            append_escaped_byte(out, static_cast<std::uint8_t>(text[at + 1]));
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

namespace {

std::string format_line(std::uint64_t seconds, std::string_view version, std::string_view label, std::string_view text)
{
    std::string line = std::to_string(seconds);
    line += ' ';
    line += escape_log_text(version);
    line += ' ';
    line += escape_log_text(label);
    line += ": ";
    line += escape_log_text(text);
    return line;
}

void append_line(App const& app, std::string const& line)
{
    std::optional<std::filesystem::path> const data_dir = app.paths().local_data_dir();
    if (!data_dir)
        return;
    std::filesystem::path const folder = *data_dir / log_folder_name;
    std::error_code ignored;
    // A failure here needs no check of its own: without the folder the open below fails and the
    // line is dropped.
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::path const file = folder / log_file_name;

    std::lock_guard lock(log_mutex());
    std::error_code size_error;
    // A file that does not exist yet gives an error instead of a size and is left for the open to
    // create.
    std::uintmax_t const size = std::filesystem::file_size(file, size_error);
    if (!size_error && size > log_size_limit)
        std::filesystem::remove(file, ignored);

    // O_APPEND puts the line at the current end, and O_CREAT starts a new file after a removal,
    // with access for the owner alone.
    int const fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A log that cannot be written has nowhere to report it.
    (void)base::write_all(fd, line);
    ::close(fd);
}

} // namespace

std::string format_log_line(std::uint64_t seconds, std::string_view version, std::string_view label,
                            records::AppError const& error)
{
    std::string line = format_line(seconds, version, label, error.display_text());
    // Causes follow from the nearest to the deepest: an error A caused by B, itself caused by C,
    // ends in "A | B | C".
    for (records::ErrorCause const* cause = error.source(); cause; cause = cause->source()) {
        line += " | ";
        line += escape_log_text(cause->text());
    }
    line += '\n';
    return line;
}

void log_error(App const& app, std::string_view label, records::AppError const& error)
{
    append_line(app, format_log_line(unix_seconds(app.clock().wall_now()), app.info().version, label, error));
}

} // namespace vensilor::core
