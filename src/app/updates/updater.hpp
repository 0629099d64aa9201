#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/network/server_config.hpp"
#include "app/network/url.hpp"
#include "app/updates/minisign.hpp"
#include "records/result.hpp"

// Updates: the manifest checked for a newer release, the package downloaded and verified in
// memory, kept as the one pending update, and installed over the running executable at quit or
// on request. The package is the new executable itself.
namespace vensilor::updates {

inline constexpr std::chrono::seconds first_check_delay{60};
inline constexpr std::chrono::seconds check_pause{21'600};

enum class AfterInstall : std::uint8_t { Exit, Restart };

// What `build_updater` checked of the build's settings.
struct Updater {
    network::Url manifest_url;
    MinisignPublicKey key;
    network::ServerConfig config;
};

records::Result<Updater> build_updater(network::ServerConfig const& config);

std::optional<std::string> ready_update_version(core::App const& app);

// The version of the update now ready (found now, or earlier), none when there is no newer one.
records::Result<std::optional<std::string>> check_for_update(core::App const& app, network::ServerConfig const& config);

// False when none was waiting. On success the program ends (in tests the platform records it
// and this returns true).
records::Result<bool> install_ready_update(core::App const& app, AfterInstall after,
                                           network::ServerConfig const& config);

// The background checks, until the run time stops. A failed check leaves no trace, and the next
// one follows after the usual pause.
void run_update_checks(core::App const& app, network::ServerConfig const& config);

// Puts the verified bytes in place of `target`: written to a new private file beside it,
// flushed, made executable and renamed over it. Nothing is left behind on failure.
records::Result<void> replace_executable(std::filesystem::path const& target, std::span<unsigned char const> bytes);

} // namespace vensilor::updates
