/*
 * Gives the workspace's records their JSON form, so that converting a Workspace converts its
 * listed fields and what they hold. The library's macros write one object per record, keyed by the
 * field names, and lean on two conversions written by hand: an optional becomes its value or null,
 * a blob its name and size. Reading is strict: a record with a listed key missing throws.
 */
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "devservice/blob_store.hpp"
#include "devservice/workspace.hpp"

// The workspace as the state document and its journal write it.
namespace nlohmann {

// Stands in the library's namespace because std::optional belongs to std, where the library would
// not find a conversion declared beside the records.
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

// A blob goes by its name and size; one held only in memory cannot go at all (a logic error).
void to_json(nlohmann::json& j, Blob const& blob);
void from_json(nlohmann::json const& j, Blob& blob);

// Keys are read with `at`, so a field added to a list makes documents written without it fail to
// load. An UploadKind string that matches neither name is read as the first pair, new_file.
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

} // namespace vensilor::devservice
