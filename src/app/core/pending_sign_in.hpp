#pragma once

#include <chrono>
#include <string>

// The one browser sign-in that waits for its deep link; kept only in memory.
namespace vensilor::core {

struct PendingSignIn {
    std::string state;                             // 72 characters: two UUID v4 texts
    std::string code_verifier;                     // the same form; a secret: never logged or shown
    std::string origin;                            // the workspace origin the sign-in goes to
    std::chrono::steady_clock::time_point started; // the platform clock's monotonic instant
};

} // namespace vensilor::core
