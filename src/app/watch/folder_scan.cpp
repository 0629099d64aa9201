/*
 * Compares one account's stored rows with what its folders hold now and brings the rows up to
 * date. `check_watched_folders` decides whether a scan is due, sets the change watches and calls
 * `scan_watched_folders`. That works in three passes: it lists the folders, decides what becomes
 * of each stored row, then walks the listed files for new or changed ones. The passes share the
 * listing and maps keyed by core::path_key. Before a listed or dismissed row is dropped or
 * refreshed, it is read again under its record lock, since commands may change it during the scan.
 */
#include "app/watch/folder_scan.hpp"

#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>

#include "app/core/events.hpp"
#include "app/core/notifications.hpp"
#include "app/core/path_equality.hpp"
#include "app/core/wall_time.hpp"
#include "app/credentials/account_key.hpp"
#include "app/watch/file_facts.hpp"
#include "app/watch/filed_move.hpp"
#include "app/watch/watched_names.hpp"
#include "base/uuid.hpp"
#include "store/record_lock.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"

namespace vensilor::watch {

using records::AppError;
using records::Result;
using records::WatchedFile;
using records::WatchedFileState;
using records::WatchedFolder;

namespace {

constexpr records::UInt128 nanoseconds_per_second = 1'000'000'000u;

// `drop_row` and `refresh_row` touch a row only in these states, so they leave alone one that is
// being filed or is filed.
bool on_list_or_dismissed(WatchedFileState state)
{
    return state == WatchedFileState::ToFile || state == WatchedFileState::Dismissed;
}

// Whether a file counts as new for its folder. `since` is in seconds, so the nanoseconds are cut
// down to match: with since 100, a file written at 100.4 s passes. An older file passes only when
// the folder has a record of names and this name is not in it, as when an old PDF is moved in
// later. Without such a record it is left out.
bool is_candidate(WatchedFolder const& folder, std::string const& name, records::UInt128 modified)
{
    if (modified / nanoseconds_per_second >= folder.since)
        return true;
    return folder.existing && !folder.existing->contains(name);
}

// Deletes a listed or dismissed row unless a command moved it on meanwhile. True when a row on the
// list went.
Result<bool> drop_row(store::Store const& store, WatchedFile const& seen)
{
    // `seen` comes from the list read at the start of the scan and may be stale. Reading the state
    // again under the lock keeps check and deletion together for others that take the same lock.
    store::RecordLock lock(store::record_key("watched", seen.account, seen.id));
    auto current = store::get_watched_file(store, seen.account, seen.id);
    if (!current)
        return current.error().is_no_row() ? Result<bool>(false) : Result<bool>(std::move(current).error());
    if (!on_list_or_dismissed(current->state))
        return false;
    VENSILOR_TRY(store::delete_watched_file(store, seen.account, seen.id));
    return current->state == WatchedFileState::ToFile;
}

// Puts a changed row back on the list unless a command moved it on meanwhile.
Result<std::optional<WatchedFile>> refresh_row(store::Store const& store, WatchedFile const& seen,
                                               FileFacts const& facts, std::uint64_t unix_now)
{
    store::RecordLock lock(store::record_key("watched", seen.account, seen.id));
    auto current = store::get_watched_file(store, seen.account, seen.id);
    if (!current) {
        if (current.error().is_no_row())
            return std::optional<WatchedFile>();
        return std::move(current).error();
    }
    if (!on_list_or_dismissed(current->state))
        return std::optional<WatchedFile>();
    current->file_size = facts.size;
    current->modified = facts.modified;
    current->detected_at = unix_now;
    // A dismissed row comes back as well: the dismissal held for the earlier contents.
    current->state = WatchedFileState::ToFile;
    VENSILOR_TRY(store::save_watched_file(store, current->account, current->id, current->path, *current));
    return std::optional<WatchedFile>(std::move(current).value());
}

Result<WatchedFile> new_row(store::Store const& store, std::string_view account, std::filesystem::path path,
                            std::string name, FileFacts const& facts, std::uint64_t unix_now)
{
    auto id = base::new_uuid();
    if (!id)
        return AppError::io_errno(EIO, "read random source");
    WatchedFile file;
    file.id = std::move(*id);
    file.account = std::string(account);
    file.path = std::move(path);
    file.file_name = std::move(name);
    file.file_size = facts.size;
    file.modified = facts.modified;
    file.detected_at = unix_now;
    file.state = WatchedFileState::ToFile;
    VENSILOR_TRY(store::save_watched_file(store, account, file.id, file.path, file));
    return file;
}

// A PDF of a watched folder as its listing showed it.
struct Listed {
    // Index into the `folders` given to the scan.
    std::size_t folder;
    std::string name;
    std::string key; // its path as core::path_key gives it
    FileFacts facts;
    bool gone = false; // moved into "Filed" by this scan
};

// Owns the directory stream and closes it. `fd` lends the stream's own descriptor, so it must not
// be closed by the caller or used after this object is gone.
class FolderListing {
public:
    explicit FolderListing(std::filesystem::path const& path)
        : m_dir(::opendir(path.c_str()))
    {
    }
    FolderListing(FolderListing const&) = delete;
    FolderListing& operator=(FolderListing const&) = delete;
    ~FolderListing()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    bool is_open() const { return m_dir != nullptr; }
    int fd() const { return ::dirfd(m_dir); }
    // The next entry's name, or null at the end (or when the listing fails).
    char const* next()
    {
        // readdir gives null both at the end and on failure, and only errno tells them apart, so
        // it is cleared first.
        errno = 0;
        while (dirent const* entry = ::readdir(m_dir)) {
            // A shortcut that spares a metadata read. A file system may report the type as
            // unknown; such an entry passes here and is decided by `file_facts_at`.
            if (entry->d_type == DT_DIR || entry->d_type == DT_LNK)
                continue;
            // Points into the stream's buffer and holds only until the next read, so the scan
            // copies the names it keeps.
            return entry->d_name;
        }
        m_failed = errno != 0;
        return nullptr;
    }
    // Whether the listing ended part-way: the entries after it are unknown, not gone.
    bool failed() const { return m_failed; }

private:
    DIR* m_dir;
    bool m_failed = false;
};

} // namespace

Result<ScanOutcome> scan_watched_folders(SettleTracker& tracker, store::Store const& store, std::string_view account,
                                         std::vector<WatchedFolder> const& folders, std::chrono::nanoseconds now,
                                         std::uint64_t unix_now)
{
    ScanOutcome outcome;
    VENSILOR_TRY_ASSIGN(auto rows, store::list_watched_files(store, account));

    // Each folder is listed once, before the rows are looked at: a row's file that the listing
    // holds needs no metadata read of its own.
    std::unordered_map<std::string, std::size_t> folder_index;
    std::vector<Listed> listed;
    std::unordered_map<std::string, std::size_t> listed_by_key;
    // A folder that cannot be opened stays false, so the files of its rows are looked up one by
    // one in the second pass.
    std::vector<bool> folder_listed(folders.size(), false);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::string const folder_key = core::path_key(folders[i].path);
        folder_index.emplace(folder_key, i);
        FolderListing listing(folders[i].path);
        if (!listing.is_open())
            continue;
        while (char const* entry = listing.next()) {
            std::string_view const name(entry);
            if (!is_watchable_pdf_name(name))
                continue;
            // Read relative to the open folder, so the facts belong to the folder being listed
            // even if its path changes meanwhile.
            auto const facts = file_facts_at(listing.fd(), entry);
            if (!facts || facts->kind != EntryKind::RegularFile)
                continue;
            std::string key = folder_key;
            // A folder key that is "/" itself gets no second slash, so its file becomes "/a.pdf"
            // and not "//a.pdf".
            if (!key.ends_with('/'))
                key += '/';
            key += name;
            if (!listed_by_key.emplace(key, listed.size()).second)
                continue; // the same folder watched twice
            listed.push_back({i, std::string(name), std::move(key), *facts});
        }
        // Only a listing that reached its end tells which files are gone; after one that failed
        // part-way, each row's file is looked for on its own.
        folder_listed[i] = !listing.failed();
    }
    // Rows by path, for the files still there.
    std::unordered_map<std::string, WatchedFile const*> lookup;
    for (auto const& row : rows) {
        std::string const key = core::path_key(row.path);
        auto const slash = key.rfind('/');
        // Cuts the key to its folder in the form `folder_index` uses: "/in/a.pdf" gives "/in", and
        // "/a.pdf", with its slash at 0, gives "/" rather than an empty string.
        std::string const parent = slash == std::string::npos ? std::string() : key.substr(0, slash == 0 ? 1 : slash);
        std::optional<std::size_t> folder;
        if (auto const found = folder_index.find(parent); found != folder_index.end() && row.path.has_parent_path())
            folder = found->second;
        // A link or folder in a file's place counts as gone: the walk never lists one.
        bool present = false;
        if (folder && folder_listed[*folder]) {
            present = listed_by_key.contains(key);
        } else {
            auto const facts = file_facts(row.path);
            present = facts && facts->kind == EntryKind::RegularFile;
        }
        switch (row.state) {
        case WatchedFileState::ToFile:
        case WatchedFileState::Dismissed:
            // A row goes when its file is gone or its folder is no longer watched. `continue` here
            // moves on to the next row, so a dropped one never enters `lookup`.
            if (!folder || !present) {
                VENSILOR_TRY_ASSIGN(bool const dropped, drop_row(store, row));
                outcome.changed = outcome.changed || dropped;
                continue;
            }
            break;
        // Kept even when its file is missing or its folder is no longer watched. If the file is
        // present, the entry in `lookup` below stops the walk from making a second row for it.
        case WatchedFileState::Filing:
            break;
        case WatchedFileState::Filed: {
            (void)move_to_filed(store, row, unix_now);
            // The file itself shows how the move ended: it is still there after a failed rename,
            // or when it changed since it was queued, and then the next cycle must look again.
            auto const after = file_facts(row.path);
            bool const still_there = after && after->kind == EntryKind::RegularFile;
            outcome.again = outcome.again || still_there;
            if (!still_there) {
                // The listing was taken before the move, so without this mark the walk would meet
                // the file as one without a row and could add it again.
                if (auto const found = listed_by_key.find(key); found != listed_by_key.end())
                    listed[found->second].gone = true;
                continue;
            }
            // Not moved: the walk must leave the file to its row.
            lookup.emplace(key, &row);
            continue;
        }
        }
        // The map points into `rows`, which must therefore stay as it is until the walk ends.
        if (present)
            lookup.emplace(key, &row);
    }

