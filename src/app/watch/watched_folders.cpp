/*
 * Turns a folder into a watch entry and adds it to the account's settings. Listing and storing are
 * separate calls: the snapshot only reads the disk, and its result is what add_watched_folder
 * takes.
 */
#include "app/watch/watched_folders.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "app/core/path_equality.hpp"
#include "app/credentials/account_key.hpp"
#include "app/watch/watched_names.hpp"
#include "store/settings_table.hpp"

namespace vensilor::watch {

using records::AppError;
using records::Result;
using records::WatchedFolder;

Result<WatchedFolder> snapshot_watched_folder(std::filesystem::path path, std::uint64_t now)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    // Only a folder that cannot be opened for listing fails; an empty one gives an entry with no
    // names.
    if (error)
        return AppError::io(error, "list folder");
    std::set<std::string> existing;
    // A listing that fails part-way ends there: the entries it could not read are skipped.
    for (auto it = entries; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Only the name is tested, so a subfolder called "a.pdf" is put in the set too.
        if (auto name = watchable_pdf_name(it->path()))
            existing.insert(std::move(*name));
    }
    return WatchedFolder{.path = std::move(path), .since = now, .existing = std::move(existing)};
}

Result<void> add_watched_folder(store::Store const& store, records::Account const& account, WatchedFolder folder)
{
    std::string const key = store::settings_key(credentials::account_key(account));
    VENSILOR_TRY(store::modify_settings(store, key, [&](records::Settings& settings) -> Result<void> {
        auto& folders = settings.watched_folders;
        // Looked up inside the callback, on the very list that is appended to, so a path already
        // there is not added twice.
        bool const watched = std::any_of(folders.begin(), folders.end(), [&](WatchedFolder const& known) {
            return core::same_path(known.path, folder.path);
        });
        if (!watched)
            folders.push_back(std::move(folder));
        return records::ok();
    }));
    return records::ok();
}

} // namespace vensilor::watch
