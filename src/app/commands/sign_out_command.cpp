#include "app/commands/sign_out_command.hpp"

#include "app/core/app_state.hpp"
#include "app/core/events.hpp"
#include "app/credentials/credentials.hpp"
#include "app/network/api_request.hpp"
#include "app/network/endpoints.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {

using records::AppError;
using records::Result;

namespace {

// Tells the service; an unreadable token tells it nothing and is no failure.
Result<void> log_out_on_service(core::App const& app, records::Account const& account)
{
    auto const token = credentials::read_token(app, account);
    if (!token)
        return {};
    VENSILOR_TRY_ASSIGN(auto const client, network::build_http_client(app.server_config()));
    switch (network::send_logout(client, account, *token)) {
    case network::LogoutOutcome::Done:
        return {};
    case network::LogoutOutcome::Refused:
        return AppError::invalid(sign_out_refused);
    case network::LogoutOutcome::NoReply:
        break;
    }
    return AppError::invalid(sign_out_no_reply);
}

Result<void> sign_out(core::App const& app)
{
    auto& state = core::app_state(app);
    // Everything below acts on this copy: the credential removed is the one of the account that
    // was signed in when the command started.
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    VENSILOR_TRY(log_out_on_service(app, account));
    // A sign-in that completed during the logout request stays: only this account goes.
    VENSILOR_TRY(store::clear_active_account(state.store, account));
    {
        auto signed_in = state.signed_in.write();
        if (signed_in.poisoned())
            return AppError::invalid(sign_out_failed);
        if (*signed_in == account)
            signed_in->reset();
    }
    // Best effort: the account is signed out here whether or not its token could be removed.
    if (auto entry = credentials::credential_entry(app, account))
        (void)entry->remove();
    (void)core::emit_signal(app, core::changed_event);
    return {};
}

} // namespace

shell::Command sign_out_command()
{
    return shell::make_command("sign_out", {shell::Runs::Task}, shell::arguments(), sign_out);
}

} // namespace vensilor::commands
