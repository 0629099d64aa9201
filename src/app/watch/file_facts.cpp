/*
 * Reads one entry's metadata, either by path or relative to an open folder, and turns both into
 * the same FileFacts, so that sizes and times from the two can be compared directly.
 */
#include "app/watch/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace vensilor::watch {

namespace {

FileFacts facts_of(struct stat const& info)
{
    FileFacts facts;
    facts.kind = S_ISREG(info.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
    facts.size = static_cast<std::uint64_t>(info.st_size);
    // A negative second count would wrap to a huge unsigned number, so such times stay 0. A time
    // of 2 s and 5 ns becomes 2,000,000,005.
    if (info.st_mtim.tv_sec >= 0)
        facts.modified = static_cast<records::UInt128>(info.st_mtim.tv_sec) * 1'000'000'000u
            + static_cast<records::UInt128>(info.st_mtim.tv_nsec);
    facts.device = info.st_dev;
    facts.inode = info.st_ino;
    return facts;
}

} // namespace

std::optional<FileFacts> file_facts(std::filesystem::path const& path)
{
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return facts_of(info);
}

std::optional<FileFacts> file_facts_at(int folder_fd, char const* name)
{
    struct stat info = {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return facts_of(info);
}

} // namespace vensilor::watch
