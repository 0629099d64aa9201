/*
 * Answers the workspace API's requests to list clients, folders, files and jobs, to create and
 * rename folders, and to give out a file's address or bytes. A handler checks the sign-in first,
 * then takes core.mutex and works on core.ws through plain pointers, which hold only while that
 * lock is held. Helpers that find bad input send the error answer themselves and return an empty
 * result, so the handler just returns. Listings gather pointers to the matching entries and turn
 * only the requested page into JSON. Reading a file's bytes is the one step done after the lock is
 * let go, under a pin.
 */
#include <algorithm>
#include <cstdio>
#include <utility>

#include "devservice/core.hpp"
#include "devservice/crypto.hpp"

namespace vensilor::devservice {

namespace {

// Lower-cases byte by byte, for comparing and sorting only; the stored name keeps its case. The
// lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of UTF-8 text would be as signed char.
std::string folded(std::string const& text)
{
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Stable, so that names differing only in case, such as "Tax" and "tax", keep their stored order.
// Without that, two requests for neighbouring pages could order them differently and repeat or
// skip an entry.
template <typename T>
void sort_by_name(std::vector<const T*>& items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const T* a, const T* b) { return folded(a->name) < folded(b->name); });
}

// One page of a listing: the entries and the number of the next page, or null on the last.
struct Page {
    json data = json::array();
    json next_page;
};

// Pages count from 1, and page 0 would wrap the subtraction. With 45 items and a size of 20, page
// 2 covers indexes 20 to 39 and names page 3 as next, since 40 < 45; page 3 covers 40 to 44 and
// gives null, since 60 is past the end. A page beyond the end gives an empty array and null, not
// an error.
template <typename T, typename ToJson>
Page page_of(std::vector<const T*> const& items, std::uint32_t page, std::size_t size, ToJson to_json)
{
    Page out;
    // Widened before the multiplication, so that where size_t has 64 bits a large page number
    // doesn't overflow 32 bits.
    const std::size_t first = static_cast<std::size_t>(page - 1) * size;
    for (std::size_t i = first; i < items.size() && i < first + size; ++i)
        out.data.push_back(to_json(*items[i]));
    out.next_page = first + size < items.size() ? json(page + 1) : json(nullptr);
    return out;
}

json optional_json(std::optional<std::string> const& value) { return value ? json(*value) : json(nullptr); }

json folder_json(Folder const& f)
{
    return json{{"uuid", f.uuid}, {"name", f.name}, {"parent_uuid", optional_json(f.parent)}};
}

// The client named in the path, or a 404 answered.
Client* path_client(Service::Core& core, Call& call)
{
    // Call with core.mutex held, and keep holding it while the pointer is in use, as it points
    // into core.ws. The client is the first capture of the routes that use this.
    auto const uuid = path_uuid(call.params.at(0));
    Client* client = uuid ? core.ws.client(*uuid) : nullptr;
    if (!client)
        reply_error(call.res, 404, "not_found", "This Client is unavailable");
    return client;
}

// The folder given in a query key: nothing for the empty value (the top level), a 404 for an unknown one.
bool query_folder(Service::Core& core, Call& call, Client const& client, char const* key,
                  std::optional<std::string>& out)
{
    const std::string text = call.req.get_param_value(key);
    if (text.empty())
        return true;
    // The lookup goes through the client, so a folder of another client is answered as unknown. On
    // success `out` takes the canonical form, which can be compared directly with stored ids.
    auto const uuid = path_uuid(text);
    if (!uuid || !core.ws.folder(client.uuid, *uuid)) {
        reply_error(call.res, 404, "not_found", "This folder is unavailable");
        return false;
    }
    out = *uuid;
    return true;
}

void browse_clients(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const page = page_number(call);
    if (!page)
        return;
    const std::string q = folded(call.req.get_param_value("q"));
    // Held to the end of the handler, since `found` points into core.ws.clients until the page has
    // been turned into JSON.
    std::lock_guard lock(core.mutex);
    std::vector<Client const*> found;
    for (Client const& c : core.ws.clients)
        if (folded(c.name).find(q) != std::string::npos)
            found.push_back(&c);
    sort_by_name(found);
    Page p = page_of(found, *page, core.settings.page_size, [](Client const& c) {
        return json{{"uuid", c.uuid}, {"name", c.name}};
    });
    reply_json(call.res, 200, json{{"data", p.data}, {"next_page", p.next_page}});
}

void browse_folders(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const page = page_number(call);
    if (!page)
        return;
    std::lock_guard lock(core.mutex);
    Client* client = path_client(core, call);
    std::optional<std::string> parent;
    // The client test must come first, because query_folder takes the client by reference.
    // Whichever of the two fails has already sent its 404.
    if (!client || !query_folder(core, call, *client, "parent_uuid", parent))
        return;
    std::vector<Folder const*> found;
    for (Folder const& f : core.ws.folders)
        if (f.client == client->uuid && f.parent == parent)
            found.push_back(&f);
    sort_by_name(found);
    Page p = page_of(found, *page, core.settings.page_size, folder_json);
    reply_json(call.res, 200, json{{"data", p.data}, {"next_page", p.next_page}});
}

void browse_files(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const page = page_number(call);
    if (!page)
        return;
    std::lock_guard lock(core.mutex);
    Client* client = path_client(core, call);
    std::optional<std::string> folder;
    if (!client || !query_folder(core, call, *client, "folder_uuid", folder))
        return;
    std::vector<StoredFile const*> found;
    for (StoredFile const& f : core.ws.files)
        if (f.client == client->uuid && f.folder == folder)
            found.push_back(&f);
    sort_by_name(found);
    const std::string origin = core.workspace_origin();
    Page p = page_of(found, *page, core.settings.page_size, [&](StoredFile const& f) {
        return json{{"uuid", f.uuid},
                    {"name", f.name},
                    {"size", size_of(f.content)},
                    {"updated_at", f.updated_at},
                    {"locked", optional_json(f.locked)},
                    {"version", f.version},
                    {"web_url", origin + "/clients/" + f.client + "/files/" + f.uuid}};
    });
    // Here "next_page" lies inside "data", beside "files"; the other listings put it next to
    // "data" at the top level. A reader of the answer depends on this difference.
    reply_json(call.res, 200, json{{"data", {{"files", p.data}, {"next_page", p.next_page}}}});
}

void browse_jobs(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const page = page_number(call);
    if (!page)
        return;
    std::lock_guard lock(core.mutex);
    Client* client = path_client(core, call);
    if (!client)
        return;
    std::vector<Job const*> found;
    for (Job const& j : core.ws.jobs)
        if (j.client == client->uuid)
            found.push_back(&j);
    // Jobs aren't sorted by name: they come in the order core.ws.jobs holds them. Only the jobs
    // are paged; each one carries its full list of requests and their items.
    Page p = page_of(found, *page, core.settings.page_size, [](Job const& j) {
        json requests = json::array();
        for (const DocumentRequest& r : j.requests) {
            json items = json::array();
            for (const RequestItem& i : r.items)
                items.push_back(json{{"uuid", i.uuid}, {"name", i.name}, {"has_document", i.has_document}});
            requests.push_back(json{{"name", r.name}, {"items", items}});
        }
        return json{
            {"uuid", j.uuid}, {"name", j.name}, {"due_date", optional_json(j.due_date)}, {"requests", requests}};
    });
    reply_json(call.res, 200, json{{"data", p.data}, {"next_page", p.next_page}});
}

// The name as stored, or none with a 422 answered.
std::optional<std::string> folder_name(Call& call, json const& body)
{
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
        reply_error(call.res, 422, "invalid_name", "The folder needs a name");
        return std::nullopt;
    }
    std::string name = body["name"];
    // Trims spaces and tabs at both ends: for "  Tax " the first kept index is 2 and the last is
    // 4, so substr(2, 3) gives "Tax". A name of blanks alone has no first index and becomes empty,
    // which the check below refuses.
    auto const first = name.find_first_not_of(" \t");
    auto const last = name.find_last_not_of(" \t");
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    // Read as unsigned char so that bytes of 0x80 and above, as in UTF-8 letters, don't turn
    // negative and count as below 0x20.
    bool const control = std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.find('/') != std::string::npos
        || control) {
        reply_error(call.res, 422, "invalid_name", "Folder names need 1 to 255 characters, without \"/\"");
        return std::nullopt;
    }
    return name;
}

