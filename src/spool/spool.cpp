#include "spool/spool.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/file_io.hpp"
#include "base/stop_points.hpp"
#include "base/uuid.hpp"
#include "records/json_writer.hpp"
#include "spool/checksum.hpp"
#include "spool/file_types.hpp"
#include "spool/refusals.hpp"
#include "store/private_files.hpp"
#include "store/queue_table.hpp"

namespace vensilor::spool {

using records::AppError;
using records::QueueItem;
using records::Result;

namespace {

void remove_quietly(std::filesystem::path const& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The same file, with the same size and last-write time.
bool same_file_unchanged(struct stat const& now, struct stat const& checked)
{
    return S_ISREG(now.st_mode) && now.st_dev == checked.st_dev && now.st_ino == checked.st_ino
        && now.st_size == checked.st_size && now.st_mtim.tv_sec == checked.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == checked.st_mtim.tv_nsec;
}

// The name the system gives the open file, which must still lead to it. Without /proc (a
// container or sandbox that mounts none) the name given, in its folder resolved: the same checks
// tie it to the open file.
Result<std::filesystem::path> name_of_open_file(int fd, struct stat const& checked, std::filesystem::path const& given)
{
    std::error_code error;
    auto name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error) {
        auto const folder = std::filesystem::absolute(given, error).parent_path();
        if (!error)
            name = std::filesystem::canonical(folder, error) / given.filename();
        if (error)
            return AppError::io(error, "resolve file path");
    }
    struct stat named = {};
    if (!name.is_absolute() || ::stat(name.c_str(), &named) != 0 || !same_file_unchanged(named, checked))
        return AppError::invalid(file_changed);
    return name;
}

Result<std::string> new_uuid()
{
    if (auto id = base::new_uuid())
        return std::move(*id);
    return AppError::io_errno(EIO, "read random source");
}

} // namespace

Result<QueueItem> stage_file(store::Store const& store, std::string_view account, std::filesystem::path const& path,
                             std::optional<FileIdentity> const& expected)
{
    // A path from text with a NUL in it would be cut short by every system call.
    if (store::has_nul(path))
        return AppError::invalid(not_a_file);
    if (!is_supported_file(path))
        return AppError::invalid(unsupported_file);

    struct stat before = {};
    if (::lstat(path.c_str(), &before) != 0)
        return AppError::io_errno(errno, "read file metadata");
    if (!S_ISREG(before.st_mode))
        return AppError::invalid(not_a_file); // folders, links, and what Windows has no files like
    auto const size = static_cast<std::uint64_t>(before.st_size);
    if (size < smallest_file || size > largest_file)
        return AppError::invalid(bad_size);
    if (expected && (before.st_dev != expected->device || before.st_ino != expected->inode))
        return AppError::invalid(file_changed);

    // The name may be swapped for a link or another file at any moment: from here on only this
    // descriptor is read, and it must be the file just checked.
    base::FileDescriptor const input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (input.get() < 0) {
        if (errno == ELOOP)
            return AppError::invalid(not_a_file);
        return AppError::io_errno(errno, "open file");
    }
    struct stat opened = {};
    if (::fstat(input.get(), &opened) != 0)
        return AppError::io_errno(errno, "read file metadata");
    if (!same_file_unchanged(opened, before))
        return AppError::invalid(file_changed);
    VENSILOR_TRY_ASSIGN(auto const source, name_of_open_file(input.get(), before, path));
    VENSILOR_TRY_ASSIGN(auto id, new_uuid());
    auto const folder = store.spool_dir() / std::string(account);
    VENSILOR_TRY(store::make_private_folder(folder));
    auto const final_path = folder / id;
    auto const partial_path = folder / (id + ".partial");

    auto copied = copy_and_hash(input.get(), partial_path, size);
    if (!copied) {
        remove_quietly(partial_path);
        return std::move(copied).error();
    }

    // The file copied, unchanged, and still the one its name leads to.
    struct stat after = {};
    struct stat named = {};
    if (::fstat(input.get(), &after) != 0 || ::stat(source.c_str(), &named) != 0) {
        auto failure = AppError::io_errno(errno, "read file metadata");
        remove_quietly(partial_path);
        return failure;
    }
    if (!same_file_unchanged(after, before) || copied->bytes != size || !same_file_unchanged(named, before)) {
        std::error_code error;
        std::filesystem::remove(partial_path, error);
        if (error)
            return AppError::io(error, "remove file");
        return AppError::invalid(file_changed);
    }

    if (::rename(partial_path.c_str(), final_path.c_str()) != 0) {
        auto failure = AppError::io_errno(errno, "rename file");
        remove_quietly(partial_path);
        return failure;
    }
    base::durable_step("spool rename");
    // The item will name the file by its id: the rename must reach the disk before the item does.
    if (int const error = base::flush_folder(folder)) {
        remove_quietly(final_path);
        return AppError::io_errno(error, "flush folder");
    }

    std::string file_name(final_component(source.native()));
    if (!records::is_valid_utf8(file_name)) {
        remove_quietly(final_path);
        return AppError::invalid(unsupported_name);
    }

    QueueItem item;
    item.id = std::move(id);
    item.account = std::string(account);
    item.source = source;
    item.spool = final_path;
    item.content_type = std::string(content_type_for(file_name));
    item.file_name = std::move(file_name);
    item.file_size = size;
    item.checksum = std::move(copied->checksum);
    item.part_checksums = std::move(copied->part_checksums);
    item.state = records::QueueItemState::Queued;
    return item;
}

Result<void> enqueue_files(store::Store const& store, std::string_view account,
                           std::span<std::filesystem::path const> paths, records::Destination const& destination)
{
    std::vector<QueueItem> items;
    items.reserve(paths.size());
    auto const remove_copies = [&] {
        for (auto const& item : items)
            remove_quietly(item.spool);
    };
    for (auto const& path : paths) {
        auto staged = stage_file(store, account, path);
        if (!staged) {
            remove_copies();
            return std::move(staged).error();
        }
        staged->destination = destination;
        items.push_back(std::move(staged).value());
    }
    auto stored = store::insert_queue_items(store, items);
    if (!stored) {
        remove_copies();
        return stored;
    }
    return records::ok();
}

} // namespace vensilor::spool
