/*
 * Answers the page's listing requests by turning each into one GET for the signed-in account.
 * Where a request names ids they are checked first, then the account is read, then the path is
 * built and `get` sends it, so a malformed id is refused before the sign-in state is looked at.
 * Folder and file listings share `browse_listing`; the Listing value that tells them apart is
 * bound into the handler when the command is registered.
 */
#include "app/commands/browse_commands.hpp"

#include "app/network/api_request.hpp"
#include "app/network/endpoints.hpp"

namespace vensilor::commands {

using records::AppError;
using records::JsonValue;
using records::Result;

// One message covers a malformed Client id and a malformed folder id, so the page is not told
// which of the two was refused.
Result<void> check_id(std::string_view id)
{
    if (!network::is_uuid_text(id))
        return AppError::invalid(unavailable_id);
    return {};
}

namespace {

// The std::nullopt is the request's body: a listing sends none.
Result<JsonValue> get(core::App const& app, records::Account const& account, std::string const& path)
{
    return network::api_request(app, account, network::HttpMethod::Get, path, std::nullopt, app.server_config());
}

// The query is search text and not an id, so `check_id` has no part here and the text goes to the
// path builder as it came.
Result<JsonValue> browse_clients(core::App const& app, core::AppState& state, std::string const& query,
                                 std::uint32_t page)
{
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    return get(app, account, network::browse_clients_path(query, page));
}

Result<JsonValue> browse_jobs(core::App const& app, core::AppState& state, std::string const& client,
                              std::uint32_t page)
{
    VENSILOR_TRY(check_id(client));
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    return get(app, account, network::browse_jobs_path(client, page));
}

// The listing is captured by value because the closure outlives this call. Its parameters are
// those of an ordinary handler, so `make_command` can match them to the arguments client, folder
// and page.
auto listing_body(Listing listing)
{
    return [listing](core::App const& app, core::AppState& state, std::string const& client,
                     std::optional<std::string> const& folder,
                     std::uint32_t page) { return browse_listing(app, state, client, folder, page, listing); };
}

shell::Command listing_command(std::string name, Listing listing, std::string_view label)
{
    // Every failure of a listing is logged, a refused id and a signed-out caller included.
    return shell::make_command(std::move(name), {shell::Runs::Task, shell::FailureLog::Every, label},
                               shell::arguments(shell::arg::Text{"client"}, shell::arg::OptionalText{"folder"},
                                                shell::arg::PageNumber{"page"}),
                               listing_body(listing));
}

} // namespace

Result<JsonValue> browse_listing(core::App const& app, core::AppState& state, std::string const& client,
                                 std::optional<std::string> const& folder, std::uint32_t page, Listing listing)
{
    VENSILOR_TRY(check_id(client));
    if (folder)
        VENSILOR_TRY(check_id(*folder));
    VENSILOR_TRY_ASSIGN(auto const account, network::current_account(state));
    // The view points into the caller's `folder`, which stays alive until the path has been built
    // below.
    auto const folder_id = folder ? std::optional<std::string_view>(*folder) : std::nullopt;
    auto const path = listing == Listing::Folders ? network::browse_folders_path(client, folder_id, page)
                                                  : network::browse_files_path(client, folder_id, page);
    return get(app, account, path);
}

std::vector<shell::Command> browse_commands()
{
    std::vector<shell::Command> commands;
    // A search refused for want of an account is not worth a log line; a failed request is.
    commands.push_back(shell::make_command(
        "browse_clients", {shell::Runs::Task, shell::FailureLog::AfterSignIn, "clients"},
        shell::arguments(shell::arg::Text{"query"}, shell::arg::PageNumber{"page"}), browse_clients));
    commands.push_back(listing_command("browse_folders", Listing::Folders, "folders"));
    commands.push_back(listing_command("browse_files", Listing::Files, "files"));
    // Nothing of the Job listing is logged.
    commands.push_back(shell::make_command("browse_jobs", {shell::Runs::Task},
                                           shell::arguments(shell::arg::Text{"client"}, shell::arg::PageNumber{"page"}),
                                           browse_jobs));
    return commands;
}

} // namespace vensilor::commands
