#include "app/commands/snapshot_command.hpp"

#include <algorithm>
#include <cstdint>

#include "app/commands/queue_answer.hpp"
#include "app/credentials/account_key.hpp"
#include "app/updates/updater.hpp"
#include "app/watch/files_to_file.hpp"
#include "records/snapshot.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {

namespace {

// Room for the answer before it is written, so that its text is never moved while it grows: a
// queue item's JSON takes about 1 kB (more with many parts, when the buffer grows once); room that
// stays unwritten is never touched.
constexpr std::size_t room_per_queue_item = 2048;
constexpr std::size_t room_for_the_rest = 256 * 1024;
// Past this the buffer grows as it must: a count is no reason to ask for gigabytes up front.
constexpr std::size_t most_room = 512 * 1024 * 1024;

// A copy of the account; the lock is released before the store is read.
records::Result<std::optional<records::Account>> signed_in_account(core::AppState& state)
{
    auto const guard = state.signed_in.read();
    if (guard.poisoned())
        return records::AppError::invalid(sign_in_again);
    return *guard;
}

// Members in the order of the Snapshot record's own writer, which the tests hold it to.
records::Result<void> write_account_state(records::JsonWriter& writer, store::Store const& store,
                                          records::Account const& account)
{
    std::string const key = credentials::account_key(account);
    VENSILOR_TRY_ASSIGN(auto const count, store::count_queue_items(store, key));
    writer.reserve(std::min<std::uint64_t>(most_room, room_for_the_rest + count * room_per_queue_item));
    VENSILOR_TRY_ASSIGN(auto settings, store::load_settings(store, store::settings_key(key)));
    writer.field("settings", settings.value_or(records::Settings{}));
    writer.key("queue");
    writer.begin_array();
    VENSILOR_TRY(write_queue_items(writer, store, key));
    writer.end_array();
    VENSILOR_TRY_ASSIGN(auto const edits, store::list_edits(store, key));
    writer.field("edits", edits);
    VENSILOR_TRY_ASSIGN(auto const to_file, watch::list_files_to_file(store, key));
    writer.field("to_file", to_file);
    return {};
}

} // namespace

records::Result<shell::WrittenJson> write_snapshot(core::App const& app, core::AppState& state)
{
    VENSILOR_TRY_ASSIGN(auto const account, signed_in_account(state));
    records::JsonWriter writer;
    writer.begin_object();
    writer.field("account", account);
    if (account) {
        VENSILOR_TRY(write_account_state(writer, state.store, *account));
    } else {
        records::Snapshot const signed_out;
        writer.field("settings", signed_out.settings);
        writer.field("queue", signed_out.queue);
        writer.field("edits", signed_out.edits);
        writer.field("to_file", signed_out.to_file);
    }
    writer.field("version", app.info().version);
    writer.field("update", updates::ready_update_version(app));
    writer.end_object();
    return shell::WrittenJson{std::move(writer).finish()};
}

shell::Command snapshot_command() { return shell::make_command("snapshot", {}, shell::arguments(), write_snapshot); }

} // namespace vensilor::commands
