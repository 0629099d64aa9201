/*
 * Builds the in-memory Workspace from a JSON seed file and finds records in it. load_workspace
 * parses the file, then walks each client's files, folders and jobs through helpers that append to
 * flat vectors and tie records together by UUID text rather than by nesting. A throw in that walk
 * ends in one Failure, so a half-filled Workspace never reaches the caller. The lookups scan those
 * vectors and return pointers into them, good only until the vector grows or is replaced.
 */
#include "devservice/workspace.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "devservice/crypto.hpp"

namespace vensilor::devservice {

using nlohmann::json;

Client* Workspace::client(std::string const& uuid)
{
    // The comparison is on exact text, so pass a UUID in the form crypto::canonical_uuid gives,
    // which is how loading stores it. With duplicates the first one wins.
    auto it = std::find_if(clients.begin(), clients.end(), [&](Client const& c) { return c.uuid == uuid; });
    return it == clients.end() ? nullptr : &*it;
}

Folder* Workspace::folder(std::string const& client_uuid, std::string const& uuid)
{
    // Both fields must match: a folder that belongs to another client comes back as nullptr, the
    // same as one that does not exist.
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](Folder const& f) { return f.uuid == uuid && f.client == client_uuid; });
    return it == folders.end() ? nullptr : &*it;
}

StoredFile* Workspace::file(std::string const& uuid)
{
    auto it = std::find_if(files.begin(), files.end(), [&](StoredFile const& f) { return f.uuid == uuid; });
    return it == files.end() ? nullptr : &*it;
}

Job* Workspace::job(std::string const& client_uuid, std::string const& uuid)
{
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](Job const& j) { return j.uuid == uuid && j.client == client_uuid; });
    return it == jobs.end() ? nullptr : &*it;
}

void Workspace::add_blob_names(BlobNames& names) const
{
    // A blob without a name is left out. Names are added to what the caller already has, so one
    // collection can gather several workspaces.
    auto const add = [&](Blob const& blob) {
        if (!blob.name.empty())
            names.emplace(blob.name, blob.size);
    };
    for (StoredFile const& f : files)
        std::for_each(f.content.begin(), f.content.end(), add);
    // An upload's blobs count whatever its status, so a completed or cancelled session still
    // contributes its names for as long as it is in the map.
    for (auto const& [session, upload] : uploads) {
        for (auto const& [number, part] : upload.parts)
            add(part.blob);
        if (upload.whole)
            add(upload.whole->blob);
    }
}

