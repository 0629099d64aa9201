/*
 * Writes a blob as its name and size and reads it back; both ways throw rather than let an
 * unusable name through.
 */
#include "devservice/state_json.hpp"

#include <stdexcept>

namespace vensilor::devservice {

void to_json(nlohmann::json& j, Blob const& blob)
{
    if (blob.name.empty())
        throw std::logic_error("a blob held only in memory cannot go into the state file");
    j = nlohmann::json{{"sha256", blob.name}, {"size", blob.size}};
}

void from_json(nlohmann::json const& j, Blob& blob)
{
    j.at("sha256").get_to(blob.name);
    j.at("size").get_to(blob.size);
    // Checked last, so a throw leaves `blob` already overwritten; upper-case hex is refused too.
    if (blob.name.size() != 64 || blob.name.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::invalid_argument("a blob name that is not a SHA-256: " + blob.name);
}

} // namespace vensilor::devservice
