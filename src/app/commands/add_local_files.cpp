/*
 * Refuses a bad destination first, then stages the paths under the account's key, then records the
 * Client as recent and signals the page last. Each of these steps runs only when the one before it
 * succeeded.
 */
#include "app/commands/add_local_files.hpp"

#include "app/commands/destination_check.hpp"
#include "app/commands/recent_clients.hpp"
#include "app/core/app_state.hpp"
#include "app/core/events.hpp"
#include "app/credentials/account_key.hpp"
#include "spool/spool.hpp"

namespace vensilor::commands {

records::Result<void> add_local_files(core::App const& app, records::Account const& account,
                                      std::vector<std::filesystem::path> const& paths,
                                      records::Destination const& destination)
{
    // Comes before the store is touched, so a refused destination queues nothing.
    VENSILOR_TRY(check_destination(destination));
    auto const& store = core::app_state(app).store;
    VENSILOR_TRY(spool::enqueue_files(store, credentials::account_key(account), paths, destination));
    VENSILOR_TRY(remember_recent_client(store, account, destination));
    (void)core::emit_signal(app, core::changed_event);
    return records::ok();
}

} // namespace vensilor::commands
