#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devservice/blob_store.hpp"
#include "devservice/result.hpp"

// The web service's data, in memory: one account, its Clients with folders, files and Jobs, and
// the state of sign-ins and uploads. Seeded from a JSON file; kept between runs only with a state
// file.
namespace vensilor::devservice {

struct Client {
    std::string uuid;
    std::string name;

    bool operator==(Client const&) const = default;
};

struct Folder {
    std::string uuid;
    std::string client;
    std::string name;
    std::optional<std::string> parent;

    bool operator==(Folder const&) const = default;
};

struct StoredFile {
    std::string uuid;
    std::string client;
    std::optional<std::string> folder;
    std::string name;
    std::string content_type;
    // Whatever reads it under the state's lock (a download, a listing, a copy of the state) takes
    // the blobs' names or references, never the bytes themselves.
    Content content;
    std::uint32_t version = 1;
    std::string updated_at;            // RFC 3339
    std::optional<std::string> locked; // "signature" or "approval"

    bool operator==(StoredFile const&) const = default;
};

struct RequestItem {
    std::string uuid;
    std::string name;
    bool has_document = false;

    bool operator==(RequestItem const&) const = default;
};

struct DocumentRequest {
    std::string name;
    std::vector<RequestItem> items;

    bool operator==(DocumentRequest const&) const = default;
};

struct Job {
    std::string uuid;
    std::string client;
    std::string name;
    std::optional<std::string> due_date;
    std::vector<DocumentRequest> requests;

    bool operator==(Job const&) const = default;
};

struct AccountInfo {
    std::string user_uuid;
    std::string tenant_id;
    std::string name;
    std::string workspace_name;

    bool operator==(AccountInfo const&) const = default;
};

struct SignInCode {
    std::string challenge;
    std::string state;
    std::int64_t expires_at = 0;

    bool operator==(SignInCode const&) const = default;
};

struct DeviceToken {
    std::string device_id;
    std::string device_name;

    bool operator==(DeviceToken const&) const = default;
};

enum class UploadKind { new_file, new_version };

struct ReceivedPart {
    std::string etag;
    Blob blob;

    bool operator==(ReceivedPart const&) const = default;
};

struct Upload {
    std::string session;
    std::string client;
    std::string operation_uuid;
    UploadKind kind = UploadKind::new_file;
    nlohmann::json request; // the create body, to tell a resume from a reuse of the operation
    std::string file_name;
    std::string content_type;
    std::uint64_t file_size = 0;
    std::string checksum;
    std::vector<std::string> part_checksums;
    // new file
    std::string destination;
    std::optional<std::string> folder;
    std::optional<std::string> job;
    std::optional<std::string> request_item;
    // new version
    std::string target_file;
    std::uint32_t base_version = 0;

    std::string status = "pending"; // "pending", "completed", "cancelled"
    std::map<unsigned, ReceivedPart> parts;
    std::optional<ReceivedPart> whole;
    std::optional<std::string> result_file;
    std::uint32_t result_version = 1;
    std::optional<nlohmann::json> outcome;

    bool operator==(Upload const&) const = default;
};

struct Workspace {
    AccountInfo account;
    std::vector<Client> clients;
    std::vector<Folder> folders;
    std::vector<StoredFile> files;
    std::vector<Job> jobs;

    std::map<std::string, SignInCode> codes;
    std::map<std::string, DeviceToken> tokens;
    std::map<std::string, Upload> uploads;         // by session
    std::map<std::string, std::string> operations; // operation_uuid -> session

    Client* client(std::string const& uuid);
    Folder* folder(std::string const& client, std::string const& uuid);
    StoredFile* file(std::string const& uuid);
    Job* job(std::string const& client, std::string const& uuid);
    // Every blob that files and uploads refer to, by name, with its size.
    void add_blob_names(BlobNames& names) const;
};

Result<Workspace> load_workspace(std::filesystem::path const& data_file);

std::string content_type_for(std::string const& file_name);
std::string now_rfc3339();
std::int64_t unix_now();

} // namespace vensilor::devservice
