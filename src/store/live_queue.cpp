/*
 * Reads an account's live items once, indexes them by id, and answers lookups from that index
 * first and from the database second.
 */
#include "store/live_queue.hpp"

#include <utility>

#include "store/queue_table.hpp"

namespace vensilor::store {

using records::QueueItem;
using records::Result;

Result<LiveQueue> LiveQueue::read(Store const& store, std::string account)
{
    VENSILOR_TRY_ASSIGN(auto live, list_live_queue_items(store, account));
    return LiveQueue(store, std::move(account), std::move(live));
}

LiveQueue::LiveQueue(Store store, std::string account, std::vector<QueueItem> live)
    : m_store(std::move(store))
    , m_account(std::move(account))
    , m_live(std::move(live))
{
    // Keys and pointers refer into m_live, so it must not grow or shrink afterwards; moving the
    // vector keeps its elements where they are.
    for (auto const& item : m_live)
        m_live_by_id.emplace(item.id, &item);
}

Result<std::optional<QueueItem>> LiveQueue::find(std::string_view id) const
{
    if (auto const found = m_live_by_id.find(id); found != m_live_by_id.end())
        return std::optional<QueueItem>(*found->second);
    // A miss is queried anew each time, as the result is not kept.
    auto item = get_queue_item(m_store, m_account, id);
    if (!item) {
        if (item.error().is_no_row())
            return std::optional<QueueItem>();
        return item.error();
    }
    return std::optional<QueueItem>(std::move(*item));
}

} // namespace vensilor::store
