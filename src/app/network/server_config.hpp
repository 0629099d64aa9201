#pragma once

#include "app/core/server_config.hpp"

namespace vensilor::network {

using core::HttpClientConfig;
using core::ServerConfig;
using core::UpdateConfig;

// The configuration compiled into this build. The program calls it once, at start.
ServerConfig build_server_config();

} // namespace vensilor::network
