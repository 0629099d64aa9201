#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/network/dev_service_fixture.hpp"
#include "app/network/http_client.hpp"

namespace vensilor::network {
namespace {

// The parsed trust is kept per set of certificates for the whole process: each set must still
// trust exactly its own certificates, however many clients and threads use it.
class TlsTrustTest : public testing::DevServiceTest {
protected:
    records::Result<HttpResponse> fetch_manifest(ServerConfig const& config) const
    {
        return fetch_manifest(config, *m_service);
    }

    static records::Result<HttpResponse> fetch_manifest(ServerConfig const& config, devservice::Service const& service)
    {
        HttpRequest request;
        request.url = *parse_url(service.manifest_url());
        return build_http_client(config)->send(request);
    }
};

TEST_F(TlsTrustTest, EachSetOfCertificatesTrustsItsOwnOnly)
{
    testing::ScratchDir other_keys;
    devservice::Settings settings;
    settings.output_dir = other_keys.path();
    auto other = devservice::Service::start(std::move(settings));
    ASSERT_TRUE(other) << other.error();
    auto other_ca = m_config;
    other_ca.http.extra_ca_pem = other.value()->ca_pem();
    auto both = m_config;
    both.http.extra_ca_pem += other.value()->ca_pem();
    auto no_certificate = m_config;
    no_certificate.http.extra_ca_pem
        = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    // The other service serves, and trusts its own CA; stopping it before it serves would hang.
    auto const own = fetch_manifest(other_ca, *other.value());
    ASSERT_TRUE(own) << own.error().debug_text();
    EXPECT_EQ(own->status, 204);
    auto const theirs_with_both = fetch_manifest(both, *other.value());
    ASSERT_TRUE(theirs_with_both) << theirs_with_both.error().debug_text();

    struct Case {
        char const* name;
        ServerConfig const* config;
        bool trusted;
    };
    // The other service's set comes first, so that a trust kept for the wrong text would show.
    for (auto const& [name, config, trusted] :
         {Case{"the other service's CA", &other_ca, false}, Case{"this service's CA", &m_config, true},
          Case{"both CAs", &both, true}, Case{"no certificate in the text", &no_certificate, false},
          Case{"this service's CA again", &m_config, true}}) {
        SCOPED_TRACE(name);
        auto const answer = fetch_manifest(*config);
        if (trusted) {
            ASSERT_TRUE(answer) << answer.error().debug_text();
            EXPECT_EQ(answer->status, 204);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().is(records::ErrorKind::Network));
        }
    }
    other.value()->stop();
    EXPECT_EQ(m_service->requests().size(), 3u);
}

TEST_F(TlsTrustTest, ThreadsShareTheTrustButNotConnections)
{
    constexpr int threads = 4;
    constexpr int requests_each = 3;
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < threads; ++i) {
        senders.emplace_back([&] {
            for (int j = 0; j < requests_each; ++j) {
                auto const answer = fetch_manifest(m_config);
                if (answer && answer->status == 204)
                    ++answered;
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(answered.load(), threads * requests_each);
    EXPECT_EQ(connections(), static_cast<std::uint64_t>(threads * requests_each));
}

} // namespace
} // namespace vensilor::network
