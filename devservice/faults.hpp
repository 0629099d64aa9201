#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devservice/result.hpp"

// Scripted failures: for a route, answer something other than the service would, or answer it
// badly. Tests set them in process; the program takes them as JSON on its admin route.
namespace vensilor::devservice {

enum class HostKind { any, workspace, storage };

enum class FaultAction {
    respond,         // the given status, body and headers instead of the answer
    two_factor,      // 403 {"code":"two_factor_setup_required"}
    delay,           // wait, then answer as usual
    stall,           // answer as usual, but stop sending the body part way and then drop the connection
    drop,            // close the connection without an answer
    wrong_etag,      // a storage transfer is taken but answered with an ETag that is not its own
    expired_address, // a presigned address counts as expired
    hold,            // wait until the held answers are let go (or the service stops), then answer as usual
    hold_reading,    // a download: as hold, once the file was looked up and before its bytes are read
};

struct FaultScript {
    std::string method; // empty: any method
    HostKind host = HostKind::any;
    std::string path; // the path without its query; '*' matches within one segment
    FaultAction action = FaultAction::respond;
    int status = 500; // for respond
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};     // delay; for a stall, how long (0: until the service stops)
    std::optional<std::size_t> stall_after; // bytes sent before a stall; default half the body
    std::string etag;                       // for wrong_etag; default a well-formed wrong one
    unsigned times = 1;                     // how many matching requests it applies to; 0: until cleared
};

// The JSON form: {"method","host":"workspace"|"storage"|"any","path","action","status","body",
// "headers":{...},"delay_ms","stall_after","etag","times"}.
Result<FaultScript> fault_from_json(const nlohmann::json& value);
nlohmann::json to_json(const FaultScript& fault);
const char* action_name(FaultAction action);

bool path_matches(std::string_view pattern, std::string_view path);

class FaultTable {
public:
    std::uint64_t add(FaultScript fault);
    void clear();
    // The first script that matches, counted as used.
    std::optional<FaultScript> take(const std::string& method, HostKind host, const std::string& path);
    nlohmann::json list() const;

private:
    struct Entry {
        std::uint64_t id;
        FaultScript fault;
        unsigned used = 0;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::uint64_t m_next_id = 1;
};

} // namespace vensilor::devservice
