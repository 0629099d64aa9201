/*
 * Holds scripted faults and picks the one that applies to a request. A script comes in as JSON, is
 * checked and turned into a FaultScript, and waits in the table until a request with a fitting
 * method, host and path takes it. The table is searched in the order of adding, so an earlier
 * script wins over a later one that fits as well. One mutex guards the entries and the id counter,
 * and callers get copies, so nothing they hold points into the table.
 */
#include "devservice/faults.hpp"

#include <algorithm>
#include <array>

namespace vensilor::devservice {

using nlohmann::json;

namespace {

// Read in both directions, from JSON name to action and back. A new action needs a row here, or
// its name is refused on input and action_name reports it as "respond".
constexpr std::array<std::pair<FaultAction, const char*>, 9> action_names{{
    {FaultAction::respond, "respond"},
    {FaultAction::two_factor, "two_factor"},
    {FaultAction::delay, "delay"},
    {FaultAction::stall, "stall"},
    {FaultAction::drop, "drop"},
    {FaultAction::wrong_etag, "wrong_etag"},
    {FaultAction::expired_address, "expired_address"},
    {FaultAction::hold, "hold"},
    {FaultAction::hold_reading, "hold_reading"},
}};

const char* host_name(HostKind host)
{
    switch (host) {
    case HostKind::workspace:
        return "workspace";
    case HostKind::storage:
        return "storage";
    case HostKind::any:
        break;
    }
    return "any";
}

} // namespace

const char* action_name(FaultAction action)
{
    for (const auto& [value, name] : action_names)
        if (value == action)
            return name;
    return "respond";
}

bool path_matches(std::string_view pattern, std::string_view path)
{
    if (pattern.empty())
        return path.empty();
    if (pattern.front() == '*') {
        // '*' takes any run of characters up to the next '/'.
        for (std::size_t taken = 0;; ++taken) {
            if (path_matches(pattern.substr(1), path.substr(taken)))
                return true;
            // Tested after the attempt, so '*' may also take nothing. Stopping at the end keeps
            // substr within its range.
            if (taken == path.size() || path[taken] == '/')
                return false;
        }
    }
    return !path.empty() && pattern.front() == path.front() && path_matches(pattern.substr(1), path.substr(1));
}

Result<FaultScript> fault_from_json(const json& value)
{
    if (!value.is_object())
        return Failure{"a fault script is a JSON object"};
    FaultScript fault;
    try {
        // The default stands in only for an absent key. A key with a value of the wrong type
        // throws, and the catch below turns that into a Failure.
        fault.method = value.value("method", std::string());
        const std::string host = value.value("host", std::string("any"));
        if (host == "workspace")
            fault.host = HostKind::workspace;
        else if (host == "storage")
            fault.host = HostKind::storage;
        else if (host != "any")
            return Failure{"host must be \"workspace\", \"storage\" or \"any\""};
        if (!value.contains("path"))
            return Failure{"a fault script needs a \"path\""};
        fault.path = value.at("path").get<std::string>();
        const std::string action = value.value("action", std::string("respond"));
        const auto found = std::find_if(action_names.begin(), action_names.end(),
                                        [&](const auto& entry) { return action == entry.second; });
        if (found == action_names.end())
            return Failure{"unknown action " + action};
        fault.action = found->first;
        fault.status = value.value("status", 500);
        if (fault.status < 100 || fault.status > 599)
            return Failure{"status must lie from 100 to 599"};
        fault.body = value.value("body", std::string());
        if (value.contains("headers")) {
            for (const auto& [name, text] : value.at("headers").items())
                fault.headers.emplace_back(name, text.get<std::string>());
        }
        fault.delay = std::chrono::milliseconds(value.value("delay_ms", std::int64_t{0}));
        // Left unset when absent, because 0 is a meaningful value: stall before the first byte.
        if (value.contains("stall_after"))
            fault.stall_after = value.at("stall_after").get<std::size_t>();
        fault.etag = value.value("etag", std::string());
        fault.times = value.value("times", 1u);
    } catch (const json::exception& e) {
        return Failure{std::string("malformed fault script: ") + e.what()};
    }
    return fault;
}

json to_json(const FaultScript& fault)
{
    // A JSON object holds one value per key, so of headers with the same name the last is shown.
    json headers = json::object();
    for (const auto& [name, text] : fault.headers)
        headers[name] = text;
    json value{{"method", fault.method}, {"host", host_name(fault.host)},
               {"path", fault.path},     {"action", action_name(fault.action)},
               {"status", fault.status}, {"body", fault.body},
               {"headers", headers},     {"delay_ms", fault.delay.count()},
               {"etag", fault.etag},     {"times", fault.times}};
    // Written only when set, so that reading the JSON back keeps the default.
    if (fault.stall_after)
        value["stall_after"] = *fault.stall_after;
    return value;
}

// Ids start at 1 and are not reset by clear, so an id handed out before does not come to mean
// another script.
std::uint64_t FaultTable::add(FaultScript fault)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{m_next_id, std::move(fault)});
    return m_next_id++;
}

void FaultTable::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::optional<FaultScript> FaultTable::take(const std::string& method, HostKind host, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const FaultScript& f = it->fault;
        if (!f.method.empty() && f.method != method)
            continue;
        if (f.host != HostKind::any && f.host != host)
            continue;
        if (!path_matches(f.path, path))
            continue;
        // Copied before the erase below, which would leave f referring to a removed entry.
        FaultScript found = f;
        // With times 2, the first match leaves used at 1 and the second brings it to 2 and removes
        // the entry. With times 0 the entry stays until clear.
        if (f.times != 0 && ++it->used >= f.times)
            m_entries.erase(it);
        return found;
    }
    return std::nullopt;
}

json FaultTable::list() const
{
    std::lock_guard lock(m_mutex);
    json out = json::array();
    for (const Entry& e : m_entries) {
        json item = to_json(e.fault);
        item["id"] = e.id;
        item["used"] = e.used;
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace vensilor::devservice
