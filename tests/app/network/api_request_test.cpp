/*
 * Checks what api_request sends and how it turns answers into errors, against a local service that
 * records requests and plays scripted faults. A typical test stores a token, may add a fault for
 * the path, makes one call and compares the recorded request or the kind of error. Where nothing
 * may be sent, the count of connections is checked too, since an empty list of requests alone
 * would not show that no connection was opened. The last test needs no service: it reads the
 * signed-in account from the app state.
 */
#include <thread>

#include <gtest/gtest.h>

#include "app/network/api_request.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "app/network/endpoints.hpp"

namespace vensilor::network {
namespace {

using records::AppError;
using records::ErrorKind;
using Headers = std::vector<std::pair<std::string, std::string>>;

class ApiRequestTest : public testing::DevServiceTest {
protected:
    // `path` is relative to the API root: "/clients/browse" arrives at the service as
    // "/api/v1/clients/browse".
    records::Result<records::JsonValue> get(std::string const& path)
    {
        return api_request(m_app.app(), account(), HttpMethod::Get, path, std::nullopt, m_config);
    }

    std::string host() const { return "workspace.localhost:" + std::to_string(m_service->port()); }
    // Written out in full, so it has to change together with the version that the requests carry.
    std::string user_agent() const { return "VensilorDesktop/0.1.11 (linux)"; }
};

TEST_F(ApiRequestTest, GetCarriesTheTokenAndOnlyTheStandardHeaders)
{
    auto const token = store_token();
    // The page is counted from 0 here and from 1 in the query, so 0 becomes page=1. In the search
    // text a space becomes "+" and "&" becomes "%26", which keeps it from starting a new
    // parameter.
    auto const answer = get(browse_clients_path("Smith & Sons", 0));
    ASSERT_TRUE(answer) << answer.error().debug_text();
    EXPECT_TRUE(answer->is_object());

    auto const requests = m_service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/clients/browse?q=Smith+%26+Sons&page=1");
    // The whole list is compared, so a header that the HTTP library adds by itself fails the test
    // just as a missing one does.
    Headers const expected = {
        {"Accept", "application/json"},
        {"Authorization", "Bearer " + token},
        {"Host", host()},
        {"User-Agent", user_agent()},
    };
    EXPECT_EQ(sent_headers(requests[0]), expected);
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(ApiRequestTest, SendsABodyAsCompactJsonWithItsType)
{
    auto const token = store_token();
    auto const client = "0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01";
    // The outer and double spaces of the name must arrive unchanged, and a missing parent is sent
    // as an explicit null rather than left out.
    auto const call = create_folder_call(client, " New  folder ", std::nullopt);
    auto const answer = api_request(m_app.app(), account(), call.method, call.path, call.body, m_config);
    (void)answer; // the seeded data decides whether the Client exists; the request is what counts

    auto const requests = m_service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, std::string("/api/v1/clients/") + client + "/folders");
    EXPECT_EQ(requests[0].body, R"({"name":" New  folder ","parent_uuid":null})");
    // Compared with a GET, only the length and the type of the body are added.
    Headers const expected = {
        {"Accept", "application/json"},
        {"Authorization", "Bearer " + token},
        {"Content-Length", std::to_string(requests[0].body.size())},
        {"Content-Type", "application/json"},
        {"Host", host()},
        {"User-Agent", user_agent()},
    };
    EXPECT_EQ(sent_headers(requests[0]), expected);
}

TEST_F(ApiRequestTest, EachRequestOpensItsOwnConnection)
{
    store_token();
    ASSERT_TRUE(get("/clients/browse?q=&page=1"));
    ASSERT_TRUE(get("/clients/browse?q=&page=2"));
    auto const requests = m_service->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The service tells connections apart, so two different values mean that the first one was not
    // used again.
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

// `api_status` is the status that the error keeps. It is 0 for the kinds other than Api, which
// carry none.
struct StatusCase {
    int status;
    std::string body;
    ErrorKind kind;
    std::uint16_t api_status;
};

TEST_F(ApiRequestTest, MapsEveryRefusedStatus)
{
    store_token();
    // A 401 is a rejected sign-in whatever its body says. A 403 asks for two-factor set-up only if
    // the body is an object whose own "code" is exactly that string; nested, in an array, with a
    // trailing space or inside HTML it is a plain Api error. A 200 or 204 without one complete
    // JSON value counts as a network failure.
    std::vector<StatusCase> const cases = {
        {302, "", ErrorKind::Api, 302},
        {401, R"({"code":"two_factor_setup_required"})", ErrorKind::SignInRejected, 0},
        {401, "<html>no</html>", ErrorKind::SignInRejected, 0},
        {403, R"({"code":"two_factor_setup_required"})", ErrorKind::TwoFactorSetupRequired, 0},
        {403, R"({"code":"other"})", ErrorKind::Api, 403},
        {403, R"({"error":{"code":"two_factor_setup_required"}})", ErrorKind::Api, 403},
        {403, R"([{"code":"two_factor_setup_required"}])", ErrorKind::Api, 403},
        {403, R"({"code":["two_factor_setup_required"]})", ErrorKind::Api, 403},
        {403, R"({"code":"two_factor_setup_required "})", ErrorKind::Api, 403},
        {403, "<html>two_factor_setup_required</html>", ErrorKind::Api, 403},
        {404, "", ErrorKind::Api, 404},
        {409, R"({"code":"conflict"})", ErrorKind::Api, 409},
        {500, "oops", ErrorKind::Api, 500},
        {200, "not json", ErrorKind::Network, 0},
        {200, R"({"a":1} x)", ErrorKind::Network, 0},
        {204, "", ErrorKind::Network, 0},
    };
    for (auto const& c : cases) {
        // Only the fault of the current case may answer, so the one before is removed first.
        m_service->clear_faults();
        devservice::FaultScript fault;
        fault.method = "GET";
        fault.path = "/api/v1/clients/browse";
        fault.status = c.status;
        fault.body = c.body;
        // The target asks for page 9, which no call here does, so a followed redirect would show
        // among the recorded requests.
        if (c.status == 302)
            fault.headers = {{"Location", m_service->workspace_origin() + "/api/v1/clients/browse?q=&page=9"}};
        m_service->add_fault(fault);
        auto const answer = get("/clients/browse?q=&page=1");
        ASSERT_FALSE(answer) << c.status << " " << c.body;
        EXPECT_EQ(answer.error().kind(), c.kind) << c.status << " " << c.body;
        EXPECT_EQ(answer.error().api_status(), c.api_status) << c.status << " " << c.body;
    }
    // The redirect was never followed.
    for (auto const& request : m_service->requests())
        EXPECT_EQ(request.target.find("page=9"), std::string::npos);
    // One request for each case also rules out a silent retry.
    EXPECT_EQ(m_service->requests().size(), cases.size());
}

TEST_F(ApiRequestTest, UndecodableAnswerHasTheConnectionText)
{
    store_token();
    devservice::FaultScript fault;
    fault.path = "/api/v1/clients/browse";
    fault.status = 200;
    // The closing brace is missing, so parsing fails after the secret has been read. The debug
    // text must not quote the body.
    fault.body = "{\"token\":\"secret-in-body\"";
    m_service->add_fault(fault);
    auto const answer = get("/clients/browse?q=&page=1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display_text(), "The connection failed. Check your internet connection and retry");
    EXPECT_EQ(answer.error().debug_text().find("secret-in-body"), std::string::npos);
}

TEST_F(ApiRequestTest, TypedFormReadsAnEnvelopeOnly)
{
    store_token();
    devservice::FaultScript fault;
    fault.path = "/api/v1/uploads/*";
    fault.status = 200;
    fault.times = 0;
    // The space after the last brace is deliberate: white space may follow the JSON, while other
    // text after it is refused, as in the table of statuses.
    fault.body
        = R"({"data":{"uuid":"s1","status":"pending","transport":{"parts":{"1":"https://b.storage.localhost/1"}}}} )";
    auto const id = m_service->add_fault(fault);
    (void)id;
    auto const envelope
        = api_request_envelope(m_app.app(), account(), HttpMethod::Get, "/uploads/s1", std::nullopt, m_config);
    ASSERT_TRUE(envelope) << envelope.error().debug_text();
    EXPECT_EQ(envelope->data.uuid, "s1");
    EXPECT_EQ(envelope->data.transport.parts.at("1"), "https://b.storage.localhost/1");

    m_service->clear_faults();
    // This is valid JSON, but status and transport are missing. The typed form reports that as a
    // network failure, just like a body that cannot be parsed.
    fault.body = R"({"data":{"uuid":"s1"}})";
    m_service->add_fault(fault);
    auto const missing
        = api_request_envelope(m_app.app(), account(), HttpMethod::Get, "/uploads/s1", std::nullopt, m_config);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::Network));
}

TEST_F(ApiRequestTest, NothingIsSentWithoutAToken)
{
    auto const none = get("/clients/browse?q=&page=1");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(ErrorKind::SignInRejected));

