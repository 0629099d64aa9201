#pragma once

// Inside the service: shared by the route files, not part of the library's surface.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devservice/flusher.hpp"
#include "devservice/keys.hpp"
#include "devservice/service.hpp"
#include "devservice/state_journal.hpp"
#include "devservice/workspace.hpp"

namespace vensilor::devservice {

using nlohmann::json;

// One request being answered.
struct Call {
    httplib::Request const& req;
    httplib::Response& res;
    HostKind host;
    std::vector<std::string> params;  // the route's captures
    std::optional<FaultScript> fault; // a fault that the handler itself carries out
};

using Handler = std::function<void(Call&)>;

struct Route {
    std::string method;
    HostKind host;
    std::regex pattern;
    Handler handler;
};

enum class PresignCheck { valid, bad_signature, expired };

struct Service::Core {
    Settings settings;
    KeyMaterial keys;
    std::string presign_secret;
    std::string admin_token;

    std::mutex save_mutex; // keeps the state file's writes in the order of the changes
    // Under save_mutex: the workspace as the state file holds it (its document and journal).
    Workspace written;
    std::uint64_t generation = 0; // of the document
    std::uint64_t document_size = 0;
    bool journal_behind = false; // a change taken into `written` did not reach the file
    std::mutex journal_mutex;    // the journal is appended to under both, flushed under this
    StateJournal journal;

    std::mutex mutex; // guards everything below up to the log
    BlobStore blobs;  // its reads and stages need no lock
    Workspace seed;
    Workspace ws;
    std::shared_ptr<Release const> release; // shared, so that a package is sent outside the lock
    std::string release_signature;          // the .minisig text of the release's package

    FaultTable faults;

    mutable std::mutex log_mutex;
    std::vector<RecordedRequest> log;
    std::uint64_t next_sequence = 1;
    std::atomic<std::uint64_t> connections{0};

    std::atomic<bool> stopping{false};
    // Requests held by a `hold` fault, and how often held answers were let go.
    mutable std::mutex hold_mutex;
    std::condition_variable hold_changed;
    std::size_t held = 0;
    std::uint64_t releases = 0;
    int port = 0;
    std::vector<Route> routes;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    // Last, so that it goes first, with a last flush of what is left.
    std::unique_ptr<Flusher> flusher;

    std::string workspace_origin() const;
    std::string storage_origin() const;
    // A presigned address on the storage host for this method and path.
    std::string presign(std::string const& method, std::string const& path) const;
    PresignCheck check_presign(httplib::Request const& req) const;

    void publish(Release release);
    std::string issue_token(std::string const& device_id);
    void reset();
    // Writes the state file, when there is one, after a change: a line of its journal, or the
    // whole document once the journal has grown past it.
    void save_state();
    // Under save_mutex, or before serving: the whole document of the next generation, and its
    // journal begun.
    Status write_whole_state();
    // The blobs and journal lines written so far, onto the disk; then the blobs that nothing
    // names any more go.
    void flush_state();

    void add(std::string method, HostKind host, std::string const& pattern, Handler handler);
    void dispatch(httplib::Request const& req, httplib::Response& res);
    void sleep_unless_stopping(std::chrono::milliseconds duration) const;
    void hold_until_released();
};

// Answers
void reply_json(httplib::Response& res, int status, json const& body);
void reply_error(httplib::Response& res, int status, std::string const& code, std::string const& message);
void reply_storage_error(httplib::Response& res, int status, std::string const& code, std::string const& message);

// Requests
std::optional<json> json_body(Call& call);                     // answers 415 or 400 itself when it gives none
bool is_signed_in(Service::Core& core, Call& call);            // answers 401 itself when false
std::optional<std::uint32_t> page_number(Call& call);          // answers 400 itself when it gives none
std::optional<std::string> path_uuid(std::string const& text); // any UUID form, canonical
// The path as it came, without its query: routes, faults and presigned addresses are matched on
// it, as a real service matches them, so that an escape in it ("%7B") is never read as what it
// stands for.
std::string raw_path(httplib::Request const& req);
bool came_without_length(); // the request had neither Content-Length nor Transfer-Encoding

void add_sign_in_routes(Service::Core& core);
void add_browse_routes(Service::Core& core);
void add_upload_routes(Service::Core& core);
void add_storage_routes(Service::Core& core);
void add_update_routes(Service::Core& core);
void add_admin_routes(Service::Core& core);
void add_web_pages(Service::Core& core);

// The session JSON of an upload, as the program reads it; fresh presigned addresses when pending.
json session_json(Service::Core& core, Upload const& upload);

} // namespace vensilor::devservice
