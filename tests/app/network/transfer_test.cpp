/*
 * Checks the two kinds of client against real transfers from the in-process service. Set-up
 * publishes a 2 MiB package and shortens the time limits; the download tests then delay, stall or
 * cap that package. The upload tests put a body from memory or from a reading function and compare
 * what the service recorded. The last one checks that a plain http address never reaches the
 * network.
 */
#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "app/network/dev_service_fixture.hpp"
#include "app/network/http_client.hpp"

namespace vensilor::network {
namespace {

// Storage transfers are bounded by a stall limit instead of the whole-request limit: a large
// part on a slow line may take longer than any fixed time, as long as bytes keep moving.
class TransferTest : public testing::DevServiceTest {
protected:
    // The base must run first: it starts the service and fills m_config, which the rest of this
    // method changes. Its own probe has then already been answered under the normal limits.
    void SetUp() override
    {
        DevServiceTest::SetUp();
        devservice::Release release;
        release.version = "9.0.0";
        release.package = std::string(2u << 20, 'p');
        m_service->publish_release(release);
        m_package = *parse_url(m_service->workspace_origin() + "/desktop/stable/packages/9.0.0/Vensilor.AppImage");
        // The limits are chosen around the 800 ms delay used below: longer than 300 ms, so the
        // request limit would end it, and shorter than 1500 ms, so the stall limit does not.
        m_config.http.request_timeout = std::chrono::milliseconds(300);
        m_config.http.stall_limit = std::chrono::milliseconds(1500);
    }

    // The stars in the path stand for the version and the file name. The clients are not involved:
    // the wait happens in the service.
    void delay_package(std::chrono::milliseconds delay)
    {
        devservice::FaultScript fault;
        fault.path = "/desktop/stable/packages/*/*";
        fault.action = devservice::FaultAction::delay;
        fault.delay = delay;
        m_service->add_fault(fault);
    }

    records::Result<HttpResponse> fetch(records::Result<HttpClient> const& client)
    {
        HttpRequest request;
        request.url = m_package;
        // 4 MiB, twice the package, so that in the timing tests the size limit cannot be the cause
        // of a failure.
        request.body_limit = 4u << 20;
        return client->send(request);
    }

