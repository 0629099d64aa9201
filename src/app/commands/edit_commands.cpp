/*
 * Runs the edit menu's actions on one session. Each handler first gets the key of the signed-in
 * account and passes it with the session id to the editing module or the store. The three that
 * change something signal the page only after that work has succeeded, while `show_edit` changes
 * nothing and answers later, from the file manager's callback.
 */
#include "app/commands/edit_commands.hpp"

#include <system_error>

#include "app/core/events.hpp"
#include "app/credentials/account_key.hpp"
#include "app/editing/edit_sessions.hpp"
#include "app/network/api_request.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"

namespace vensilor::commands {

namespace {

using records::AppError;
using records::Result;

// Fails when nobody is signed in, which ends the calling command before it touches the store.
Result<std::string> signed_in_key(core::App const& app)
{
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(core::app_state(app)));
    return credentials::account_key(account);
}

void emit_changed(core::App const& app) { (void)core::emit_signal(app, core::changed_event); }

Result<void> finish_editing(core::App const& app, std::string const& id)
{
    VENSILOR_TRY_ASSIGN(auto const key, signed_in_key(app));
    VENSILOR_TRY(editing::finish_edit_session(core::app_state(app).store, key, id));
    emit_changed(app);
    return {};
}

Result<void> save_edit_copy(core::App const& app, std::string const& id)
{
    VENSILOR_TRY_ASSIGN(auto const key, signed_in_key(app));
    VENSILOR_TRY(editing::save_edit_as_copy(core::app_state(app).store, key, id));
    emit_changed(app);
    return {};
}

Result<void> discard_edit(core::App const& app, std::string const& id)
{
    VENSILOR_TRY_ASSIGN(auto const key, signed_in_key(app));
    auto const& store = core::app_state(app).store;
    // Discarding comes first: if it fails, the command returns here and a save on its way is left
    // alone.
    VENSILOR_TRY_ASSIGN(auto const pending, editing::discard_edit_session(store, key, id));
    // The session is gone either way; a save that still completes only adds a version.
    if (pending)
        (void)store::request_cancel(store, key, *pending);
    emit_changed(app);
    return {};
}

// Answered when the file manager has shown the folder or failed to; the window goes on meanwhile.
Result<shell::LaterAnswer<void>> show_edit(core::App const& app, std::string const& id)
{
    VENSILOR_TRY_ASSIGN(auto const key, signed_in_key(app));
    auto const session = store::get_edit(core::app_state(app).store, key, id);
    if (!session)
        return AppError::invalid(editing::no_longer_open);
    // The error_code overloads turn a path problem into a message instead of an exception. A file
    // that no longer exists gets the same message as a path that cannot be made absolute.
    std::error_code error;
    auto path = std::filesystem::absolute(session->local_path, error);
    if (error || !std::filesystem::exists(path, error))
        return AppError::invalid(folder_could_not_open);
    // The path is moved into the closure because that runs after this function has returned.
    // `finish` moves on into the opener's callback for the same reason: the answer is given there.
    return shell::LaterAnswer<void>{[path = std::move(path)](core::App const& app, auto finish) {
        app.opener().reveal(path, [finish = std::move(finish)](bool shown) {
            finish(shown ? records::ok() : Result<void>(AppError::invalid(folder_could_not_open)));
        });
    }};
}

} // namespace

std::vector<shell::Command> edit_commands()
{
    std::vector<shell::Command> commands;
    // One argument description serves all four commands, since each takes just the session's id.
    auto const id = shell::arguments(shell::arg::Text{"id"});
    commands.push_back(shell::make_command("finish_editing", {}, id, finish_editing));
    commands.push_back(shell::make_command("save_edit_copy", {}, id, save_edit_copy));
    commands.push_back(shell::make_command("discard_edit", {}, id, discard_edit));
    commands.push_back(shell::make_command("show_edit", {}, id, show_edit));
    return commands;
}

} // namespace vensilor::commands
