/*
 * Opens the workspace's connect page in the browser, then turns the link that comes back into a
 * stored token and a signed-in account. The start puts a state text, a verifier, the origin and
 * the start time into one shared pending slot, and the finish takes them out again. The code and
 * verifier are then exchanged for the token. After that the credential, the saved active account
 * and the account in memory are written in this order, each only if the step before succeeded. A
 * second start replaces the pending sign-in, so the link of the first no longer matches.
 */
#include "app/identity/sign_in.hpp"

#include <cerrno>

#include "app/core/app_state.hpp"
#include "app/core/error_log.hpp"
#include "app/core/events.hpp"
#include "app/core/main_window.hpp"
#include "app/credentials/credentials.hpp"
#include "app/identity/sign_in_link.hpp"
#include "app/network/http_client.hpp"
#include "app/network/url.hpp"
#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "records/json_value.hpp"
#include "records/server_answers.hpp"
#include "store/record_lock.hpp"
#include "store/settings_table.hpp"

namespace vensilor::identity {

using records::AppError;
using records::Result;

namespace {

constexpr char enter_valid_url[] = "Enter a valid workspace URL";
constexpr char use_https[] = "Use the HTTPS address of your workspace";
constexpr char sign_in_again[] = "Sign in again";
constexpr char page_could_not_open[] = "The sign-in page could not open";
constexpr char request_expired[] = "This sign-in request expired. Start again";
constexpr char could_not_save[] = "Your secure credential store could not save the sign-in";

// The service's ids join the account key with ":"; one holding ":" could make two accounts
// share a key, and with it a credential, a queue and folders.
bool is_key_part(std::string const& text) { return !text.empty() && text.find(':') == std::string::npos; }

struct Exchanged {
    std::string token;
    records::Account account;
};

// Trades the code for a token at the origin kept in the pending sign-in; nothing in the link can
// choose the server. A status outside 200 to 299 is returned as an error before the body is read.
Result<Exchanged> exchange(core::PendingSignIn const& pending, std::string const& code, std::string const& device_id,
                           network::ServerConfig const& config)
{
    VENSILOR_TRY_ASSIGN(auto client, network::build_http_client(config));
    auto url = network::parse_url(pending.origin + "/api/v1/auth/desktop/exchange");
    if (!url)
        return AppError::network("the exchange address is not a valid URL");
    // Written by hand: these keys go in this order, which is also ascending byte order.
    records::JsonValue body = records::JsonValue::object();
    body["code"] = code;
    // The connect address carried only the hash of this verifier. The text itself is first sent
    // here, which lets the service match the two.
    body["code_verifier"] = pending.code_verifier;
    body["device_id"] = device_id;
    body["device_name"] = std::string(device_name);
    auto text = records::write_json_value(body);
    if (!text)
        return AppError::network("the exchange body could not be written");

    network::HttpRequest request;
    request.method = network::HttpMethod::Post;
    request.url = std::move(*url);
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = std::move(*text);
    request.body_limit = config.http.api_body_limit;
    VENSILOR_TRY_ASSIGN(auto response, client.send(request));
    if (response.status < 200 || response.status > 299)
        return AppError::api(response.status);
    auto answer = records::parse_exchange(response.body);
    if (!answer)
        return AppError::network("the exchange answer could not be decoded", 0,
                                 std::make_unique<records::ErrorCause>(answer.error().debug_text()));
    // Checked here, before the account is used to find its credential entry or is saved.
    if (!is_key_part(answer->account.tenant_id) || !is_key_part(answer->account.user_uuid))
        return AppError::network("the exchange answer names no usable account");
    Exchanged result{std::move(answer->token), std::move(answer->account)};
    // The account gets the origin the request went to, whatever the answer held, so its key
    // belongs to the server that issued the token.
    result.account.origin = pending.origin;
    return result;
}

Result<void> finish(core::App const& app, std::string_view url, network::ServerConfig const& config)
{
    // The link's shape is checked before the slot is locked, so a malformed link leaves the
    // pending sign-in as it was.
    VENSILOR_TRY_ASSIGN(auto link, check_sign_in_link(url));
    auto& state = core::app_state(app);
    core::PendingSignIn pending;
    {
        // The lock covers only the check and the taking out, not the network exchange below. If
        // the same link arrives twice, the second finds the slot empty.
        auto slot = state.pending_sign_in.lock();
        if (slot.poisoned())
            return AppError::invalid(start_again);
        if (!slot->has_value())
            return AppError::invalid(start_from_app);
        // Whole seconds on the monotonic clock, so setting the system time neither extends nor
        // shortens the request.
        auto const elapsed
            = std::chrono::duration_cast<std::chrono::seconds>(app.clock().monotonic_now() - (*slot)->started);
        // A wrong state returns without emptying the slot: a stray link does not cancel a sign-in
        // whose own link is still to come.
        if (link.state != (*slot)->state || elapsed >= sign_in_lifetime)
            return AppError::invalid(request_expired);
        pending = std::move(**slot);
        // Moving the value out leaves the optional engaged, so it must be reset for the next link
        // to see that nothing is pending. From here on a failure means starting again.
        slot->reset();
    }
    // Fetched before the exchange because the body carries it; if it fails, the code has not been
    // sent.
    VENSILOR_TRY_ASSIGN(auto device_id, ensure_device_id(app));
    VENSILOR_TRY_ASSIGN(auto exchanged, exchange(pending, link.code, device_id, config));

    VENSILOR_TRY_ASSIGN(auto entry, credentials::credential_entry(app, exchanged.account));
    // The token is stored before the account is saved as active, so a refused secret never leaves
    // this sign-in's account active without its token.
    auto const stored = entry.set_secret(exchanged.token);
    if (stored.status == platform::CredentialStatus::Unavailable)
        return AppError::invalid(credentials::store_unavailable);
    if (!stored.ok())
        return AppError::invalid(could_not_save);

    VENSILOR_TRY(store::save_active_account(state.store, exchanged.account));
    {
        // The write lock ends with this block, before the event is sent, so whoever reacts to it
        // can read the new account without waiting for this thread.
        auto signed_in = state.signed_in.write();
        if (signed_in.poisoned())
            return AppError::invalid(sign_in_again);
        *signed_in = exchanged.account;
    }
    (void)core::emit_signal(app, core::changed_event);
    core::show_main_window(app);
    return {};
}

} // namespace

// Anything beyond scheme, host and port is refused, not trimmed: an address ending in "/team"
// fails on its path. The result can therefore be used as a prefix for the paths added later.
Result<std::string> check_workspace_origin(std::string_view text)
{
    auto const url = network::parse_url(text);
    if (!url)
        return AppError::invalid(enter_valid_url);
    if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() || !url->password.empty()
        || url->pathname() != "/" || url->query || url->fragment)
        return AppError::invalid(use_https);
    return url->origin();
}

