/*
 * Gets a server file onto this computer as a working copy and hands it to the default application.
 * An edit session in the store, found by account key and file, decides the path: its copy is
 * opened again, or it is removed and a new session takes its place. The session is created first
 * because its local_path says where the download goes, and it is activated last, once the copy is
 * complete and marked.
 */
#include "app/commands/open_for_editing.hpp"

#include <optional>
#include <system_error>

#include "app/commands/destination_check.hpp"
#include "app/commands/edit_download.hpp"
#include "app/commands/link_commands.hpp"
#include "app/core/events.hpp"
#include "app/credentials/account_key.hpp"
#include "app/editing/copy_state.hpp"
#include "app/editing/edit_sessions.hpp"
#include "app/network/api_request.hpp"
#include "app/network/endpoints.hpp"
#include "records/server_answers.hpp"

namespace vensilor::commands {

using records::AppError;
using records::EditSession;
using records::Result;

namespace {

void emit_changed(core::App const& app) { (void)core::emit_signal(app, core::changed_event); }

Result<records::EditableFile> request_editable_file(core::App const& app, records::Account const& account,
                                                    std::string const& file)
{
    VENSILOR_TRY_ASSIGN(auto const response,
                        network::api_send(app, account, network::HttpMethod::Get, network::open_for_editing_path(file),
                                          std::nullopt, app.server_config()));
    // The error keeps the status, which is how open_for_editing tells a 409 from other refusals.
    if (response.status < 200 || response.status > 299)
        return network::api_error_for_status(response.status, response.body);
    auto envelope = records::parse_edit_envelope(response.body);
    if (!envelope)
        return AppError::network("the edit answer could not be decoded", 0,
                                 std::make_unique<records::ErrorCause>(envelope.error().debug_text()));
    return std::move(envelope->data);
}

// The new session's copy: its folder, the download, the mark and the switch to editing.
Result<EditSession> make_local_copy(core::App const& app, store::Store const& store, records::Account const& account,
                                    std::string const& key, EditSession const& session,
                                    records::EditableFile const& remote)
{
    // A bare name such as "report.pdf" has no parent, so there would be no folder to create for
    // the copy.
    if (!session.local_path.has_parent_path())
        return AppError::invalid(editing_folder_unavailable);
    std::error_code made;
    // A folder that already exists leaves the error code clear, so sessions may share one.
    std::filesystem::create_directories(session.local_path.parent_path(), made);
    if (made)
        return AppError::io(made, "create the editing folder");
    // The mark needs the downloaded file, and activation comes after both, so a failed step never
    // leaves the session switched to editing.
    VENSILOR_TRY(download_edit_copy(app, account, remote.download_url, session.local_path));
    VENSILOR_TRY(editing::mark_internet_zone(session.local_path, remote.download_url));
    return editing::activate_edit_session(store, key, session.id);
}

} // namespace

Result<void> open_for_editing(core::App const& app, std::string const& file, records::Destination const& destination)
{
    // The id goes into a request path, so other text is refused before the account or the store is
    // looked at.
    if (!network::is_uuid_text(file))
        return AppError::invalid(client_or_folder_unavailable);
    VENSILOR_TRY(check_destination(destination));
    auto& state = core::app_state(app);
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    std::string const key = credentials::account_key(account);
    store::Store const& store = state.store;

    VENSILOR_TRY_ASSIGN(auto existing, editing::find_edit_for_file(store, key, file));
    // Returning before the request keeps unsent edits from being replaced by a newer version.
    if (existing && editing::edit_has_local_changes(*existing))
        return open_with_default_app(app, existing->local_path);

    auto remote = request_editable_file(app, account, file);
    if (!remote) {
        // Whatever the error, an existing copy still opens, so the 409 message is reached only
        // when the file has no session.
        if (existing)
            return open_with_default_app(app, existing->local_path);
        if (remote.error().api_status() == 409)
            return AppError::invalid(part_of_signature);
        return std::move(remote).error();
    }
    if (existing) {
        VENSILOR_TRY_ASSIGN(
            bool const removed,
            editing::reuse_edit_session(store, key, existing->id, remote->version, editing::edit_copy_closed));
        // False means the session was kept, so its own copy is opened; true falls through to
        // making a new one.
        if (!removed)
            return open_with_default_app(app, existing->local_path);
        // Sent now because the steps below can still fail, and the old session is gone either way.
        emit_changed(app);
    }

    VENSILOR_TRY_ASSIGN(auto const created,
                        editing::create_edit_session(store, key, file, remote->name, remote->version, destination));
    auto activated = make_local_copy(app, store, account, key, created, *remote);
    if (!activated) {
        (void)editing::discard_edit_session(store, key, created.id);
        // The caller gets the reason the copy failed, even if discarding the session fails too.
        return std::move(activated).error();
    }
    emit_changed(app);
    return open_with_default_app(app, activated->local_path);
}

shell::Command open_for_editing_command()
{
    return shell::make_command("open_for_editing", {shell::Runs::Task},
                               shell::arguments(shell::arg::Text{"file"}, shell::arg::Destination{"destination"}),
                               open_for_editing);
}

} // namespace vensilor::commands
