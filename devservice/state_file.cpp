#include "devservice/state_file.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "devservice/crypto.hpp"
#include "devservice/keys.hpp"

namespace nlohmann {

template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value)
    {
        if (value)
            j = *value;
        else
            j = nullptr;
    }
    static void from_json(const json& j, std::optional<T>& value)
    {
        if (j.is_null())
            value.reset();
        else
            value = j.get<T>();
    }
};

} // namespace nlohmann

namespace vensilor::devservice {

using nlohmann::json;

namespace {

constexpr int state_format = 1;

// Bytes go as Base64: a file's content need not be UTF-8, and JSON text must be.
json bytes_json(const std::string& bytes) { return crypto::base64(bytes); }

std::string bytes_from(const json& j)
{
    auto bytes = crypto::from_base64(j.get<std::string>());
    if (!bytes)
        throw std::invalid_argument("bytes that are not Base64");
    return *bytes;
}

} // namespace

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Client, uuid, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Folder, uuid, client, name, parent)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RequestItem, uuid, name, has_document)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DocumentRequest, name, items)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Job, uuid, client, name, due_date, requests)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AccountInfo, user_uuid, tenant_id, name, workspace_name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SignInCode, challenge, state, expires_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DeviceToken, device_id, device_name)
NLOHMANN_JSON_SERIALIZE_ENUM(UploadKind, {{UploadKind::new_file, "new_file"}, {UploadKind::new_version, "new_version"}})

void to_json(json& j, const StoredFile& f)
{
    j = json{{"uuid", f.uuid},
             {"client", f.client},
             {"folder", f.folder},
             {"name", f.name},
             {"content_type", f.content_type},
             {"bytes", bytes_json(*f.bytes)},
             {"version", f.version},
             {"updated_at", f.updated_at},
             {"locked", f.locked}};
}

void from_json(const json& j, StoredFile& f)
{
    j.at("uuid").get_to(f.uuid);
    j.at("client").get_to(f.client);
    j.at("folder").get_to(f.folder);
    j.at("name").get_to(f.name);
    j.at("content_type").get_to(f.content_type);
    f.bytes = shared_bytes(bytes_from(j.at("bytes")));
    j.at("version").get_to(f.version);
    j.at("updated_at").get_to(f.updated_at);
    j.at("locked").get_to(f.locked);
}

void to_json(json& j, const ReceivedPart& p) { j = json{{"etag", p.etag}, {"bytes", bytes_json(*p.bytes)}}; }

void from_json(const json& j, ReceivedPart& p)
{
    j.at("etag").get_to(p.etag);
    p.bytes = shared_bytes(bytes_from(j.at("bytes")));
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Upload, session, client, operation_uuid, kind, request, file_name, content_type,
                                   file_size, checksum, part_checksums, destination, folder, job, request_item,
                                   target_file, base_version, status, parts, whole, result_file, result_version,
                                   outcome)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Workspace, account, clients, folders, files, jobs, codes, tokens, uploads,
                                   operations)

Result<std::optional<SavedState>> read_state(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec)
            return std::optional<SavedState>();
        return Failure{"cannot read the state file " + file.string()};
    }
    const json data = json::parse(in, nullptr, false);
    const std::string start_afresh = "; remove it to start from the demo data again";
    if (data.is_discarded() || !data.is_object())
        return Failure{file.string() + " is not a JSON object" + start_afresh};
    try {
        if (data.at("format").get<int>() != state_format)
            return Failure{file.string() + " was written by another version of the service" + start_afresh};
        SavedState state;
        data.at("workspace").get_to(state.workspace);
        state.presign_secret = bytes_from(data.at("presign_secret"));
        return std::optional<SavedState>(std::move(state));
    } catch (const std::exception& e) {
        return Failure{file.string() + ": " + e.what() + start_afresh};
    }
}

Status write_state(const std::filesystem::path& file, const SavedState& state)
{
    const json data{
        {"format", state_format}, {"workspace", state.workspace}, {"presign_secret", bytes_json(state.presign_secret)}};
    return write_file(file, data.dump(), FileSecrecy::owner_only);
}

} // namespace vensilor::devservice