    std::unordered_set<std::string> seen;
    for (auto& entry : listed) {
        auto const& folder = folders[entry.folder];
        if (entry.gone || !is_candidate(folder, entry.name, entry.facts.modified))
            continue;
        auto path = folder.path / entry.name;
        std::string const& tracker_key = path.native();
        // Noted before the checks below, so that a file skipped by them keeps its tracker record
        // through the sweep after the walk.
        seen.insert(tracker_key);

        WatchedFile const* row = nullptr;
        if (auto const found = lookup.find(entry.key); found != lookup.end())
            row = found->second;
        auto const& facts = entry.facts;
        // Nothing to do for a row that is being filed or is filed, or whose file is as recorded.
        // The comparison also keeps a dismissed file dismissed until its size or time changes.
        if (row && (!on_list_or_dismissed(row->state) || facts.same_contents_as(row->file_size, row->modified)))
            continue;
        // An unsettled file gets no row yet. `again` is needed because a file that has stopped
        // changing raises no further notice that would start the next scan.
        if (!track_file_stability(tracker, tracker_key, facts.size, facts.modified, now)) {
            outcome.again = true;
            continue;
        }
        if (row) {
            // Empty when a command moved the row on, or removed it, since the scan began; then
            // there is nothing to report.
            VENSILOR_TRY_ASSIGN(auto refreshed, refresh_row(store, *row, facts, unix_now));
            if (refreshed)
                outcome.rows.push_back(std::move(*refreshed));
        } else {
            // `tracker_key` refers into `path`, so it must not be used once `path` is moved from.
            VENSILOR_TRY_ASSIGN(auto created,
                                new_row(store, account, std::move(path), std::move(entry.name), facts, unix_now));
            outcome.rows.push_back(std::move(created));
        }
    }

