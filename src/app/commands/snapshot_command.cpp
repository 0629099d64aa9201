#include "app/commands/snapshot_command.hpp"

#include "app/credentials/account_key.hpp"
#include "app/updates/updater.hpp"
#include "app/watch/files_to_file.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {

namespace {

// A copy of the account; the lock is released before the store is read.
records::Result<std::optional<records::Account>> signed_in_account(core::AppState& state)
{
    auto const guard = state.signed_in.read();
    if (guard.poisoned())
        return records::AppError::invalid(sign_in_again);
    return *guard;
}

} // namespace

records::Result<records::Snapshot> read_snapshot(core::App const& app, core::AppState& state)
{
    records::Snapshot snapshot;
    VENSILOR_TRY_ASSIGN(snapshot.account, signed_in_account(state));
    if (snapshot.account) {
        std::string const key = credentials::account_key(*snapshot.account);
        VENSILOR_TRY_ASSIGN(auto settings, store::load_settings(state.store, store::settings_key(key)));
        if (settings)
            snapshot.settings = std::move(*settings);
        VENSILOR_TRY_ASSIGN(snapshot.queue, store::list_queue_items(state.store, key));
        VENSILOR_TRY_ASSIGN(snapshot.edits, store::list_edits(state.store, key));
        VENSILOR_TRY_ASSIGN(snapshot.to_file, watch::list_files_to_file(state.store, key));
    }
    snapshot.version = app.info().version;
    snapshot.update = updates::ready_update_version(app);
    return snapshot;
}

shell::Command snapshot_command() { return shell::make_command("snapshot", {}, shell::arguments(), read_snapshot); }

} // namespace vensilor::commands
