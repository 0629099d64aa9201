/*
 * Pins the text the workspace API is sent: paths with their queries, JSON bodies, accepted uuid
 * spellings, and the choice of credentials for a download address. These checks call functions and
 * compare results without a server. The logout checks go through the in-process service instead:
 * they issue a token there, call the real sender, and then read back the recorded request or
 * script a fault to see which outcome is reported.
 */
#include <gtest/gtest.h>

#include "app/network/api_request.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "app/network/endpoints.hpp"

namespace vensilor::network {
namespace {

TEST(Endpoints, PathsAndQueries)
{
    // Page 0 is sent as page 1, so a caller cannot ask for a page below the first. The space
    // becomes "+" and the "&" becomes "%26"; left bare, the "&" would end the q value early.
    EXPECT_EQ(browse_clients_path("a b&c", 0), "/clients/browse?q=a+b%26c&page=1");
    // The largest 32-bit page number goes through unchanged, and an empty search still sends its q
    // key.
    EXPECT_EQ(browse_clients_path("", 4294967295u), "/clients/browse?q=&page=4294967295");
    EXPECT_EQ(browse_clients_path("~*'", 2), "/clients/browse?q=%7E*%27&page=2");
    // With no folder the key stays in the query with an empty value; it is not left out.
    EXPECT_EQ(browse_folders_path("C", std::nullopt, 1), "/clients/C/folders?parent_uuid=&page=1");
    EXPECT_EQ(browse_folders_path("C", "F", 3), "/clients/C/folders?parent_uuid=F&page=3");
    EXPECT_EQ(browse_files_path("C", std::nullopt, 0), "/clients/C/files?folder_uuid=&page=1");
    EXPECT_EQ(browse_jobs_path("C", 0), "/clients/C/jobs?page=1");
    EXPECT_EQ(open_for_editing_path("F"), "/files/F/edit");
}

TEST(Endpoints, SearchTextIsCutAtTwoHundredScalarValues)
{
    // 250 letters of two bytes make 500 bytes. A cut counted in bytes would keep 100 letters; the
    // one counted in scalar values keeps 200, each written as two escapes.
    std::string text;
    for (int i = 0; i < 250; ++i)
        text += "\xC3\xA9"; // é: two bytes, one scalar value
    auto const path = browse_clients_path(text, 1);
    std::string expected = "/clients/browse?q=";
    for (int i = 0; i < 200; ++i)
        expected += "%C3%A9";
    EXPECT_EQ(path, expected + "&page=1");
    // "ab" and one four-byte character are three scalar values in six bytes. The literal is split
    // because "c" and "d" are hex digits and would otherwise be read as part of the last escape.
    EXPECT_EQ(first_scalar_values("ab\xF0\x9F\x92\xA9"
                                  "cd",
                                  3),
              "ab\xF0\x9F\x92\xA9");
    EXPECT_EQ(first_scalar_values(std::string(250, 'x'), 200).size(), 200u);
}

TEST(Endpoints, FolderBodiesHaveTheirKeysInByteOrder)
{
    auto const top = create_folder_call("C", " Name ", std::nullopt);
    EXPECT_EQ(top.method, HttpMethod::Post);
    EXPECT_EQ(top.path, "/clients/C/folders");
    // The name keeps its outer spaces, and a missing parent is written as null where the key could
    // have been dropped.
    EXPECT_EQ(*records::write_json_value(*top.body), R"({"name":" Name ","parent_uuid":null})");
    auto const nested = create_folder_call("C", "N", "P");
    EXPECT_EQ(*records::write_json_value(*nested.body), R"({"name":"N","parent_uuid":"P"})");
    auto const rename = rename_folder_call("C", "F", "R");
    EXPECT_EQ(rename.method, HttpMethod::Patch);
    EXPECT_EQ(rename.path, "/clients/C/folders/F");
    EXPECT_EQ(*records::write_json_value(*rename.body), R"({"name":"R"})");
}

TEST(Endpoints, UuidForms)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    // Hex digits may be of either case, but the urn prefix must be lower case. The 32 digits
    // without hyphens are accepted only bare, not within braces or after the prefix. Near misses
    // stand beside the good forms: a digit short, an underscore for a hyphen, a "g", an unclosed
    // brace.
    std::vector<Case> const cases = {
        {"0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01", true},
        {"0B0E7B5E-3A4F-4C43-9A57-2F1E1C5D6A01", true},
        {"0b0e7b5e3a4f4c439a572f1e1c5d6a01", true},
        {"{0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01}", true},
        {"{0b0e7b5e3a4f4c439a572f1e1c5d6a01}", false},
        {"urn:uuid:0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01", true},
        {"URN:UUID:0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01", false},
        {"urn:uuid:0b0e7b5e3a4f4c439a572f1e1c5d6a01", false},
        {"0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a0", false},
        {"0b0e7b5e-3a4f-4c43-9a57_2f1e1c5d6a01", false},
        {"0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a0g", false},
        {"{0b0e7b5e-3a4f-4c43-9a57-2f1e1c5d6a01", false},
        {"../clients/x", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_uuid_text(c.text), c.accepted) << c.text;
}

TEST(Endpoints, DownloadTargetFollowsTheOrigin)
{
    records::Account account;
    account.origin = "https://ws.example";
    ServerConfig config;
    config.storage_suffix = ".amazonaws.com";

    auto const own = download_target(account, "https://WS.example:443/files/x/content", config);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->auth, DownloadAuth::WorkspaceToken);

