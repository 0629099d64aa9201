#include "app/watch/watched_files.hpp"

#include "store/record_lock.hpp"
#include "store/watched_table.hpp"

namespace vensilor::watch {

using records::AppError;
using records::Result;
using records::WatchedFileState;

Result<void> dismiss_watched_file(store::Store const& store, std::string_view account, std::string_view id)
{
    // The worker moves rows on at the same time; neither may undo the other's change.
    store::RecordLock lock(store::record_key("watched", account, id));
    auto file = store::get_watched_file(store, account, id);
    if (!file) {
        if (file.error().is_no_row() || file.error().is(records::ErrorKind::Json))
            return records::ok();
        return std::move(file).error();
    }
    if (file->state != WatchedFileState::ToFile)
        return AppError::invalid(already_filed);
    file->state = WatchedFileState::Dismissed;
    return store::save_watched_file(store, account, id, file->path, *file);
}

} // namespace vensilor::watch
