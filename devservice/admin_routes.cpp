/*
 * Lets a holder of the admin token steer the dev service over HTTP: script faults, read or clear
 * the request log, publish or withdraw a release, issue tokens, reset the state and ask for the
 * status. Each admin handler is wrapped in the same bearer check, so it runs only once the token
 * has matched. Uploaded fault scripts and release parameters are checked in full before the core
 * is changed. The request log is used under log_mutex, while withdrawing a release takes the
 * core's other mutex. The placeholder web pages are registered without the token check.
 */
#include <algorithm>
#include <sstream>

#include "devservice/core.hpp"
#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

// On false the 401 has already been written to the response, so the caller must stop there and add
// no reply of its own.
bool is_admin(Service::Core& core, Call& call)
{
    const std::string header = call.req.get_header_value("Authorization");
    // "Bearer " is 7 characters long, so substr(7) is the bare token. The scheme must match in
    // case and spacing.
    if (header.starts_with("Bearer ") && crypto::equal_in_constant_time(header.substr(7), core.admin_token))
        return true;
    reply_error(call.res, 401, "unauthenticated", "The admin route takes the token in the output folder's admin-token");
    return false;
}

json record_json(const RecordedRequest& r)
{
    // Headers go out as [name, value] pairs, not as an object, so a name sent twice keeps both
    // values and their order.
    json headers = json::array();
    for (const auto& [name, value] : r.headers)
        headers.push_back(json::array({name, value}));
    return json{{"sequence", r.sequence}, {"connection", r.connection},
                {"method", r.method},     {"target", r.target},
                {"version", r.version},   {"host", r.host},
                {"headers", headers},     {"body_size", r.body_size},
                {"body", r.body},         {"status", r.status},
                {"fault", r.fault}};
}

// Empty parts are dropped: "a,,b," gives "a" and "b", and an empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

void add_faults(Service::Core& core, Call& call)
{
    // The false turns off exceptions, so malformed JSON comes back as a discarded value, tested
    // next.
    const json body = json::parse(call.req.body, nullptr, false);
    if (body.is_discarded() || !(body.is_object() || body.is_array())) {
        reply_error(call.res, 400, "invalid_json", "Send one fault script or a list of them");
        return;
    }
    // Scripts are gathered first and added only when all of them have parsed. If the third of
    // three is bad, the first two are not left active.
    std::vector<FaultScript> scripts;
    // A single object is wrapped in a list, so both accepted forms take the same path.
    for (const json& item : body.is_array() ? body : json::array({body})) {
        auto fault = fault_from_json(item);
        if (!fault) {
            reply_error(call.res, 422, "invalid_fault", fault.error());
            return;
        }
        scripts.push_back(fault.value());
    }
    json ids = json::array();
    for (FaultScript& f : scripts)
        ids.push_back(core.faults.add(std::move(f)));
    reply_json(call.res, 201, json{{"ids", ids}});
}

void add_release(Service::Core& core, Call& call)
{
    Release release;
    release.version = call.req.get_param_value("version");
    // The unsigned char matters because std::isalnum is undefined for negative values. An empty
    // version also passes all_of, hence the separate test for it below.
    const bool plain = std::all_of(release.version.begin(), release.version.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '+'; });
    if (release.version.empty() || !plain) {
        reply_error(call.res, 422, "invalid_release",
                    "Give the release's version in ?version=, as in 0.2.0 or 0.2.0-beta.1");
        return;
    }
    const std::string signature = call.req.get_param_value("signature");
    // Leaving the parameter out, or giving "prehashed", keeps the signature kind a new Release
    // starts with.
    if (signature == "legacy")
        release.signature = SignatureKind::legacy;
    else if (!signature.empty() && signature != "prehashed") {
        reply_error(call.res, 422, "invalid_release", "signature is \"prehashed\" or \"legacy\"");
        return;
    }
    // Testing for presence keeps an absent parameter apart from an empty one: without "platforms"
    // the Release keeps its initial list, while "platforms=" sets an empty list.
    if (call.req.has_param("platforms"))
        release.platforms = split(call.req.get_param_value("platforms"), ',');
    if (call.req.has_param("notes"))
        release.notes = call.req.get_param_value("notes");
    release.package = call.req.body;
    core.publish(std::move(release));
    call.res.status = 201;
}

} // namespace

void add_admin_routes(Service::Core& core)
{
    // The handlers run after this function has returned, so they hold a pointer to the core, which
    // must outlive them.
    Service::Core* c = &core;
    const auto admin = [c](std::function<void(Service::Core&, Call&)> fn) {
        return [c, fn = std::move(fn)](Call& call) {
            if (is_admin(*c, call))
                fn(*c, call);
        };
    };
    const HostKind ws = HostKind::workspace;
    core.add("GET", ws, "/admin/faults",
             admin([](Service::Core& s, Call& call) { reply_json(call.res, 200, s.faults.list()); }));
    core.add("POST", ws, "/admin/faults", admin(add_faults));
    core.add("DELETE", ws, "/admin/faults", admin([](Service::Core& s, Call& call) {
                 s.faults.clear();
                 call.res.status = 204;
             }));
    core.add("GET", ws, "/admin/requests", admin([](Service::Core& s, Call& call) {
                 json out = json::array();
                 // Held until the whole log has been turned into JSON, so that a DELETE on another
                 // connection cannot clear the entries while they are being walked.
                 std::lock_guard lock(s.log_mutex);
                 for (const RecordedRequest& r : s.log)
                     out.push_back(record_json(r));
                 reply_json(call.res, 200, out);
             }));
    core.add("DELETE", ws, "/admin/requests", admin([](Service::Core& s, Call& call) {
                 std::lock_guard lock(s.log_mutex);
                 s.log.clear();
                 call.res.status = 204;
             }));
    core.add("POST", ws, "/admin/releases", admin(add_release));
    core.add("DELETE", ws, "/admin/releases", admin([](Service::Core& s, Call& call) {
                 std::lock_guard lock(s.mutex);
                 s.release.reset();
                 call.res.status = 204;
             }));
    core.add("POST", ws, "/admin/tokens", admin([](Service::Core& s, Call& call) {
                 reply_json(call.res, 201, json{{"token", s.issue_token(call.req.get_param_value("device_id"))}});
             }));
    core.add("POST", ws, "/admin/reset", admin([](Service::Core& s, Call& call) {
                 s.reset();
                 call.res.status = 204;
             }));
    core.add("GET", ws, "/admin/status", admin([](Service::Core& s, Call& call) {
                 reply_json(call.res, 200,
                            json{{"workspace_origin", s.workspace_origin()},
                                 {"manifest_url", s.workspace_origin() + "/desktop/stable/latest.json"},
                                 {"connections", s.connections.load()}});
             }));
}

// These pages are opened by a browser, which has no admin token to send, so they bypass the admin
// wrapper.
void add_web_pages(Service::Core& core)
{
    // Stand-ins for the web application's pages that the program opens in the browser.
    const auto page = [](Call& call) {
        call.res.status = 200;
        call.res.set_content("<!doctype html><title>Vensilor (dev service)</title><p>This page stands in for the "
                             "web application.</p>\n",
                             "text/html; charset=utf-8");
    };
    core.add("GET", HostKind::workspace, "/", page);
    core.add("GET", HostKind::workspace, "/2fa/setup", page);
    core.add("GET", HostKind::workspace, "/clients/.*", page);
}

} // namespace vensilor::devservice
