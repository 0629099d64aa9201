#include "app/watch/watched_files.hpp"

#include <system_error>

#include "app/watch/file_facts.hpp"
#include "app/watch/filed_move.hpp"
#include "spool/refusals.hpp"
#include "spool/spool.hpp"
#include "store/record_lock.hpp"
#include "store/watched_table.hpp"

namespace vensilor::watch {

using records::AppError;
using records::Result;
using records::WatchedFile;
using records::WatchedFileState;

namespace {

void remove_quietly(std::filesystem::path const& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The account's first row filed by this item.
Result<std::optional<WatchedFile>> row_of_item(store::Store const& store, std::string_view account,
                                               std::string_view item_id)
{
    VENSILOR_TRY_ASSIGN(auto rows, store::list_watched_files(store, account));
    for (auto& row : rows)
        if (row.queue_item && *row.queue_item == item_id)
            return std::optional<WatchedFile>(std::move(row));
    return std::optional<WatchedFile>();
}

} // namespace

Result<void> dismiss_watched_file(store::Store const& store, std::string_view account, std::string_view id)
{
    // The worker moves rows on at the same time; neither may undo the other's change.
    store::RecordLock lock(store::record_key("watched", account, id));
    auto file = store::get_watched_file(store, account, id);
    if (!file) {
        // No row, or one that does not read as a record (its payload no text, or no record in
        // it): nothing to take off the list. A store that cannot be read is a failure.
        auto const& error = file.error();
        if (error.is_no_row() || error.is_condition(records::SqlCondition::InvalidColumnType)
            || error.is_condition(records::SqlCondition::InvalidUtf8) || error.is(records::ErrorKind::Json))
            return records::ok();
        return std::move(file).error();
    }
    if (file->state != WatchedFileState::ToFile)
        return AppError::invalid(already_filed);
    file->state = WatchedFileState::Dismissed;
    return store::save_watched_file(store, account, id, file->path, *file);
}

Result<records::QueueItem> queue_watched_file(store::Store const& store, std::string_view account, std::string_view id,
                                              records::Destination const& destination)
{
    // Two calls for one row must not both queue it.
    store::RecordLock lock(store::record_key("watched", account, id));
    auto file = store::get_watched_file(store, account, id);
    if (!file)
        return AppError::invalid(no_longer_waiting);
    if (file->state != WatchedFileState::ToFile)
        return AppError::invalid(already_filed);
    auto const before = file_facts(file->path);
    if (!before || before->kind != EntryKind::RegularFile)
        return AppError::invalid(moved_or_deleted);

    // The staging must copy the very file checked here, not one swapped in under its name.
    VENSILOR_TRY_ASSIGN(
        auto item, spool::stage_file(store, account, file->path, spool::FileIdentity{before->device, before->inode}));
    auto const after = file_facts(file->path);
    if (!after || after->device != before->device || after->inode != before->inode
        || !after->same_contents_as(before->size, before->modified)) {
        remove_quietly(item.spool);
        return AppError::invalid(spool::file_changed);
    }
    item.destination = destination;

    file->file_size = before->size;
    file->modified = before->modified;
    file->state = WatchedFileState::Filing;
    file->queue_item = item.id;
    // Both in one transaction: no moment, no stop and no failed write leaves a row filing for an
    // item never stored, or an item uploading while its row still offers the file for filing.
    if (auto stored = store::save_watched_file_with_item(store, account, id, file->path, *file, item); !stored) {
        remove_quietly(item.spool);
        return std::move(stored).error();
    }
    return item;
}

Result<std::optional<std::filesystem::path>> mark_filed(store::Store const& store, std::string_view account,
                                                        std::string_view item_id, std::uint64_t now)
{
    VENSILOR_TRY_ASSIGN(auto row, row_of_item(store, account, item_id));
    if (!row)
        return std::optional<std::filesystem::path>();
    row->state = WatchedFileState::Filed;
    VENSILOR_TRY(store::save_watched_file(store, account, row->id, row->path, *row));
    auto moved = move_to_filed(store, std::move(*row), now);
    if (!moved)
        return std::optional<std::filesystem::path>();
    return moved;
}

Result<void> unfile_cancelled(store::Store const& store, std::string_view account, std::string_view item_id)
{
    VENSILOR_TRY_ASSIGN(auto row, row_of_item(store, account, item_id));
    if (!row)
        return records::ok();
    row->state = WatchedFileState::ToFile;
    row->queue_item.reset();
    return store::save_watched_file(store, account, row->id, row->path, *row);
}

Result<void> finish_interrupted_filing(store::Store const& store, std::string_view account,
                                       store::LiveQueue const& queue, std::uint64_t now)
{
    VENSILOR_TRY_ASSIGN(auto rows, store::list_watched_files(store, account));
    for (auto& row : rows) {
        if (row.state != WatchedFileState::Filing || !row.queue_item)
            continue;
        VENSILOR_TRY_ASSIGN(auto const item, queue.find(*row.queue_item));
        if (!item) {
            // Its item was never stored.
            row.state = WatchedFileState::ToFile;
            row.queue_item.reset();
            VENSILOR_TRY(store::save_watched_file(store, account, row.id, row.path, row));
        } else if (item->state == records::QueueItemState::Completed) {
            VENSILOR_TRY(mark_filed(store, account, *row.queue_item, now));
        } else if (item->state == records::QueueItemState::Cancelled) {
            VENSILOR_TRY(unfile_cancelled(store, account, *row.queue_item));
        }
    }
    return records::ok();
}

} // namespace vensilor::watch
