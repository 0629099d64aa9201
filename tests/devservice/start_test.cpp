#include <string>

#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

class StartTest : public ServiceTest { };

// scripts/run relies on this to tell a developer that an earlier service still holds the port,
// instead of a second one quietly taking half of the connections.
TEST_F(StartTest, ATakenPortIsAFailureAndTheFreedPortCanBeTakenAgain)
{
    start();
    int const port = service().port();
    Settings second;
    second.output_dir = dir();
    second.port = port;
    auto refused = Service::start(second);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "could not bind to 127.0.0.1:" + std::to_string(port));
    const Answer answer = get(service().workspace_origin() + "/api/v1/clients", "");
    EXPECT_EQ(answer.code, CURLE_OK) << "the running service stopped answering";
    EXPECT_NE(answer.status, 0);

    service().stop();
    auto again = Service::start(second);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()->port(), port);
}

} // namespace
} // namespace vensilor::devservice::testing
