/*
 * Keeps the recent list inside the account's settings record, changing it within one
 * modify_settings call so that removal, insertion and trimming are stored together.
 */
#include "app/commands/recent_clients.hpp"

#include <algorithm>
#include <utility>

#include "app/credentials/account_key.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {

void remove_recent_client(std::vector<records::Destination>& recent, records::Destination const& entry)
{
    std::erase_if(recent, [&](records::Destination const& held) { return held.client_uuid == entry.client_uuid; });
}

records::Result<void> remember_recent_client(store::Store const& store, records::Account const& account,
                                             records::Destination destination)
{
    // The destination is a copy, so clearing these fields leaves the caller's own Job and request
    // item in place.
    destination.task_uuid.reset();
    destination.task_name.reset();
    destination.request_item_uuid.reset();
    destination.request_item_name.reset();
    auto const key = store::settings_key(credentials::account_key(account));
    auto saved = store::modify_settings(store, key, [&](records::Settings& settings) -> records::Result<void> {
        auto& recent = settings.recent_clients;
        // Removing before inserting keeps one entry per Client: remembering B in A, B, C gives B,
        // A, C.
        remove_recent_client(recent, destination);
        recent.insert(recent.begin(), destination);
        // A new Client on a full list makes nine, and the oldest, at the end, is dropped.
        if (recent.size() > recent_clients_limit)
            recent.resize(recent_clients_limit);
        return records::ok();
    });
    if (!saved)
        return std::move(saved).error();
    return records::ok();
}

} // namespace vensilor::commands
