/*
 * Answers a desktop update check with a manifest of the release on offer, and serves the package
 * that the manifest names. Both handlers build the path with one function, so the path advertised
 * is the path accepted. Each takes the release under the service's lock.
 */
#include "devservice/core.hpp"
#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

std::string package_path(Release const& release)
{
    return "/desktop/stable/packages/" + release.version + "/" + release.file_name;
}

void manifest(Service::Core& core, Call& call)
{
    std::lock_guard lock(core.mutex);
    if (!core.release) {
        call.res.status = 204; // no update on offer
        return;
    }
    Release const& release = *core.release;
    const json entry{{"url", core.workspace_origin() + package_path(release)},
                     {"signature", crypto::base64(core.release_signature)}};
    json platforms = json::object();
    for (std::string const& key : release.platforms)
        platforms[key] = entry;
    reply_json(call.res, 200,
               json{{"version", release.version},
                    {"notes", release.notes},
                    {"pub_date", release.pub_date},
                    {"platforms", platforms}});
}

void package(Service::Core& core, Call& call)
{
    std::shared_ptr<Release const> release;
    {
        // The shared pointer is copied under the lock, so this release stays alive while its
        // package goes into the answer, even if another takes its place meanwhile.
        std::lock_guard lock(core.mutex);
        release = core.release;
    }
    // The route matches any version and file name; only the exact path of the current release
    // passes, so an older one gets 404.
    if (!release || raw_path(call.req) != package_path(*release)) {
        call.res.status = 404;
        call.res.set_content("No such package\n", "text/plain");
        return;
    }
    call.res.status = 200;
    call.res.set_content(release->package, "application/octet-stream");
}

} // namespace

void add_update_routes(Service::Core& core)
{
    Service::Core* c = &core;
    core.add("GET", HostKind::workspace, "/desktop/stable/latest.json", [c](Call& call) { manifest(*c, call); });
    core.add("GET", HostKind::workspace, "/desktop/stable/packages/[^/]+/[^/]+",
             [c](Call& call) { package(*c, call); });
}

} // namespace vensilor::devservice