std::string content_type_for(std::string const& file_name)
{
    static const std::map<std::string, std::string> types{
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    // The last dot decides: "report.v2.PDF" gives "pdf" and so application/pdf. "notes." gives an
    // empty extension, which is not in the table and falls back like a name with no dot.
    auto const dot = file_name.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    std::string ext = file_name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto const it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string now_rfc3339()
{
    const std::time_t now = static_cast<std::time_t>(unix_now());
    std::tm parts{};
    // gmtime_r fills the caller's struct, so concurrent calls share no buffer, and its UTC result
    // is what makes the literal Z true. A four-digit year takes 20 characters plus the terminator,
    // which fits in 32.
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace {

// Stand-in bytes for a seeded file that names only its size.
std::string filler(std::string const& name, std::size_t size)
{
    const std::string line = "Vensilor dev service: demo content of " + name + "\n";
    std::string bytes;
    bytes.reserve(size);
    // Whole lines are appended until the size is reached, then the excess is cut. For "a.txt" a
    // line is 44 bytes, so size 100 grows to 132 and is trimmed to 100; size 0 stays empty.
    while (bytes.size() < size)
        bytes += line;
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> optional_text(json const& object, char const* key)
{
    // A missing key and an explicit null mean the same; any other non-string value throws in get.
    auto const it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<std::string>();
}

std::string checked_uuid(json const& object)
{
    const std::string text = object.at("uuid").get<std::string>();
    auto const canonical = crypto::canonical_uuid(text);
    if (!canonical)
        throw std::invalid_argument("not a UUID: " + text);
    return *canonical;
}

void load_files(Workspace& ws, json const& list, std::string const& client, std::optional<std::string> const& folder)
{
    for (json const& entry : list) {
        StoredFile file;
        file.uuid = checked_uuid(entry);
        file.client = client;
        file.folder = folder;
        file.name = entry.at("name").get<std::string>();
        file.content_type = content_type_for(file.name);
        // Explicit content wins over size, and an empty string counts as content, giving a file of
        // no bytes. Without it the filler is size bytes long, 2048 by default.
        if (auto content = optional_text(entry, "content"))
            file.content = {blob_in_memory(std::move(*content))};
        else
            file.content = {blob_in_memory(filler(file.name, entry.value("size", std::size_t{2048})))};
        file.version = entry.value("version", std::uint32_t{1});
        file.updated_at = optional_text(entry, "updated_at").value_or(now_rfc3339());
        file.locked = optional_text(entry, "locked");
        if (file.locked && *file.locked != "signature" && *file.locked != "approval")
            throw std::invalid_argument("locked must be null, \"signature\" or \"approval\"");
        ws.files.push_back(std::move(file));
    }
}

void load_folders(Workspace& ws, json const& list, std::string const& client, std::optional<std::string> const& parent)
{
    for (json const& entry : list) {
        Folder folder{checked_uuid(entry), client, entry.at("name").get<std::string>(), parent};
        // Copied before the move, since the children need it, and kept outside ws.folders because
        // the recursion grows that vector. Pushing first also puts each parent ahead of its
        // descendants: A holding B, then C, loads as A, B, C.
        const std::string uuid = folder.uuid;
        ws.folders.push_back(std::move(folder));
        load_files(ws, entry.value("files", json::array()), client, uuid);
        load_folders(ws, entry.value("folders", json::array()), client, uuid);
    }
}

void load_jobs(Workspace& ws, json const& list, std::string const& client)
{
    for (json const& entry : list) {
        Job job{checked_uuid(entry), client, entry.at("name").get<std::string>(), optional_text(entry, "due_date"), {}};
        for (json const& request : entry.value("requests", json::array())) {
            DocumentRequest doc{request.at("name").get<std::string>(), {}};
            for (json const& item : request.value("items", json::array()))
                doc.items.push_back(RequestItem{checked_uuid(item), item.at("name").get<std::string>(),
                                                item.value("has_document", false)});
            job.requests.push_back(std::move(doc));
        }
        ws.jobs.push_back(std::move(job));
    }
}

} // namespace

Result<Workspace> load_workspace(std::filesystem::path const& data_file)
{
    std::ifstream in(data_file, std::ios::binary);
    if (!in)
        return Failure{"cannot read the data file " + data_file.string()};
    // With exceptions off, malformed text comes back as a discarded value, which is tested below
    // along with a top level that is not an object.
    const json data = json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.is_object())
        return Failure{data_file.string() + " is not a JSON object"};
    try {
        Workspace ws;
        json const& account = data.at("account");
        ws.account
            = AccountInfo{account.at("user_uuid").get<std::string>(), account.at("tenant_id").get<std::string>(),
                          account.at("name").get<std::string>(), account.at("workspace_name").get<std::string>()};
        for (json const& entry : data.at("clients")) {
            Client client{checked_uuid(entry), entry.at("name").get<std::string>()};
            ws.clients.push_back(client);
            load_files(ws, entry.value("files", json::array()), client.uuid, std::nullopt);
            load_folders(ws, entry.value("folders", json::array()), client.uuid, std::nullopt);
            load_jobs(ws, entry.value("jobs", json::array()), client.uuid);
        }
        return ws;
    } catch (std::exception const& e) {
        return Failure{data_file.string() + ": " + e.what()};
    }
}

} // namespace vensilor::devservice
