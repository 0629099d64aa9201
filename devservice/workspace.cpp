#include "devservice/workspace.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "devservice/crypto.hpp"

namespace vensilor::devservice {

using nlohmann::json;

Bytes shared_bytes(std::string bytes) { return std::make_shared<std::string const>(std::move(bytes)); }

Client* Workspace::client(const std::string& uuid)
{
    auto it = std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return c.uuid == uuid; });
    return it == clients.end() ? nullptr : &*it;
}

Folder* Workspace::folder(const std::string& client_uuid, const std::string& uuid)
{
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](const Folder& f) { return f.uuid == uuid && f.client == client_uuid; });
    return it == folders.end() ? nullptr : &*it;
}

StoredFile* Workspace::file(const std::string& uuid)
{
    auto it = std::find_if(files.begin(), files.end(), [&](const StoredFile& f) { return f.uuid == uuid; });
    return it == files.end() ? nullptr : &*it;
}

Job* Workspace::job(const std::string& client_uuid, const std::string& uuid)
{
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const Job& j) { return j.uuid == uuid && j.client == client_uuid; });
    return it == jobs.end() ? nullptr : &*it;
}

std::string content_type_for(const std::string& file_name)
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
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    std::string ext = file_name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto it = types.find(ext);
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
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace {

// Stand-in bytes for a seeded file that names only its size.
std::string filler(const std::string& name, std::size_t size)
{
    const std::string line = "Vensilor dev service: demo content of " + name + "\n";
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes += line;
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> optional_text(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<std::string>();
}

std::string checked_uuid(const json& object)
{
    const std::string text = object.at("uuid").get<std::string>();
    const auto canonical = crypto::canonical_uuid(text);
    if (!canonical)
        throw std::invalid_argument("not a UUID: " + text);
    return *canonical;
}

void load_files(Workspace& ws, const json& list, const std::string& client, const std::optional<std::string>& folder)
{
    for (const json& entry : list) {
        StoredFile file;
        file.uuid = checked_uuid(entry);
        file.client = client;
        file.folder = folder;
        file.name = entry.at("name").get<std::string>();
        file.content_type = content_type_for(file.name);
        if (auto content = optional_text(entry, "content"))
            file.bytes = shared_bytes(std::move(*content));
        else
            file.bytes = shared_bytes(filler(file.name, entry.value("size", std::size_t{2048})));
        file.version = entry.value("version", std::uint32_t{1});
        file.updated_at = optional_text(entry, "updated_at").value_or(now_rfc3339());
        file.locked = optional_text(entry, "locked");
        if (file.locked && *file.locked != "signature" && *file.locked != "approval")
            throw std::invalid_argument("locked must be null, \"signature\" or \"approval\"");
        ws.files.push_back(std::move(file));
    }
}

void load_folders(Workspace& ws, const json& list, const std::string& client, const std::optional<std::string>& parent)
{
    for (const json& entry : list) {
        Folder folder{checked_uuid(entry), client, entry.at("name").get<std::string>(), parent};
        const std::string uuid = folder.uuid;
        ws.folders.push_back(std::move(folder));
        load_files(ws, entry.value("files", json::array()), client, uuid);
        load_folders(ws, entry.value("folders", json::array()), client, uuid);
    }
}

void load_jobs(Workspace& ws, const json& list, const std::string& client)
{
    for (const json& entry : list) {
        Job job{checked_uuid(entry), client, entry.at("name").get<std::string>(), optional_text(entry, "due_date"), {}};
        for (const json& request : entry.value("requests", json::array())) {
            DocumentRequest doc{request.at("name").get<std::string>(), {}};
            for (const json& item : request.value("items", json::array()))
                doc.items.push_back(RequestItem{checked_uuid(item), item.at("name").get<std::string>(),
                                                item.value("has_document", false)});
            job.requests.push_back(std::move(doc));
        }
        ws.jobs.push_back(std::move(job));
    }
}

} // namespace

Result<Workspace> load_workspace(const std::filesystem::path& data_file)
{
    std::ifstream in(data_file, std::ios::binary);
    if (!in)
        return Failure{"cannot read the data file " + data_file.string()};
    const json data = json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.is_object())
        return Failure{data_file.string() + " is not a JSON object"};
    try {
        Workspace ws;
        const json& account = data.at("account");
        ws.account
            = AccountInfo{account.at("user_uuid").get<std::string>(), account.at("tenant_id").get<std::string>(),
                          account.at("name").get<std::string>(), account.at("workspace_name").get<std::string>()};
        for (const json& entry : data.at("clients")) {
            Client client{checked_uuid(entry), entry.at("name").get<std::string>()};
            ws.clients.push_back(client);
            load_files(ws, entry.value("files", json::array()), client.uuid, std::nullopt);
            load_folders(ws, entry.value("folders", json::array()), client.uuid, std::nullopt);
            load_jobs(ws, entry.value("jobs", json::array()), client.uuid);
        }
        return ws;
    } catch (const std::exception& e) {
        return Failure{data_file.string() + ": " + e.what()};
    }
}

} // namespace vensilor::devservice