    store_token();
    // The token is stored, but the store cannot be read. That must not look like a missing token,
    // which would send the user to sign in again.
    m_app.platform().credentials->set_available(false);
    auto const locked = get("/clients/browse?q=&page=1");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display_text(), "The secure credential store is unavailable");

    EXPECT_TRUE(m_service->requests().empty());
    EXPECT_EQ(connections(), 0u);
}

TEST_F(ApiRequestTest, HeaderValueWithALineBreakIsNeverSent)
{
    // A line break would end the header and let the rest of the token pass as a header of its own.
    // The last token holds a zero byte and needs its length, 3 + 1 + 3 = 7, because a plain
    // literal would end at the zero.
    for (std::string const& token :
         std::vector<std::string>{"abc\r\nX-Injected: 1", "abc\ndef", "abc\rdef", std::string("abc\0def", 7)}) {
        store_token(token);
        auto const answer = get("/clients/browse?q=&page=1");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().is(ErrorKind::Network));
    }
    EXPECT_EQ(connections(), 0u);
}

TEST_F(ApiRequestTest, OnlyTheConfiguredTrustIsTrusted)
{
    store_token();
    auto release_like = m_config;
    // Without the extra certificate the client has no root for the service, so the TLS handshake
    // fails and no request is recorded. The change is made on a copy of the settings.
    release_like.http.extra_ca_pem.clear();
    auto const answer
        = api_request(m_app.app(), account(), HttpMethod::Get, "/clients/browse?q=&page=1", std::nullopt, release_like);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(ErrorKind::Network));
    EXPECT_TRUE(m_service->requests().empty());
}

