#pragma once

#include <cstddef>
#include <vector>

#include "records/account.hpp"
#include "records/destination.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// The account's recent Clients, which the page's Client picker offers first: newest first, one
// entry per Client, at most eight, and never with a Job or request item in it.
namespace vensilor::commands {

inline constexpr std::size_t recent_clients_limit = 8;

// Removes every entry of the same Client (`client_uuid` byte for byte); the rest keep their order.
void remove_recent_client(std::vector<records::Destination>& recent, records::Destination const& entry);

// Makes the destination's Client the most recent one, with its folder and without its Job and
// request item. One read-change-write of the settings row; a failure to read it writes nothing.
records::Result<void> remember_recent_client(store::Store const& store, records::Account const& account,
                                             records::Destination destination);

} // namespace vensilor::commands
