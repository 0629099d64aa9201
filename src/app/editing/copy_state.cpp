/*
 * Judges whether files are in use from two signals: lock file names in a folder and a write lease
 * tried on the file itself. edit_copy_closed looks for lock files first, then probes the one copy,
 * and lets its extension choose between Closed and Unknown when nothing holds it. folder_in_use
 * applies both signals to the direct entries of a folder, without descending. The first probe
 * changes how the whole process handles SIGIO.
 */
#include "app/editing/copy_state.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/utf8.hpp"

namespace vensilor::editing {

namespace {

constexpr std::array<std::string_view, 6> office_extensions = {"doc", "docx", "xls", "xlsx", "ppt", "pptx"};

// CannotTell is apart from None because edit_copy_closed must answer Unknown for it even when the
// copy is an office document.
enum class Holders : std::uint8_t { None, Some, CannotTell };

// Another process opening the file while the lease is held breaks it with SIGIO, whose default
// action ends the program; the lease lasts a few instructions, so the break is simply ignored.
void ignore_lease_breaks()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGIO, SIG_IGN); });
}

Holders probe_holders(std::filesystem::path const& path)
{
    ignore_lease_breaks();
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting on a FIFO or on a lease held elsewhere.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return Holders::CannotTell;
    Holders holders = Holders::CannotTell;
    // A descriptor that this process itself has open on the file counts as a holder too, so close
    // it before probing.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        holders = Holders::None;
    } else if (errno == EAGAIN || errno == EBUSY) {
        holders = Holders::Some;
    }
    // EACCES (a file of another user), EINVAL (a file system without leases): no answer.
    ::close(fd);
    return holders;
}

// Whether any entry of the folder meets the test; a folder that cannot be read has none.
bool any_entry(std::filesystem::path const& folder,
               std::function<bool(std::filesystem::directory_entry const&)> const& test)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return false;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        if (test(*it))
            return true;
    }
    return false;
}

bool has_lock_file(std::filesystem::path const& folder)
{
    return any_entry(folder, [](auto const& entry) { return is_office_lock_name(entry.path().filename()); });
}

bool is_office_extension(std::string const& name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    // Takes what follows the last full stop and lowers ASCII letters alone: "Plan.DOCX" gives
    // "docx" and matches, "plan.docx.bak" gives "bak" and does not.
    std::string extension = name.substr(dot + 1);
    if (!base::is_valid_utf8(extension))
        return false;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(office_extensions.begin(), office_extensions.end(), extension) != office_extensions.end();
}

} // namespace

bool is_office_lock_name(std::filesystem::path const& name)
{
    std::string const text = name.string();
    return text.starts_with("~$") || text.starts_with(".~lock.");
}

CopyState edit_copy_closed(std::filesystem::path const& path)
{
    // The lock name is not matched to the copy: "~$b.docx" in the folder makes "a.docx" Open as
    // well.
    if (path.has_parent_path() && has_lock_file(path.parent_path()))
        return CopyState::Open;
    switch (probe_holders(path)) {
    case Holders::Some:
        return CopyState::Open;
    case Holders::CannotTell:
        return CopyState::Unknown;
    case Holders::None:
        break;
    }
    return is_office_extension(path.filename().string()) ? CopyState::Closed : CopyState::Unknown;
}

bool folder_in_use(std::filesystem::path const& folder)
{
    return any_entry(folder, [](std::filesystem::directory_entry const& entry) {
        if (is_office_lock_name(entry.path().filename()))
            return true;
        std::error_code type_error;
        // is_regular_file follows links, so links are ruled out separately. A type that cannot be
        // read gives false and the entry is passed over.
        return entry.is_regular_file(type_error) && !entry.is_symlink(type_error)
            && probe_holders(entry.path()) == Holders::Some;
    });
}

} // namespace vensilor::editing