TEST_F(ApiRequestTest, DroppedConnectionAndTimeoutAreNetwork)
{
    store_token();
    devservice::FaultScript drop;
    drop.path = "/api/v1/clients/browse";
    drop.action = devservice::FaultAction::drop;
    m_service->add_fault(drop);
    auto const dropped = get("/clients/browse?q=&page=1");
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().is(ErrorKind::Network));

    devservice::FaultScript slow;
    slow.path = "/api/v1/clients/browse";
    slow.action = devservice::FaultAction::delay;
    slow.delay = std::chrono::milliseconds(1500);
    m_service->add_fault(slow);
    auto quick = m_config;
    // The service waits 1500 ms and the client gives up after 300 ms, so the timeout comes first
    // by a wide margin while the test stays short.
    quick.http.request_timeout = std::chrono::milliseconds(300);
    auto const late
        = api_request(m_app.app(), account(), HttpMethod::Get, "/clients/browse?q=&page=1", std::nullopt, quick);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(ErrorKind::Network));
}

TEST_F(ApiRequestTest, CurrentAccountCopiesOrRefuses)
{
    auto& state = m_app.manage_state();
    auto const none = current_account(state);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display_text(), "Sign in to continue");

    *state.signed_in.write() = account();
    // The write lock in the line above lasts only for that statement, so the account can be read
    // here.
    auto const signed_in = current_account(state);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(*signed_in, account());

    // A poisoned slot is treated like one with nobody signed in: the same text, and no account,
    // although one was written before.
    testing::poison(state.signed_in);
    auto const poisoned = current_account(state);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error().display_text(), "Sign in to continue");
}

} // namespace
} // namespace vensilor::network