    // A host under the storage suffix is allowed but gets no token: the workspace credential must
    // not go to another origin.
    auto const storage = download_target(account, "https://b.s3.amazonaws.com/x?sig=1", config);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->auth, DownloadAuth::None);

    // Its WHATWG origin is the workspace's, and that is the host it is sent to.
    auto const tricky = download_target(account, "https://ws.example\\@evil.com/", config);
    ASSERT_TRUE(tricky);
    EXPECT_EQ(*tricky->url.host, "ws.example");

    // Neither the account's origin nor under the suffix, so it is refused with the storage check's
    // message. The next case shows that another port on the same host is another origin too.
    auto const other = download_target(account, "https://evil.example/x", config);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().display_text(), "The upload address is invalid");
    auto const port = download_target(account, "https://ws.example:8443/x", config);
    ASSERT_FALSE(port);

    // Text that does not parse at all has a message of its own.
    auto const garbage = download_target(account, "not a url", config);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().display_text(), "The download address is invalid");
}

class LogoutTest : public testing::DevServiceTest { };

TEST_F(LogoutTest, SendsNoBodyAndNoContentType)
{
    auto const token = m_service->issue_token();
    EXPECT_EQ(send_logout(account(), token, m_config), LogoutOutcome::Done);
    auto const requests = m_service->requests();
    // The fixture clears its start-up probe from the record, so the logout is the only request
    // counted.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/auth/logout");
    EXPECT_EQ(requests[0].body_size, 0u);
    // The whole list is compared, so an added header such as Content-Type fails the test. The
    // entries must stand in byte order, because sent_headers sorts what it returns.
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"Accept", "application/json"},
        {"Authorization", "Bearer " + token},
        {"Content-Length", "0"},
        {"Host", "workspace.localhost:" + std::to_string(m_service->port())},
        {"User-Agent", "VensilorDesktop/0.1.11 (linux)"},
    };
    EXPECT_EQ(sent_headers(requests[0]), expected);

    // The token is gone now: the service answers 401, which counts as done.
    EXPECT_EQ(send_logout(account(), token, m_config), LogoutOutcome::Done);
}

TEST_F(LogoutTest, OtherStatusesAndNoReply)
{
    auto const token = m_service->issue_token();
    // Unlike 401, these answers do not show that the token is gone. A redirect counts as a refusal
    // as well.
    for (int status : {500, 302, 403}) {
        devservice::FaultScript fault;
        fault.path = "/api/v1/auth/logout";
        fault.status = status;
        m_service->add_fault(fault);
        EXPECT_EQ(send_logout(account(), token, m_config), LogoutOutcome::Refused) << status;
    }
    // The connection ends without a status, which callers can tell apart from a server that said
    // no.
    devservice::FaultScript drop;
    drop.path = "/api/v1/auth/logout";
    drop.action = devservice::FaultAction::drop;
    m_service->add_fault(drop);
    EXPECT_EQ(send_logout(account(), token, m_config), LogoutOutcome::NoReply);
}

} // namespace
} // namespace vensilor::network
