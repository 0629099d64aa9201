/*
 * Checks what starting the service promises: a port in use makes the start fail without disturbing
 * its holder, and clients meet the certificate saved in the output folder, before and after a
 * restart. The fixture runs the first service; a test starts another through Service::start or
 * talks to the running one with curl directly.
 */
#include <fstream>
#include <iterator>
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
    // No valid token is sent, so the status itself does not matter; any HTTP status shows that the
    // service still answers.
    const Answer answer = get(service().workspace_origin() + "/api/v1/clients", "");
    EXPECT_EQ(answer.code, CURLE_OK) << "the running service stopped answering";
    EXPECT_NE(answer.status, 0);

    // The port must be let go first, since the same settings are used again below.
    service().stop();
    auto again = Service::start(second);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()->port(), port);
}

// The certificate a client meets is the one kept in the output folder, at every start.
TEST_F(StartTest, ServesTheKeptServerCertificateAtEveryStart)
{
    start();
    // Returns the PEM text of the certificate met in a new connection, or an empty string if none
    // was reported. The address is read inside, so a call after a restart reaches the service then
    // running.
    auto const served = [&] {
        std::string pem;
        CURL* curl = curl_easy_init();
        std::string const ca = service().ca_pem();
        curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
        std::string const url = service().workspace_origin() + "/desktop/stable/latest.json";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        // Must be set before the transfer, or curl collects no certificate details.
        curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        curl_certinfo* info = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info);
        // Entry 0 is the server's own certificate. Its fields are "name:value" strings, and
        // "Cert:" takes up 5 characters.
        for (curl_slist* field = info && info->num_of_certs > 0 ? info->certinfo[0] : nullptr; field;
             field = field->next)
            if (std::string(field->data).starts_with("Cert:"))
                pem = std::string(field->data).substr(5);
        // The list belongs to the handle and goes with it, so pem was copied out before.
        curl_easy_cleanup(curl);
        return pem;
    };
    std::string const first = served();
    ASSERT_NE(first.find("BEGIN CERTIFICATE"), std::string::npos);
    std::ifstream in(dir() / "server.pem");
    std::string const kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(first, kept);
    restart();
    EXPECT_EQ(served(), first);
}

} // namespace
} // namespace vensilor::devservice::testing
