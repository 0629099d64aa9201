/*
 * Moves the file of a filed row into the subfolder and then removes the row, after checking that
 * the file still has the size and time the row recorded. The order makes an interrupted move
 * recoverable: the file is renamed, both folders are flushed, and the row is deleted last, so
 * until then it still names the unfinished work. The rename works through two open folder
 * descriptors, so a folder path renamed meanwhile cannot redirect it.
 */
#include "app/watch/filed_move.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/watch/file_facts.hpp"
#include "base/file_io.hpp"
#include "base/stop_points.hpp"
#include "base/utf8.hpp"
#include "store/watched_table.hpp"

namespace vensilor::watch {

using records::AppError;
using records::Result;

namespace {

using Fd = base::FileDescriptor;

// The row that named the file goes next: both folders' entries must be on disk before it does.
Result<std::string> synced(Fd const& from, Fd const& to, std::string candidate)
{
    // The destination goes first, so that the new entry is on disk before the removal of the old
    // one is flushed.
    for (int const fd : {to.get(), from.get()})
        if (int const error = base::flush_file(fd); error != 0)
            return AppError::io_errno(error, "flush folder");
    return candidate;
}

// Moves `name` of the folder into its "Filed" under a free name; gives that name.
Result<std::string> move_into_filed(std::filesystem::path const& folder, std::string const& name,
                                    std::string_view file_name)
{
    Fd const from(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0)
        return AppError::io_errno(errno, "open folder");
    // An existing entry is accepted here whatever it is; the open below rejects a link or a plain
    // file.
    if (::mkdirat(from.get(), filed_folder_name, 0777) != 0 && errno != EEXIST)
        return AppError::io_errno(errno, "create folder");
    // Opened without following a link, so the move lands inside the watched folder or not at all.
    Fd const to(::openat(from.get(), filed_folder_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0)
        return AppError::io_errno(errno, "open folder");

    // A taken name only raises n: with "a.pdf" and "a (2).pdf" present, the third round tries "a
    // (3).pdf". The kernel itself refuses a taken name, so there is no gap between a check and the
    // rename.
    for (std::uint64_t n = 1;; ++n) {
        std::string const candidate = n == 1 ? std::string(file_name) : filed_candidate_name(file_name, n);
        if (::renameat2(from.get(), name.c_str(), to.get(), candidate.c_str(), RENAME_NOREPLACE) == 0) {
            base::durable_step("filed rename");
            return synced(from, to, candidate);
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL)
            return AppError::io_errno(errno, "rename file");
        // A file system without the no-replace rename: a new link refuses an existing name too.
        if (::linkat(from.get(), name.c_str(), to.get(), candidate.c_str(), 0) != 0) {
            if (errno == EEXIST)
                continue;
            return AppError::io_errno(errno, "rename file");
        }
        // The file has both names at this point. If the old one cannot be removed, the new one is
        // taken back, so that the move counts as not done.
        if (::unlinkat(from.get(), name.c_str(), 0) != 0) {
            // Built before the cleanup call, which may overwrite errno.
            auto failure = AppError::io_errno(errno, "rename file");
            (void)::unlinkat(to.get(), candidate.c_str(), 0);
            return failure;
        }
        return synced(from, to, candidate);
    }
}

} // namespace

std::string filed_candidate_name(std::string_view file_name, std::uint64_t n)
{
    // Only the last dot splits the name: "a.b.pdf" gives "a.b" and ".pdf".
    auto const dot = file_name.rfind('.');
    std::string_view const stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
    std::string_view const ext = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot);
    std::string const suffix = " (" + std::to_string(n) + ")";
    std::size_t const fixed = suffix.size() + ext.size();
    // For "a.pdf" and n = 2, suffix and extension take 4 + 4 bytes, which leaves 247 for the stem.
    // The test keeps the unsigned subtraction from wrapping when the extension is very long.
    std::string name(base::utf8_prefix(stem, fixed < longest_file_name ? longest_file_name - fixed : 0));
    name += suffix;
    name += ext;
    return name;
}

Result<std::optional<std::filesystem::path>> move_to_filed(store::Store const& store, records::WatchedFile file,
                                                           std::uint64_t now)
{
    auto const facts = file_facts(file.path);
    if (!facts) {
        VENSILOR_TRY(store::delete_watched_file(store, file.account, file.id));
        return std::optional<std::filesystem::path>();
    }
    // A link or folder now standing under the name is not the file that was uploaded.
    if (facts->kind != EntryKind::RegularFile || !facts->same_contents_as(file.file_size, file.modified)) {
        // The row takes the facts just read, so later scans compare the file with these and not
        // with what was uploaded.
        file.file_size = facts->size;
        file.modified = facts->modified;
        file.detected_at = now;
        file.state = records::WatchedFileState::ToFile;
        file.queue_item.reset();
        VENSILOR_TRY(store::save_watched_file(store, file.account, file.id, file.path, file));
        return std::optional<std::filesystem::path>();
    }
    auto const folder = file.path.parent_path();
    if (folder.empty() || !file.path.has_filename())
        return AppError::invalid(watched_folder_unavailable);
    VENSILOR_TRY_ASSIGN(auto const name, move_into_filed(folder, file.path.filename().native(), file.file_name));
    // If this fails, the row outlives its file, and the next call for it ends at the first check,
    // which deletes it.
    VENSILOR_TRY(store::delete_watched_file(store, file.account, file.id));
    return std::optional<std::filesystem::path>(folder / filed_folder_name / name);
}

} // namespace vensilor::watch