    Url m_package;
};

TEST_F(TransferTest, SlowButMovingTransferOutlastsTheRequestLimit)
{
    delay_package(std::chrono::milliseconds(800));
    auto const transfer = fetch(build_transfer_client(m_config));
    ASSERT_TRUE(transfer) << transfer.error().debug_text();
    EXPECT_EQ(transfer->status, 200);
    EXPECT_EQ(transfer->body.size(), 2u << 20);

    // The same delay through the ordinary client, which must give up at 300 ms. This shows that
    // the success above comes from the kind of client and not from a delay that did nothing.
    delay_package(std::chrono::milliseconds(800));
    auto const api = fetch(build_http_client(m_config));
    ASSERT_FALSE(api);
    EXPECT_TRUE(api.error().is(records::ErrorKind::Network));
}

TEST_F(TransferTest, StalledTransferEndsAtTheStallLimit)
{
    devservice::FaultScript fault;
    fault.path = "/desktop/stable/packages/*/*";
    fault.action = devservice::FaultAction::stall;
    // The service would hold the answer for 20 seconds. Ending in under 15 shows that the client
    // gave up by itself, with much room over its 1.5 second limit for a slow machine.
    fault.delay = std::chrono::seconds(20);
    m_service->add_fault(fault);
    auto const started = std::chrono::steady_clock::now();
    auto const transfer = fetch(build_transfer_client(m_config));
    auto const took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(transfer);
    EXPECT_TRUE(transfer.error().is(records::ErrorKind::Network));
    EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(TransferTest, AnswerOverItsLimitIsRefused)
{
    HttpRequest request;
    request.url = m_package;
    // 1 MiB for a 2 MiB package. The answer is refused as a whole and not returned cut short, and
    // it is reported as a network error.
    request.body_limit = 1u << 20;
    auto const client = build_transfer_client(m_config);
    auto const answer = client->send(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(records::ErrorKind::Network));
}

TEST_F(TransferTest, PutSendsItsBodyWithNoHeaderOfItsOwn)
{
    // Over 1 MiB, where libcurl would otherwise ask for "Expect: 100-continue".
    std::string const part(6u << 20, 'b');
    HttpRequest request;
    request.method = HttpMethod::Put;
    // The escaped slash in the query must arrive as "%2F": decoding or escaping it again would
    // change the signed text.
    request.url = *parse_url("https://vensilor-dev.storage.localhost:" + std::to_string(m_service->port())
                             + "/uploads/part-1?X-Amz-Signature=abc%2F");
    request.headers = {{"Content-Type", "application/pdf"}, {"x-amz-checksum-sha256", "c2hh"}};
    request.body = part;
    auto const answer = build_transfer_client(m_config)->send(request);
    ASSERT_TRUE(answer) << answer.error().debug_text();

    auto const requests = m_service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/uploads/part-1?X-Amz-Signature=abc%2F");
    EXPECT_EQ(requests[0].body_size, part.size());
    // The complete list, so an Expect, Accept or Authorization header added by the client would
    // fail here. The sort is by bytes, which puts the lower-case name last.
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"Content-Length", std::to_string(part.size())},
        {"Content-Type", "application/pdf"},
        {"Host", "vensilor-dev.storage.localhost:" + std::to_string(m_service->port())},
        {"User-Agent", "VensilorDesktop/0.1.11 (linux)"},
        {"x-amz-checksum-sha256", "c2hh"},
    };
    EXPECT_EQ(sent_headers(requests[0]), expected);
}

TEST_F(TransferTest, StreamedBodyIsReadInSmallPiecesAndSentWithItsLength)
{
    std::string const bytes(3u << 20, 'z');
    // Shared by the reading functions below through their reference captures, and it keeps its
    // value from one request to the next.
    std::size_t offset = 0;
    std::size_t largest_read = 0;
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = *parse_url("https://vensilor-dev.storage.localhost:" + std::to_string(m_service->port()) + "/x");
    // The length is stated up front and becomes the Content-Length. The function may fill at most
    // the given number of bytes and returns how many it wrote, 0 once the 3 MiB are used up.
    request.body_source = BodySource{bytes.size(), [&](char* into, std::size_t most) -> records::Result<std::size_t> {
                                         largest_read = std::max(largest_read, most);
                                         auto const n = std::min(most, bytes.size() - offset);
                                         std::copy_n(bytes.data() + offset, n, into);
                                         offset += n;
                                         return n;
                                     }};
    auto const answer = build_transfer_client(m_config)->send(request);
    ASSERT_TRUE(answer) << answer.error().debug_text();
    EXPECT_EQ(offset, bytes.size());
    // The room offered per call is bounded, so a large file need not be held in memory to be sent.
    EXPECT_LE(largest_read, body_read_size);
    auto const requests = m_service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body_size, bytes.size());
    auto const headers = sent_headers(requests[0]);
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::make_pair(std::string("Content-Length"), std::to_string(bytes.size()))),
              headers.end());

    // A source that fails ends the request with its own error.
    offset = 0;
    // Only the function is replaced; the stated length stays 3 MiB.
    request.body_source->read
        = [&](char*, std::size_t) -> records::Result<std::size_t> { return records::AppError::io_errno(EIO, "read"); };
    auto const failed = build_transfer_client(m_config)->send(request);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(records::ErrorKind::Io));
    // The source's own failure must stay distinct from one that merely ran out.
    EXPECT_FALSE(is_body_source_ended_early(failed.error()));

    // One that ends before its length fails as local storage too, not as the network.
    request.body_source->read = [&](char* into, std::size_t most) -> records::Result<std::size_t> {
        // Yields half of the promised 3145728 bytes, 1572864, and then 0. The offset is still 0
        // here, as the failing function never moved it. The inner minimum keeps the unsigned
        // subtraction from wrapping round.
        auto const n = std::min(most, bytes.size() / 2 - std::min(offset, bytes.size() / 2));
        std::copy_n(bytes.data() + offset, n, into);
        offset += n;
        return n;
    };
    auto const short_body = build_transfer_client(m_config)->send(request);
    ASSERT_FALSE(short_body);
    EXPECT_TRUE(short_body.error().is(records::ErrorKind::Io)) << short_body.error().debug_text();
    EXPECT_TRUE(is_body_source_ended_early(short_body.error()));
    EXPECT_EQ(short_body.error().display_text(), "Local storage is unavailable");
}

TEST_F(TransferTest, OnlyHttpsIsRequested)
{
    HttpRequest request;
    // The port is one the service listens on, so a connection would succeed and be counted if it
    // were tried.
    request.url = *parse_url("http://workspace.localhost:" + std::to_string(m_service->port()) + "/");
    auto const answer = build_http_client(m_config)->send(request);
    ASSERT_FALSE(answer);
    // The fixture has already taken off its own probe's connections, so 0 means that the address
    // was refused before connecting.
    EXPECT_EQ(connections(), 0u);
}

} // namespace
} // namespace vensilor::network
