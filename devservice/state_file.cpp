#include "devservice/state_file.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "devservice/crypto.hpp"
#include "devservice/keys.hpp"

namespace nlohmann {

template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, std::optional<T> const& value)
    {
        if (value)
            j = *value;
        else
            j = nullptr;
    }
    static void from_json(json const& j, std::optional<T>& value)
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

// 1 held the bytes of every file and part, as Base64, in the document itself.
constexpr int inline_bytes_format = 1;
constexpr int state_format = 2;

// The secret goes as Base64: it need not be UTF-8, and JSON text must be.
json bytes_json(std::string const& bytes) { return crypto::base64(bytes); }

std::string bytes_from(json const& j)
{
    auto bytes = crypto::from_base64(j.get<std::string>());
    if (!bytes)
        throw std::invalid_argument("bytes that are not Base64");
    return *bytes;
}

// The earlier format's bytes of a file or part, kept as a blob and taken out of the document.
json blob_of_inline_bytes(json& holder, BlobStore& blobs)
{
    auto kept = blobs.keep(bytes_from(holder.at("bytes")));
    if (!kept)
        throw std::runtime_error(kept.error());
    holder.erase("bytes");
    return json{{"sha256", kept->name}, {"size", kept->size}};
}

void migrate_inline_bytes(json& workspace, BlobStore& blobs)
{
    for (json& file : workspace.at("files"))
        file["content"] = json::array({blob_of_inline_bytes(file, blobs)});
    for (auto& [session, upload] : workspace.at("uploads").items()) {
        // A map by part number is a list of [number, part] pairs in JSON.
        for (json& numbered : upload.at("parts"))
            numbered.at(1)["blob"] = blob_of_inline_bytes(numbered.at(1), blobs);
        if (!upload.at("whole").is_null())
            upload["whole"]["blob"] = blob_of_inline_bytes(upload["whole"], blobs);
    }
}

} // namespace

void to_json(json& j, Blob const& blob)
{
    if (blob.name.empty())
        throw std::logic_error("a blob held only in memory cannot go into the state file");
    j = json{{"sha256", blob.name}, {"size", blob.size}};
}

void from_json(json const& j, Blob& blob)
{
    j.at("sha256").get_to(blob.name);
    j.at("size").get_to(blob.size);
    if (blob.name.size() != 64 || blob.name.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::invalid_argument("a blob name that is not a SHA-256: " + blob.name);
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Client, uuid, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Folder, uuid, client, name, parent)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RequestItem, uuid, name, has_document)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DocumentRequest, name, items)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Job, uuid, client, name, due_date, requests)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AccountInfo, user_uuid, tenant_id, name, workspace_name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SignInCode, challenge, state, expires_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DeviceToken, device_id, device_name)
NLOHMANN_JSON_SERIALIZE_ENUM(UploadKind, {{UploadKind::new_file, "new_file"}, {UploadKind::new_version, "new_version"}})
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(StoredFile, uuid, client, folder, name, content_type, content, version, updated_at,
                                   locked)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ReceivedPart, etag, blob)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Upload, session, client, operation_uuid, kind, request, file_name, content_type,
                                   file_size, checksum, part_checksums, destination, folder, job, request_item,
                                   target_file, base_version, status, parts, whole, result_file, result_version,
                                   outcome)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Workspace, account, clients, folders, files, jobs, codes, tokens, uploads,
                                   operations)

Result<std::optional<SavedState>> read_state(std::filesystem::path const& file, BlobStore& blobs)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec)
            return std::optional<SavedState>();
        return Failure{"cannot read the state file " + file.string()};
    }
    json data = json::parse(in, nullptr, false);
    const std::string start_afresh
        = "; scripts/run --fresh (or removing the file) starts from the demo data again, without what it holds";
    if (data.is_discarded() || !data.is_object())
        return Failure{file.string() + " is not a JSON object" + start_afresh};
    try {
        SavedState state;
        int const format = data.at("format").get<int>();
        if (format == inline_bytes_format) {
            migrate_inline_bytes(data.at("workspace"), blobs);
            state.migrated = true;
        } else if (format != state_format) {
            return Failure{file.string() + " was written by another version of the service" + start_afresh};
        }
        data.at("workspace").get_to(state.workspace);
        state.presign_secret = bytes_from(data.at("presign_secret"));
        return std::optional<SavedState>(std::move(state));
    } catch (std::exception const& e) {
        return Failure{file.string() + ": " + e.what() + start_afresh};
    }
}

bool is_first_format(std::filesystem::path const& file)
{
    // The writer's own form: an object whose keys are sorted, so "format" comes first.
    std::ifstream in(file, std::ios::binary);
    std::string start(32, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    std::string first = R"({"format":)";
    first += std::to_string(inline_bytes_format);
    first += ",";
    return start.starts_with(first);
}

Status write_state(std::filesystem::path const& file, SavedState const& state)
{
    const json data{
        {"format", state_format}, {"workspace", state.workspace}, {"presign_secret", bytes_json(state.presign_secret)}};
    return write_file(file, data.dump(), FileSecrecy::owner_only);
}

} // namespace vensilor::devservice
