/*
 * Keeps one inotify descriptor and, for each folder, a watch with the device and inode seen when
 * it was set. `listing` rebuilds all of this and must run before the folders are read; `unchanged`
 * first drains the waiting events into the folders' marks and then compares. A mark is cleared
 * only by the next `listing`, so after a noticed change `unchanged` keeps answering false until
 * then.
 */
#include "app/watch/folder_changes.hpp"

#include <array>
#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vensilor::watch {

namespace {

// IN_ONLYDIR is a flag and not an event: it makes adding a watch fail for a path that is no
// folder.
constexpr std::uint32_t entry_changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems that only this computer writes to, so that every change raises a notice here.
bool is_local_file_system(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
        return true;
    default:
        return false;
    }
}

} // namespace

FolderChanges::FolderChanges()
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

FolderChanges::~FolderChanges()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderChanges::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_watched.clear();
    m_lost = false;
}

void FolderChanges::drain()
{
    alignas(inotify_event) std::array<char, 16384> buffer;
    while (m_fd >= 0) {
        // The descriptor does not block, so an empty queue ends the loop instead of holding up the
        // worker.
        ssize_t const got = ::read(m_fd, buffer.data(), buffer.size());
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            // Events vary in length: `len` bytes of name follow the fixed header, so the step is
            // the sum of both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            // Events were dropped, and which folders they concerned is unknown, so the flag makes
            // `unchanged` answer false for the whole set.
            if (event.mask & IN_Q_OVERFLOW)
                m_lost = true;
            // The loop goes on after a match, because two paths to the same folder share one watch
            // descriptor and both must be marked.
            for (auto& watched : m_watched) {
                if (watched.wd != event.wd)
                    continue;
                watched.changed = true;
                if (event.mask & IN_IGNORED)
                    watched.wd = -1; // the folder went; its watch with it
            }
        }
    }
}

bool FolderChanges::unchanged(std::vector<records::WatchedFolder> const& folders)
{
    drain();
    if (m_fd < 0 || m_lost || folders != m_folders || m_watched.size() != folders.size())
        return false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto const& watched = m_watched[i];
        struct stat info = {};
        // `stat` follows links, so a path that now leads to another folder shows a different
        // device or inode even when the old folder raised no event.
        if (watched.wd < 0 || watched.changed || ::stat(folders[i].path.c_str(), &info) != 0
            || info.st_dev != watched.device || info.st_ino != watched.inode)
            return false;
    }
    return true;
}

void FolderChanges::listing(std::vector<records::WatchedFolder> const& folders)
{
    // Afresh each time: a watch of a folder no longer watched, or of one replaced, must not stay.
    reset();
    m_folders = folders;
    for (auto const& folder : folders) {
        Watched watched;
        struct stat info = {};
        struct statfs system = {};
        // A folder that fails one of these tests keeps the defaults, wd -1 and changed, but still
        // gets its entry, because `unchanged` pairs the two lists by index.
        if (m_fd >= 0 && ::stat(folder.path.c_str(), &info) == 0 && ::statfs(folder.path.c_str(), &system) == 0
            && is_local_file_system(system.f_type)) {
            watched.wd = ::inotify_add_watch(m_fd, folder.path.c_str(), entry_changes);
            watched.device = info.st_dev;
            watched.inode = info.st_ino;
            watched.changed = watched.wd < 0;
        }
        m_watched.push_back(watched);
    }
}

} // namespace vensilor::watch
