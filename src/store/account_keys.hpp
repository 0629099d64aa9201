#pragma once

#include <set>
#include <string>

#include "records/result.hpp"
#include "store/store.hpp"

namespace vensilor::store {

// Every account key that has a row in the queue, edits or watched table, signed in or not.
records::Result<std::set<std::string>> list_account_keys(Store const& store);

} // namespace vensilor::store
