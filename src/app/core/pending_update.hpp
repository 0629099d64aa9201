#pragma once

#include <string>
#include <vector>

// A downloaded and verified update that waits to be installed; kept only in memory.
namespace vensilor::core {

struct PendingUpdate {
    std::string version;   // canonical semantic version, no leading "v"
    std::string url;       // where the package came from
    std::string signature; // the minisign signature text it was verified with
    std::vector<unsigned char> package;
};

} // namespace vensilor::core