// Names must be unique, ignoring case, among the folders of one client under one parent; the same
// name elsewhere is no conflict. `except` is the id of a folder to leave out, so that a rename
// from "tax" to "Tax" doesn't collide with itself. Call it under the same lock as the change that
// follows, or another request could take the name in between.
bool name_taken(Service::Core& core, std::string const& client, std::optional<std::string> const& parent,
                std::string const& name, std::string const& except)
{
    return std::any_of(core.ws.folders.begin(), core.ws.folders.end(), [&](Folder const& f) {
        return f.client == client && f.parent == parent && f.uuid != except && folded(f.name) == folded(name);
    });
}

void create_folder(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const body = json_body(call);
    if (!body)
        return;
    auto const name = folder_name(call, *body);
    if (!name)
        return;
    std::lock_guard lock(core.mutex);
    Client* client = path_client(core, call);
    if (!client)
        return;
    std::optional<std::string> parent;
    // value() throws on anything but an object; folder_name has already made sure of that. A
    // missing key and an explicit null both mean the top level.
    const json parent_value = body->value("parent_uuid", json(nullptr));
    if (!parent_value.is_null()) {
        // A parent that isn't a string is treated like an unknown one and gives the same 422. The
        // error is a 422 and not a 404 because the parent comes from the body, not from the
        // address.
        auto const uuid = parent_value.is_string() ? path_uuid(parent_value.get<std::string>()) : std::nullopt;
        if (!uuid || !core.ws.folder(client->uuid, *uuid)) {
            reply_error(call.res, 422, "invalid_parent", "The parent folder is unavailable");
            return;
        }
        parent = *uuid;
    }
    if (name_taken(core, client->uuid, parent, *name, "")) {
        reply_error(call.res, 409, "name_taken", "A folder of this name is already here");
        return;
    }
    Folder folder{crypto::new_uuid(), client->uuid, *name, parent};
    // Stores a copy, so `folder` can still be used for the answer.
    core.ws.folders.push_back(folder);
    reply_json(call.res, 201, json{{"data", folder_json(folder)}});
}

