#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devservice/faults.hpp"
#include "devservice/minisign.hpp"
#include "devservice/result.hpp"

// A local stand-in of the web service and its object storage, over HTTPS on 127.0.0.1. One
// listener serves every host name, told apart by the Host header: the workspace host
// (the API under /api/v1, the connect page, the update manifest and packages, the admin
// route) and the storage hosts under .storage.localhost (presigned addresses).
namespace vensilor::devservice {

inline constexpr int default_port = 8443;
inline constexpr std::uint64_t part_size = 5'242'880;

// The platform keys of the update manifest, in the order the program looks them up.
inline constexpr char const* platform_key = "linux-x86_64-appimage";
inline constexpr char const* platform_key_without_kind = "linux-x86_64";

enum class AdminRoute { off, on };
enum class DownloadAddress { storage, workspace };

struct RecordedRequest {
    std::uint64_t sequence = 0;
    std::uint64_t connection = 0; // counts accepted connections from 1
    std::string method;
    std::string target;  // as sent, query included
    std::string version; // "HTTP/1.1"
    std::string host;    // the Host header
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t body_size = 0;
    std::string body;  // kept for workspace requests; storage bodies only counted
    int status = 0;    // 0: the connection was dropped
    std::string fault; // the action of the fault script applied, if any
};

struct Settings {
    std::filesystem::path data_file = VENSILOR_DEVSERVICE_DEMO_DATA;
    std::filesystem::path output_dir; // key material; required
    int port = 0;                     // 0: a free port
    std::size_t page_size = 20;
    std::chrono::seconds address_lifetime{900}; // of presigned addresses
    AdminRoute admin_route = AdminRoute::off;
    DownloadAddress download = DownloadAddress::storage;
    // Where the state is kept between runs, read at start and written after every change; empty:
    // in memory only, from the seed data at each start.
    std::filesystem::path state_file;
    // The state's journal is folded into a whole document once it is larger than this and than
    // the document.
    std::uint64_t journal_limit = 512 * 1024;
    std::function<void(RecordedRequest const&)> on_request; // called on the serving thread
    // In place before the first request is served: a service that comes back already failing.
    std::vector<FaultScript> faults;
};

// A file the service holds, as the tests look at it.
struct ServedFile {
    std::string uuid;
    std::string client;
    std::optional<std::string> folder;
    std::string name;
    std::string bytes;
    std::uint32_t version = 1;
};

struct Release {
    std::string version;
    std::string package; // the bytes served
    SignatureKind signature = SignatureKind::prehashed;
    std::string notes = "Dev service release";
    std::string pub_date; // empty: now
    std::vector<std::string> platforms{platform_key};
    std::string file_name = "Vensilor.AppImage";
};

class Service {
public:
    // Binds, starts serving on a thread of its own and returns once the socket listens.
    static Result<std::unique_ptr<Service>> start(Settings settings);
    ~Service();
    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;

    void stop();
    int port() const;
    std::string workspace_origin() const; // https://workspace.localhost:<port>
    std::string manifest_url() const;
    std::string const& ca_pem() const;
    std::string update_public_key_file() const;
    std::string const& admin_token() const;

    std::uint64_t add_fault(FaultScript fault);
    void clear_faults();
    // The scripts not yet used up, with how often each was used, as the admin route lists them.
    nlohmann::json faults() const;

    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    std::uint64_t connections() const;
    // Requests that a `hold` fault keeps unanswered: how many there are now, a wait until there
    // are at least `count` (false when `timeout` passed first), and letting every one of them go.
    std::size_t held() const;
    bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;
    void release_held();

    // A device token as the sign-in exchange would give, for tests that start signed in.
    std::string issue_token(std::string const& device_id = "00000000-0000-4000-8000-000000000000");
    void publish_release(Release release);
    void withdraw_release();
    // Every file of every Client, in the order they were made.
    std::vector<ServedFile> files() const;
    // Those of them with this name; the one with this uuid.
    std::vector<ServedFile> files_named(std::string const& name) const;
    std::optional<ServedFile> file(std::string const& uuid) const;
    // A file saved on the service by someone else: at the Client's top level, or a new version
    // of an existing file (its version goes up by one). The file's uuid (empty when its bytes
    // could not be kept); the new version, none for an unknown file.
    std::string add_file(std::string const& client, std::string const& name, std::string bytes);
    std::optional<std::uint32_t> add_version(std::string const& uuid, std::string bytes);
    // Back to the seeded data; tokens, uploads and the release are dropped too (and so from the
    // state file).
    void reset();
    // Returns once the changes made before it are flushed to the state file and the blobs they let
    // go of are gone, so that nothing moves on disk until the next change; at once without a state
    // file. Not beside a stop.
    void wait_for_flush() const;

    struct Core;

private:
    explicit Service(std::unique_ptr<Core> core);
    std::unique_ptr<Core> m_core;
};

} // namespace vensilor::devservice
