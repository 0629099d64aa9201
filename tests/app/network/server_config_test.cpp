/*
 * Checks the configuration the program is built with. The first test holds the values that are the
 * same in every build; the second is compiled only for development builds and compares the trust
 * settings with the key folder in the build tree. It then proves them by a real request to a
 * service started on those same keys.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/network/http_client.hpp"
#include "app/network/server_config.hpp"
#include "app/updates/minisign.hpp"
#include "devservice/service.hpp"

namespace vensilor::network {
namespace {

TEST(BuildServerConfig, ReleaseSettingsThatHoldInEveryBuild)
{
    auto const config = build_server_config();
    EXPECT_EQ(config.http.user_agent, "VensilorDesktop/0.1.11 (linux)");
    EXPECT_EQ(config.http.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(config.http.request_timeout, std::chrono::seconds(90));
    EXPECT_EQ(config.http.stall_limit, std::chrono::seconds(90));
    EXPECT_EQ(config.updates.installer_kind, "appimage");
}

#if VENSILOR_DEV_CONFIG
std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The development build trusts the dev service's key folder in its own tree, compiled in.
TEST(BuildServerConfig, DevelopmentBuildTrustsTheDevServiceKeys)
{
    // The path is joined at compile time from two adjacent literals, so the macro must expand to a
    // string literal.
    std::filesystem::path const keys = VENSILOR_BINARY_DIR "/devservice-keys";
    auto const config = build_server_config();
    EXPECT_EQ(config.http.extra_ca_pem, read_text(keys / "ca.pem"));
    EXPECT_EQ(config.storage_suffix, ".storage.localhost");
    EXPECT_EQ(config.updates.manifest_url, "https://workspace.localhost:8443/desktop/stable/latest.json");
    ASSERT_TRUE(config.updates.public_key);
    EXPECT_TRUE(updates::parse_minisign_public_key(*config.updates.public_key));

    devservice::Settings settings;
    settings.output_dir = keys;
    // Port 0 takes a free port, so the test does not need the configured 8443. The request must
    // therefore use the service's own manifest address, not the one in the configuration.
    settings.port = 0;
    auto service = devservice::Service::start(settings);
    ASSERT_TRUE(service) << service.error();
    HttpRequest request;
    request.url = *parse_url(service.value()->manifest_url());
    auto const answer = build_http_client(config)->send(request);
    // Stopped before the assertion, which would leave the function on failure, but after the
    // request, since an answer shows that the listener serves.
    service.value()->stop();
    ASSERT_TRUE(answer) << answer.error().debug_text();
    EXPECT_EQ(answer->status, 204);
}
#endif

} // namespace
} // namespace vensilor::network