void rename_folder(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    auto const body = json_body(call);
    if (!body)
        return;
    auto const name = folder_name(call, *body);
    if (!name)
        return;
    std::lock_guard lock(core.mutex);
    Client* client = path_client(core, call);
    if (!client)
        return;
    auto const uuid = path_uuid(call.params.at(1));
    Folder* folder = uuid ? core.ws.folder(client->uuid, *uuid) : nullptr;
    if (!folder) {
        reply_error(call.res, 404, "not_found", "This folder is unavailable");
        return;
    }
    // Checked against the folder's present siblings, since a rename leaves its parent as it is.
    if (name_taken(core, client->uuid, folder->parent, *name, folder->uuid)) {
        reply_error(call.res, 409, "name_taken", "A folder of this name is already here");
        return;
    }
    folder->name = *name;
    reply_json(call.res, 200, json{{"data", folder_json(*folder)}});
}

void edit_file(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    std::lock_guard lock(core.mutex);
    auto const uuid = path_uuid(call.params.at(0));
    StoredFile* file = uuid ? core.ws.file(*uuid) : nullptr;
    if (!file) {
        reply_error(call.res, 404, "not_found", "This file is unavailable");
        return;
    }
    // `locked` holds a word for what the file belongs to, and the message quotes it. No address is
    // given out for such a file.
    if (file->locked) {
        reply_error(call.res, 409, "file_locked", "This file is part of a " + *file->locked + " and can't be edited");
        return;
    }
    const std::string version = std::to_string(file->version);
    // Both forms carry the current version. At version 3 the storage form signs a path ending in
    // "/versions/3", while the other ends in "?version=3", which file_content compares with the
    // version the file has when the bytes are asked for.
    const std::string address = core.settings.download == DownloadAddress::storage
        ? core.presign("GET", "/files/" + file->uuid + "/versions/" + version)
        : core.workspace_origin() + "/api/v1/files/" + file->uuid + "/content?version=" + version;
    reply_json(call.res, 200,
               json{{"data", {{"name", file->name}, {"version", file->version}, {"download_url", address}}}});
}