    // Drops the records of files that were not met as candidates in this scan, so the tracker does
    // not grow with each file that passes through, and one that returns later starts without its
    // old record.
    std::erase_if(tracker, [&](auto const& record) { return !seen.contains(record.first); });
    outcome.changed = outcome.changed || !outcome.rows.empty();
    return outcome;
}

void check_watched_folders(core::App const& app, store::Store const& store, records::Account const& account,
                           WatchMemory& memory, std::chrono::nanoseconds now)
{
    auto const key = credentials::account_key(account);
    auto const settings = store::load_settings(store, store::settings_key(key));
    if (!settings)
        return;
    // An account without stored settings has no folders, which differs from the failed read above:
    // the scan still runs, and listed or dismissed rows are dropped.
    std::vector<WatchedFolder> const folders = *settings ? (*settings)->watched_folders : std::vector<WatchedFolder>{};
    // The plain comparisons come first, as `unchanged` makes system calls. With the interval at 30
    // s, a scan at 100 s lets cycles be left out until just before 130 s.
    if (memory.account == key && !memory.look_again && now - memory.last_scan < full_scan_interval
        && memory.changes.unchanged(folders))
        return;
    // Watched before they are listed, so that no change slips between the listing and the watch.
    memory.changes.listing(folders);
    memory.account = key;
    memory.last_scan = now;
    auto const outcome = scan_watched_folders(memory.tracker, store, key, folders, now, core::unix_seconds(app));
    // A failed scan sets this too. The watches were already renewed, so without it the next cycle
    // could find the folders unchanged and leave out the retry.
    memory.look_again = !outcome || outcome->again;
    if (!outcome || !outcome->changed)
        return;
    auto const& rows = outcome->rows;
    // `changed` can be true with no rows, when rows only left the list; then the signal goes out
    // without a notification.
    if (rows.size() == 1)
        core::show_notification(app, rows.front().file_name + " is ready to file",
                                "Open Vensilor to choose its Client.");
    else if (rows.size() > 1)
        core::show_notification(app, std::to_string(rows.size()) + " files are ready to file",
                                "Open Vensilor to choose their Clients.");
    (void)core::emit_signal(app, core::changed_event);
}

} // namespace vensilor::watch
