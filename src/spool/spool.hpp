#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "records/destination.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// Staging local files: every upload reads only the staged copy under spool/{account}/{id}, so the
// user's file may change or go once it is queued. A copy is written as "{id}.partial", flushed,
// checked unchanged and only then renamed to its id, so a file named by a bare id is complete.
namespace vensilor::spool {

inline constexpr std::uint64_t smallest_file = 1;
inline constexpr std::uint64_t largest_file = 5'368'709'120; // 5 GiB, inclusive

// The file a name led to when a caller checked it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Checks, copies and hashes one file into the account's spool folder and gives its new queue
// item (state queued, no destination). The file is opened once, never through a link in its last
// component, and must be the one its name's metadata showed (and `expected`, when given); the
// copy and the change check read that open file. No failure leaves a file of its own in the
// spool, unless removing it failed too.
records::Result<records::QueueItem> stage_file(store::Store const& store, std::string_view account,
                                               std::filesystem::path const& path,
                                               std::optional<FileIdentity> const& expected = std::nullopt);

// Stages the paths in order and stores all their items in one transaction, each with a copy of
// `destination`. At the first failure nothing of the call is queued and every copy it made is
// removed.
records::Result<void> enqueue_files(store::Store const& store, std::string_view account,
                                    std::span<std::filesystem::path const> paths,
                                    records::Destination const& destination);

} // namespace vensilor::spool
