#include "app/watch/folder_scan.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>

#include "app/core/events.hpp"
#include "app/core/notifications.hpp"
#include "app/core/path_equality.hpp"
#include "app/credentials/account_key.hpp"
#include "app/watch/file_facts.hpp"
#include "app/watch/filed_move.hpp"
#include "app/watch/watched_names.hpp"
#include "app/worker/upload_outcome.hpp"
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

bool on_list_or_dismissed(WatchedFileState state)
{
    return state == WatchedFileState::ToFile || state == WatchedFileState::Dismissed;
}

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
        while (dirent const* entry = ::readdir(m_dir)) {
            if (entry->d_type == DT_DIR || entry->d_type == DT_LNK)
                continue;
            return entry->d_name;
        }
        return nullptr;
    }

private:
    DIR* m_dir;
};

} // namespace

Result<ScanOutcome> scan_watched_folders(SettleTracker& tracker, store::Store const& store, std::string_view account,
                                         std::vector<WatchedFolder> const& folders, std::chrono::nanoseconds now,
                                         std::uint64_t unix_now)
{
    ScanOutcome outcome;
    VENSILOR_TRY_ASSIGN(auto rows, store::list_watched_files(store, account));

    std::unordered_set<std::string> folder_keys;
    for (auto const& folder : folders)
        folder_keys.insert(core::path_key(folder.path));

    // Rows by path, for the files still there.
    std::unordered_map<std::string, WatchedFile const*> lookup;
    for (auto const& row : rows) {
        // A link or folder in the file's place counts as gone: the walk never lists one.
        auto const facts = file_facts(row.path);
        bool const present = facts && facts->kind == EntryKind::RegularFile;
        auto const parent = row.path.parent_path();
        bool const inside = !parent.empty() && folder_keys.contains(core::path_key(parent));
        switch (row.state) {
        case WatchedFileState::ToFile:
        case WatchedFileState::Dismissed:
            if (!inside || !present) {
                VENSILOR_TRY_ASSIGN(bool const dropped, drop_row(store, row));
                outcome.changed = outcome.changed || dropped;
                continue;
            }
            break;
        case WatchedFileState::Filing:
            break;
        case WatchedFileState::Filed:
            (void)move_to_filed(store, row, unix_now);
            // Not moved: the walk must leave the file to its row.
            if (auto const after = file_facts(row.path); after && after->kind == EntryKind::RegularFile)
                lookup.emplace(core::path_key(row.path), &row);
            continue;
        }
        if (present)
            lookup.emplace(core::path_key(row.path), &row);
    }

    std::unordered_set<std::string> seen;
    for (auto const& folder : folders) {
        FolderListing listing(folder.path);
        if (!listing.is_open())
            continue;
        while (char const* entry = listing.next()) {
            std::string_view const name_view(entry);
            if (!is_watchable_pdf_name(name_view))
                continue;
            auto const facts = file_facts_at(listing.fd(), entry);
            if (!facts || facts->kind != EntryKind::RegularFile)
                continue;
            std::string name(name_view);
            if (!is_candidate(folder, name, facts->modified))
                continue;
            auto path = folder.path / name;
            std::string const& key = path.native();
            seen.insert(key);

            WatchedFile const* row = nullptr;
            if (auto const found = lookup.find(core::path_key(path)); found != lookup.end())
                row = found->second;
            if (row && (!on_list_or_dismissed(row->state) || facts->same_contents_as(row->file_size, row->modified)))
                continue;
            if (!track_file_stability(tracker, key, facts->size, facts->modified, now))
                continue;
            if (row) {
                VENSILOR_TRY_ASSIGN(auto refreshed, refresh_row(store, *row, *facts, unix_now));
                if (refreshed)
                    outcome.rows.push_back(std::move(*refreshed));
            } else {
                VENSILOR_TRY_ASSIGN(auto created,
                                    new_row(store, account, std::move(path), std::move(name), *facts, unix_now));
                outcome.rows.push_back(std::move(created));
            }
        }
    }

    std::erase_if(tracker, [&](auto const& record) { return !seen.contains(record.first); });
    outcome.changed = outcome.changed || !outcome.rows.empty();
    return outcome;
}

void check_watched_folders(core::App const& app, store::Store const& store, records::Account const& account,
                           SettleTracker& tracker, std::chrono::nanoseconds now)
{
    auto const key = credentials::account_key(account);
    auto const settings = store::load_settings(store, store::settings_key(key));
    if (!settings)
        return;
    std::vector<WatchedFolder> const folders = *settings ? (*settings)->watched_folders : std::vector<WatchedFolder>{};
    auto const outcome = scan_watched_folders(tracker, store, key, folders, now, worker::unix_seconds(app));
    if (!outcome || !outcome->changed)
        return;
    auto const& rows = outcome->rows;
    if (rows.size() == 1)
        core::show_notification(app, rows.front().file_name + " is ready to file",
                                "Open Vensilor to choose its Client.");
    else if (rows.size() > 1)
        core::show_notification(app, std::to_string(rows.size()) + " files are ready to file",
                                "Open Vensilor to choose their Clients.");
    (void)core::emit_signal(app, core::changed_event);
}

} // namespace vensilor::watch
