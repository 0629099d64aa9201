#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/network/server_config.hpp"
#include "records/result.hpp"

// Browser sign-in: an authorisation code with a proof key (S256). `start_sign_in` opens the
// workspace's connect page; the browser comes back through the deep link, and `finish_sign_in`
// checks it against the pending sign-in and trades the code for the token and the account.
namespace vensilor::identity {

inline constexpr std::chrono::seconds sign_in_lifetime{301}; // whole seconds; 300.9 still pass
inline constexpr std::string_view device_name = "Linux";
inline constexpr std::string_view sign_in_log_label = "sign-in";

// The origin ("https://host[:port]") of the address the user typed.
records::Result<std::string> check_workspace_origin(std::string_view text);

// Two UUID v4 texts joined: 72 characters from the system's random source.
records::Result<std::string> new_sign_in_secret();
// base64url, no padding, of the SHA-256 of the verifier's text: 43 characters.
std::string code_challenge(std::string_view code_verifier);

records::Result<void> start_sign_in(core::App const& app, std::string_view address);

// One deep link; the outcome reaches the page only as an event. Never logs the link, the code,
// the verifier or the token.
void finish_sign_in(core::App const& app, std::string_view url, network::ServerConfig const& config);

records::Result<std::string> ensure_device_id(core::App const& app);

} // namespace vensilor::identity
