#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/account.hpp"
#include "records/edit_session.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "records/settings.hpp"
#include "records/watched.hpp"

namespace vensilor::records {

// The native state as the page sees it; written only.
struct Snapshot {
    std::optional<Account> account{}; // none while nobody is signed in
    Settings settings{};
    std::vector<QueueItem> queue{};
    std::vector<EditSession> edits{};
    std::vector<WatchedFile> to_file{};
    std::string version{};
    std::optional<std::string> update{}; // a downloaded update waiting to be installed

    bool operator==(Snapshot const&) const = default;
};

void write_record(JsonWriter& writer, Snapshot const& value);

// The snapshot's JSON text, or the writer's error (a path that is not valid UTF-8).
Result<std::string> serialize_snapshot(Snapshot const& snapshot);

} // namespace vensilor::records
