/*
 * Sends JSON requests to the account's server with its bearer token and turns the answers into
 * values or errors. Both request functions go through one send step, which prepares the client,
 * reads the token and builds the request. They then check the status before the body and differ
 * only in the reader they use. The signed-in account is read separately and passed in by the
 * caller.
 */
#include "app/network/api_request.hpp"

#include <string>
#include <utility>

#include "app/credentials/credentials.hpp"

namespace vensilor::network {

using records::AppError;
using records::Result;

namespace {

AppError undecodable(records::AppError const& decode_error)
{
    // The reader's text names kinds and positions only, never the body's content.
    return AppError::network("the answer could not be decoded", 0,
                             std::make_unique<records::ErrorCause>(decode_error.debug_text()));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The service takes an identifier exactly as the page sent it, braces included, while the URL
// parser writes a brace in a path as "%7B" or "%7D". Identifiers are checked to hold no "%", so
// in a path without one every such escape came from a brace, and goes back to it.
void keep_braces(Url& url, std::string_view path)
{
    if (path.find('%') != std::string_view::npos)
        return;
    // Only path segments are visited, so escapes in a query stay as the parser wrote them.
    for (auto& segment : url.path) {
        for (auto const& [escaped, brace] : {std::pair{"%7B", '{'}, std::pair{"%7D", '}'}}) {
            // Three characters become one and the search goes on after it: "%7Bab%7D" turns into
            // "{ab%7D" in the first pass and "{ab}" in the second.
            for (std::size_t at = 0; (at = segment.find(escaped, at)) != std::string::npos; ++at)
                segment.replace(at, 3, 1, brace);
        }
    }
}

} // namespace

// A 401 is a rejected sign-in whatever the body says. A 403 is told apart by the body's code, and
// a body that is not JSON, or has another code, gives the general error with the status.
AppError api_error_for_status(std::uint16_t status, std::string_view body)
{
    if (status == 401)
        return AppError::sign_in_rejected();
    if (status == 403) {
        auto const value = records::parse_json_value(body);
        if (value && value->is_object()) {
            // The type is tested before the text is taken, so a missing or numeric code falls
            // through to the general error.
            auto const code = value->find("code");
            if (code != value->end() && code->is_string() && code->get_ref<std::string const&>() == two_factor_code)
                return AppError::two_factor_setup_required();
        }
    }
    return AppError::api(status);
}

// Returns a copy, so the lock is held only for the read and a later sign-in cannot change the
// account under a running request. A poisoned lock is reported like being signed out.
Result<records::Account> current_account(core::AppState& state)
{
    auto const guard = state.signed_in.read();
    if (guard.poisoned() || !guard->has_value())
        return AppError::invalid(sign_in_to_continue);
    return **guard;
}

// Builds the request without sending it or reading credentials; the token is an argument. The path
// must start with "/", as it is joined directly: "/items" becomes "/api/v1/items".
Result<HttpRequest> api_http_request(records::Account const& account, HttpMethod method, std::string_view path,
                                     std::optional<records::JsonValue> const& body, std::string_view token,
                                     ServerConfig const& config)
{
    HttpRequest request;
    request.method = method;
    auto url = parse_url(account.origin + "/api/v1" + std::string(path));
    if (!url)
        return AppError::network("the request address is not a valid URL");
    // Must follow the parse, which is what escapes the braces.
    keep_braces(*url, path);
    request.url = std::move(*url);
    request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
    request.headers.push_back({"Accept", "application/json"});
    // Without a body there is no Content-Type header and the request's body stays at its default.
    if (body) {
        auto text = records::write_json_value(*body);
        if (!text)
            return AppError::network("the request body could not be written");
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(*text);
    }
    request.body_limit = config.http.api_body_limit;
    return request;
}

// Returns the response whatever its status; judging it is left to the caller.
Result<HttpResponse> api_send(core::App const& app, records::Account const& account, HttpMethod method,
                              std::string_view path, std::optional<records::JsonValue> const& body,
                              ServerConfig const& config)
{
    VENSILOR_TRY_ASSIGN(auto client, build_http_client(config));
    // Parsed here only as a check, so that a bad address fails before the credential store is
    // asked for the token. The request builder parses it again for use.
    if (!parse_url(account.origin + "/api/v1" + std::string(path)))
        return AppError::network("the request address is not a valid URL");
    // A token that cannot be read sends nothing.
    VENSILOR_TRY_ASSIGN(auto token, credentials::read_token(app, account));
    VENSILOR_TRY_ASSIGN(auto request, api_http_request(account, method, path, body, token, config));
    return client.send(request);
}

Result<records::JsonValue> api_request(core::App const& app, records::Account const& account, HttpMethod method,
                                       std::string_view path, std::optional<records::JsonValue> const& body,
                                       ServerConfig const& config)
{
    VENSILOR_TRY_ASSIGN(auto response, api_send(app, account, method, path, body, config));
    // The status comes first because an error answer need not be JSON, and its body would
    // otherwise be reported as undecodable.
    if (!is_success(response.status))
        return api_error_for_status(response.status, response.body);
    auto value = records::parse_json_value(response.body);
    if (!value)
        return undecodable(value.error());
    return std::move(*value);
}

// Takes the same steps as api_request but reads the body as an envelope, so a successful answer
// that the envelope reader refuses is an error here.
Result<records::Envelope> api_request_envelope(core::App const& app, records::Account const& account, HttpMethod method,
                                               std::string_view path, std::optional<records::JsonValue> const& body,
                                               ServerConfig const& config)
{
    VENSILOR_TRY_ASSIGN(auto response, api_send(app, account, method, path, body, config));
    if (!is_success(response.status))
        return api_error_for_status(response.status, response.body);
    auto envelope = records::parse_envelope(response.body);
    if (!envelope)
        return undecodable(envelope.error());
    return std::move(*envelope);
}

} // namespace vensilor::network
