#include <algorithm>

#include "devservice/core.hpp"
#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

constexpr std::int64_t code_lifetime_seconds = 600;

bool is_base64url(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

std::string form_escape(const std::string& text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string html_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A browser asks for a page. Sent on by a bare redirect to a link that it hands to another
// program, it would keep a blank tab; the page opens the link and says what is left to do.
bool wants_page(const Call& call)
{
    return call.req.get_header_value("Accept").find("text/html") != std::string::npos;
}

// Stands in for the web sign-in: the user is taken as signed in, and the browser is sent on to
// the program's deep link with a one-time code.
void connect_page(Service::Core& core, Call& call)
{
    const std::string state = call.req.get_param_value("state");
    const std::string challenge = call.req.get_param_value("code_challenge");
    if (state.empty() || state.size() > 512 || challenge.size() != 43 || !is_base64url(challenge)) {
        call.res.status = 400;
        call.res.set_content("<!doctype html><title>Sign-in failed</title><p>This sign-in link is incomplete. "
                             "Start sign-in again from the desktop app.</p>\n",
                             "text/html; charset=utf-8");
        return;
    }
    const std::string code = crypto::random_token();
    {
        std::lock_guard lock(core.mutex);
        core.ws.codes[code] = SignInCode{challenge, state, unix_now() + code_lifetime_seconds};
    }
    const std::string link = "vensilor-desktop://login/exchange?code=" + code + "&state=" + form_escape(state);
    const std::string opened = html_escape(link);
    call.res.set_header("Cache-Control", "no-store");
    if (wants_page(call)) {
        call.res.status = 200;
        call.res.set_header("Refresh", "0; url=" + link);
    } else {
        call.res.status = 302;
        call.res.set_header("Location", link);
    }
    // A browser may ask before it opens the link, or open it only on a click (Chromium, at the
    // sign-ins after the first of a session): the words hold either way, and the link is the
    // button that is left to press.
    call.res.set_content(
        "<!doctype html><meta charset=\"utf-8\"><title>Signed in</title>"
        "<style>body{font:16px/1.5 sans-serif;max-width:34em;margin:3em auto;padding:0 1em}"
        ".open{display:inline-block;margin:.5em 0;padding:.6em 1.5em;border-radius:6px;background:#1f5fbf;"
        "color:#fff;font-weight:bold;text-decoration:none}</style><p>Signed in to "
            + html_escape(core.ws.account.workspace_name) + ".</p><p><a class=\"open\" href=\"" + opened
            + "\">Open Vensilor</a></p><p>If your browser asks whether to open the link with Vensilor, allow it. "
              "If nothing happens, click Open Vensilor. Once Vensilor shows your workspace, you can close this "
              "tab.</p>\n",
        "text/html; charset=utf-8");
}

void exchange(Service::Core& core, Call& call)
{
    const auto body = json_body(call);
    if (!body)
        return;
    for (const char* key : {"code", "code_verifier", "device_id", "device_name"}) {
        if (!body->is_object() || !body->contains(key) || !(*body)[key].is_string()) {
            reply_error(call.res, 422, "invalid_request", std::string("The body needs the text ") + key);
            return;
        }
    }
    const std::string code = (*body)["code"];
    const std::string verifier = (*body)["code_verifier"];
    std::lock_guard lock(core.mutex);
    const auto found = core.ws.codes.find(code);
    if (found == core.ws.codes.end()) {
        reply_error(call.res, 400, "invalid_grant", "This sign-in code is unknown or was used already");
        return;
    }
    // A code is good for one attempt, whatever its outcome.
    const SignInCode issued = found->second;
    core.ws.codes.erase(found);
    if (unix_now() > issued.expires_at) {
        reply_error(call.res, 400, "invalid_grant", "This sign-in code expired");
        return;
    }
    if (!crypto::equal_in_constant_time(crypto::base64url(crypto::sha256(verifier)), issued.challenge)) {
        reply_error(call.res, 400, "invalid_grant", "The code verifier does not match the challenge");
        return;
    }
    const std::string token = crypto::random_token();
    core.ws.tokens[token] = DeviceToken{(*body)["device_id"], (*body)["device_name"]};
    const AccountInfo& a = core.ws.account;
    reply_json(call.res, 200,
               json{{"token", token},
                    {"account",
                     {{"origin", core.workspace_origin()},
                      {"user_uuid", a.user_uuid},
                      {"tenant_id", a.tenant_id},
                      {"name", a.name},
                      {"workspace_name", a.workspace_name}}}});
}

void logout(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    const std::string token = call.req.get_header_value("Authorization").substr(7);
    std::lock_guard lock(core.mutex);
    core.ws.tokens.erase(token);
    call.res.status = 204;
}

} // namespace

void add_sign_in_routes(Service::Core& core)
{
    Service::Core* c = &core;
    core.add("GET", HostKind::workspace, "/desktop/connect", [c](Call& call) { connect_page(*c, call); });
    core.add("POST", HostKind::workspace, "/api/v1/auth/desktop/exchange", [c](Call& call) { exchange(*c, call); });
    core.add("POST", HostKind::workspace, "/api/v1/auth/logout", [c](Call& call) { logout(*c, call); });
}

} // namespace vensilor::devservice