// The same-origin form of the download address: asked for with the bearer token.
void file_content(Service::Core& core, Call& call)
{
    if (!is_signed_in(core, call))
        return;
    Content content;
    std::string content_type;
    // Declared outside the locked block so that it lives until the handler returns: the blobs must
    // stay pinned through the whole read.
    BlobPin pinned;
    {
        std::lock_guard lock(core.mutex);
        auto const uuid = path_uuid(call.params.at(0));
        StoredFile* file = uuid ? core.ws.file(*uuid) : nullptr;
        const std::string version = call.req.get_param_value("version");
        // Without a version the current bytes are sent. With one, it must match the current
        // version as text; an address given out before the file changed gets a 404 and not newer
        // bytes.
        if (!file || (!version.empty() && version != std::to_string(file->version))) {
            reply_error(call.res, 404, "not_found", "This file or version is unavailable");
            return;
        }
        content = file->content;
        content_type = file->content_type;
        // Must be taken before the lock goes: a change and a collection right after it could
        // otherwise remove the blobs that `content` names.
        pinned = core.blobs.pin(content);
    }
    // Waits with the lock released and the pin held, so other requests can replace the file while
    // this read is pending.
    if (call.fault && call.fault->action == FaultAction::hold_reading)
        core.hold_until_released();
    // Read into the answer outside the lock, as a storage download is.
    auto bytes = core.blobs.read(content);
    if (!bytes) {
        std::fprintf(stderr, "vensilor-devservice: %s\n", bytes.error().c_str());
        reply_error(call.res, 500, "server_error", "The file's bytes could not be read");
        return;
    }
    call.res.status = 200;
    call.res.set_header("Content-Type", content_type);
    call.res.body = std::move(bytes.value());
}

} // namespace

void add_browse_routes(Service::Core& core)
{
    Service::Core* c = &core;
    // Turns a plain function into a Handler bound to this core. It keeps a pointer, so the core
    // must outlive its routes.
    auto const on = [c](void (*fn)(Service::Core&, Call&)) { return [c, fn](Call& call) { fn(*c, call); }; };
    const HostKind ws = HostKind::workspace;
    core.add("GET", ws, "/api/v1/clients/browse", on(browse_clients));
    core.add("GET", ws, "/api/v1/clients/([^/]+)/folders", on(browse_folders));
    core.add("POST", ws, "/api/v1/clients/([^/]+)/folders", on(create_folder));
    // Each group captures one path segment, in order: the client is params.at(0) and the folder
    // params.at(1), as rename_folder reads them.
    core.add("PATCH", ws, "/api/v1/clients/([^/]+)/folders/([^/]+)", on(rename_folder));
    core.add("GET", ws, "/api/v1/clients/([^/]+)/files", on(browse_files));
    core.add("GET", ws, "/api/v1/clients/([^/]+)/jobs", on(browse_jobs));
    core.add("GET", ws, "/api/v1/files/([^/]+)/edit", on(edit_file));
    core.add("GET", ws, "/api/v1/files/([^/]+)/content", on(file_content));
}

} // namespace vensilor::devservice
