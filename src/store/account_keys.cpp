#include "store/account_keys.hpp"

#include "store/queries.hpp"

namespace vensilor::store {

records::Result<std::set<std::string>> list_account_keys(Store const& store)
{
    std::set<std::string> keys;
    // Each by its account index: a long queue costs a walk of the index, not of its payloads.
    VENSILOR_TRY(query_each_text(store,
                                 "SELECT DISTINCT account FROM queue UNION SELECT DISTINCT account FROM edits"
                                 " UNION SELECT DISTINCT account FROM watched",
                                 {}, [&](std::string_view key) -> records::Result<void> {
                                     keys.emplace(key);
                                     return records::ok();
                                 }));
    return keys;
}

} // namespace vensilor::store