namespace {

// A missing id becomes an EIO error, so callers never go on with an empty or weak secret.
Result<std::string> random_uuid()
{
    if (auto id = base::new_uuid())
        return std::move(*id);
    return AppError::io_errno(EIO, "read random source");
}

} // namespace

// Each version 4 UUID has 122 random bits, so the pair has 244. It holds only hex digits and
// hyphens and can stand in a query without escaping.
Result<std::string> new_sign_in_secret()
{
    VENSILOR_TRY_ASSIGN(auto first, random_uuid());
    VENSILOR_TRY_ASSIGN(auto second, random_uuid());
    return first + second;
}

// The 32 raw digest bytes are encoded, not their hex text, which would give 86 characters instead
// of 43 and would not match the S256 method.
std::string code_challenge(std::string_view code_verifier)
{
    auto const digest = base::sha256(code_verifier);
    return base::to_base64url(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

Result<void> start_sign_in(core::App const& app, std::string_view address)
{
    VENSILOR_TRY_ASSIGN(auto origin, check_workspace_origin(address));
    VENSILOR_TRY_ASSIGN(auto verifier, new_sign_in_secret());
    VENSILOR_TRY_ASSIGN(auto state_text, new_sign_in_secret());
    // Built before the slot is filled, because the state, verifier and origin are moved into it
    // below.
    std::string const connect
        = origin + "/desktop/connect?state=" + state_text + "&code_challenge=" + code_challenge(verifier);
    auto const started = app.clock().monotonic_now();
    {
        // The slot is filled before the browser opens; otherwise a quick return could find nothing
        // pending. An earlier sign-in still waiting here is overwritten.
        auto slot = core::app_state(app).pending_sign_in.lock();
        if (slot.poisoned())
            return AppError::invalid(sign_in_again);
        *slot = core::PendingSignIn{std::move(state_text), std::move(verifier), std::move(origin), started};
    }
    // On failure the slot keeps its value, which the next start replaces.
    if (!app.opener().open_url(connect))
        return AppError::invalid(page_could_not_open);
    return {};
}

void finish_sign_in(core::App const& app, std::string_view url, network::ServerConfig const& config)
{
    // There is no caller to hand an error to, so a failure goes to the log and, as display text,
    // to the page. Success is announced inside finish.
    auto const outcome = finish(app, url, config);
    if (outcome)
        return;
    core::log_error(app, sign_in_log_label, outcome.error());
    (void)core::emit_message(app, core::sign_in_failed_event, outcome.error().display_text());
}

// Returns the saved id, or makes and saves one on first use. The load has to stay under the lock:
// two callers could otherwise both find none.
Result<std::string> ensure_device_id(core::App const& app)
{
    auto const& store = core::app_state(app).store;
    // Two sign-ins at once must not make two ids.
    store::RecordLock lock{std::string(store::device_id_key)};
    VENSILOR_TRY_ASSIGN(auto stored, store::load_device_id(store));
    if (stored)
        return std::move(*stored);
    VENSILOR_TRY_ASSIGN(auto id, random_uuid());
    // Saved before it is returned, so the service is not sent an id that the next sign-in would
    // not find.
    VENSILOR_TRY(store::save_device_id(store, id));
    return id;
}

} // namespace vensilor::identity
