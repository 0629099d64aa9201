#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

namespace vensilor::store {

// One account's queue as the start's recovery needs it: the live items (neither completed nor
// cancelled) read at once, any other item read only when asked for by id, so that a long history
// of ended items costs the start no reading.
class LiveQueue {
public:
    static records::Result<LiveQueue> read(Store const& store, std::string account);

    // The index points into the list it owns.
    LiveQueue(LiveQueue&&) = default;
    LiveQueue(LiveQueue const&) = delete;
    LiveQueue& operator=(LiveQueue const&) = delete;

    std::vector<records::QueueItem> const& live() const { return m_live; }
    bool is_live(std::string_view id) const { return m_live_by_id.contains(id); }

    // The item of that id in any state; none when the account has no such row.
    records::Result<std::optional<records::QueueItem>> find(std::string_view id) const;

private:
    LiveQueue(Store store, std::string account, std::vector<records::QueueItem> live);

    Store m_store;
    std::string m_account;
    std::vector<records::QueueItem> m_live;
    std::map<std::string_view, records::QueueItem const*> m_live_by_id;
};

} // namespace vensilor::store
