#pragma once

#include "app/shell/command_adapter.hpp"

// `sign_out`: the service is told first that the token is done with; only once it agreed (or
// there was no token to send) is the account forgotten here: the stored setting, the signed-in
// slot and the token. A failure before that leaves the device signed in, to try again.
namespace vensilor::commands {

inline constexpr char sign_out_no_reply[] = "Sign out failed. Check your connection and retry";
inline constexpr char sign_out_refused[] = "Sign out failed. Retry to disconnect this device";
inline constexpr char sign_out_failed[] = "Sign out failed";

shell::Command sign_out_command();

} // namespace vensilor::commands
