/*
 * Compares two Workspace values record by record and writes the differences as patch operations.
 * take_changes hands one shared array to the list and map helpers in turn; each appends its
 * operations and makes the same edit in the written copy at once. Positions in the operations
 * assume that the earlier ones have been applied, so a replay must keep their order. A second call
 * with the same input returns an empty array, so the caller must keep the first result.
 */
#include "devservice/workspace_changes.hpp"

#include <string>
#include <string_view>

#include "devservice/state_json.hpp"

namespace vensilor::devservice {

using nlohmann::json;

namespace {

// to_string escapes each token, so a map key holding a slash stays one step of the path: "a/b" is
// written as "a~1b".
json operation(char const* op, json::json_pointer const& path) { return json{{"op", op}, {"path", path.to_string()}}; }

json operation(char const* op, json::json_pointer const& path, json value)
{
    json change = operation(op, path);
    change["value"] = std::move(value);
    return change;
}

// A list keeps its order, so its records go by position; in the service they are only added at
// the end or changed in place (a reset replaces them all).
template <typename T>
void take_list_changes(json::json_pointer const& path, std::vector<T>& written, std::vector<T> const& now,
                       json& changes)
{
    std::size_t const common = std::min(written.size(), now.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!(written[i] == now[i])) {
            written[i] = now[i];
            changes.push_back(operation("replace", path / i, now[i]));
        }
    // Removing from the end keeps the lower positions valid: four records cut to one remove 3, 2,
    // then 1.
    for (std::size_t i = written.size(); i > now.size(); --i)
        changes.push_back(operation("remove", path / (i - 1)));
    written.resize(common);
    for (std::size_t i = common; i < now.size(); ++i) {
        written.push_back(now[i]);
        changes.push_back(operation("add", path / "-", now[i]));
    }
}

// Both maps are walked in their key order at once.
template <typename T>
void take_map_changes(json::json_pointer const& path, std::map<std::string, T>& written,
                      std::map<std::string, T> const& now, json& changes)
{
    auto old = written.begin();
    auto next = now.begin();
    while (old != written.end() || next != now.end()) {
        // The smaller key goes first: written {a, c} against now {b, c} removes a, adds b, then
        // compares c. Each end test comes before the dereference it guards.
        if (next == now.end() || (old != written.end() && old->first < next->first)) {
            changes.push_back(operation("remove", path / old->first));
            old = written.erase(old);
        } else if (old == written.end() || next->first < old->first) {
            changes.push_back(operation("add", path / next->first, next->second));
            // The new entry lands just before old, so std::next returns to the entry still waiting
            // to be compared.
            old = std::next(written.emplace_hint(old, next->first, next->second));
            ++next;
        } else {
            if (!(old->second == next->second)) {
                old->second = next->second;
                // In JSON Patch an add to an object member that exists replaces its value, so new
                // and changed entries share one operation.
                changes.push_back(operation("add", path / next->first, next->second));
            }
            ++old;
            ++next;
        }
    }
}

} // namespace

json take_changes(Workspace& written, Workspace const& now)
{
    json changes = json::array();
    json::json_pointer const workspace("/workspace");
    if (!(written.account == now.account)) {
        written.account = now.account;
        changes.push_back(operation("replace", workspace / "account", now.account));
    }
    take_list_changes(workspace / "clients", written.clients, now.clients, changes);
    take_list_changes(workspace / "folders", written.folders, now.folders, changes);
    take_list_changes(workspace / "files", written.files, now.files, changes);
    take_list_changes(workspace / "jobs", written.jobs, now.jobs, changes);
    take_map_changes(workspace / "codes", written.codes, now.codes, changes);
    take_map_changes(workspace / "tokens", written.tokens, now.tokens, changes);
    take_map_changes(workspace / "uploads", written.uploads, now.uploads, changes);
    take_map_changes(workspace / "operations", written.operations, now.operations, changes);
    return changes;
}

Content blobs_named_by(json const& operation)
{
    // A remove carries no value, so it names no blobs.
    auto const value = operation.find("value");
    if (value == operation.end())
        return {};
    std::string_view const path = operation.at("path").get_ref<std::string const&>();
    // The prefix covers a position as well as the "-" of an append.
    if (path.starts_with("/workspace/files/"))
        return value->get<StoredFile>().content;
    if (!path.starts_with("/workspace/uploads/"))
        return {};
    auto const upload = value->get<Upload>();
    Content blobs;
    for (auto const& [number, part] : upload.parts)
        blobs.push_back(part.blob);
    if (upload.whole)
        blobs.push_back(upload.whole->blob);
    return blobs;
}

} // namespace vensilor::devservice
