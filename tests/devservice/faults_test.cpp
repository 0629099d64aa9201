/*
 * Scripts faults into a running service and checks what a client then sees. A script names a
 * method, a host, a path pattern and an action; matching requests use it up, and the route then
 * answers as usual, which several checks confirm by asking again. Scripts go in through add_fault
 * or, in the last test, as JSON over the admin route. Uploads run in the order open, storage PUT,
 * completion, so a wrong ETag from the middle step can be followed into the last one.
 */
#include <fstream>

#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

using nlohmann::json;

class FaultTest : public ServiceTest {
protected:
    void SetUp() override
    {
        Settings settings;
        // Needed by the admin test alone; the others add their scripts in process.
        settings.admin_route = AdminRoute::on;
        start(std::move(settings));
        token = service().issue_token();
    }

    // Sets only what is passed in. The count of uses keeps its default, which the tests below show
    // to be one request, and a * in the path stands for a part that varies, such as an id.
    FaultScript fault(char const* method, HostKind host, char const* path, FaultAction action)
    {
        FaultScript f;
        f.method = method;
        f.host = host;
        f.path = path;
        f.action = action;
        return f;
    }

    // A fresh pending whole-file upload of `bytes`; gives its storage address.
    std::string open_upload(std::string const& bytes, std::string const& checksum, char const* operation)
    {
        const Answer opened = post_json(api("/clients/" + std::string(bakery) + "/uploads"), token,
                                        {{"checksum", checksum},
                                         {"content_type", "text/plain"},
                                         {"destination", "root"},
                                         {"file_name", "note.txt"},
                                         {"file_size", bytes.size()},
                                         {"folder_uuid", nullptr},
                                         {"operation_uuid", operation},
                                         {"part_checksums", json::array()}});
        // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile
        // in a function that gives a string.
        EXPECT_EQ(opened.status, 201) << opened.body;
        session = opened.json().at("data").value("uuid", "");
        return opened.json().at("data").at("transport").value("url", "");
    }

    std::string token;
    // The uuid of the upload that open_upload opened last, needed for the address of its
    // completion; a further call overwrites it.
    std::string session;
};

TEST_F(FaultTest, ScriptsChangeTheAnswersOfTheirRoutesOnly)
{
    const std::string clients = api("/clients/browse?q=&page=1");
    // The script's path has no query, yet it catches the address above with its ?q=&page=1: only
    // the path takes part in the match.
    FaultScript unavailable = fault("GET", HostKind::workspace, "/api/v1/clients/browse", FaultAction::respond);
    unavailable.status = 503;
    unavailable.body = R"({"code":"maintenance"})";
    // Two requests get the 503, and the third reaches the real listing.
    unavailable.times = 2;
    service().add_fault(unavailable);
    FaultScript redirect = fault("GET", HostKind::workspace, "/api/v1/clients/*/jobs", FaultAction::respond);
    redirect.status = 302;
    redirect.headers = {{"Location", "https://elsewhere.localhost/"}};
    service().add_fault(redirect);
    service().add_fault(fault("POST", HostKind::workspace, "/api/v1/clients/*/folders", FaultAction::two_factor));
    service().add_fault(fault("GET", HostKind::workspace, "/api/v1/files/*/edit", FaultAction::drop));

    for (int i = 0; i < 2; ++i) {
        const Answer a = get(clients, token);
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.json().value("code", ""), "maintenance");
    }
    EXPECT_EQ(get(clients, token).status, 200);
    const Answer moved = get(api("/clients/" + std::string(bakery) + "/jobs?page=1"), token);
    // The client does not ask libcurl to follow redirects, so the 302 itself arrives here and the
    // host in Location is not contacted.
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.header("location"), "https://elsewhere.localhost/");
    const Answer two_factor = post_json(api("/clients/" + std::string(bakery) + "/folders"), token,
                                        {{"name", "A"}, {"parent_uuid", nullptr}});
    EXPECT_EQ(two_factor.status, 403);
    EXPECT_EQ(two_factor.json().value("code", ""), "two_factor_setup_required");
    const Answer dropped = get(api("/files/9823beb1-e6ba-4ad7-8de4-5321ad915a36/edit"), token);
    EXPECT_NE(dropped.code, CURLE_OK);
    // No response line came before the connection went, so libcurl has no status to give and
    // reports 0.
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(get(api("/files/9823beb1-e6ba-4ad7-8de4-5321ad915a36/edit"), token).status, 200);

    // Every request is recorded with its connection, line, size and outcome.
    auto const log = service().requests();
    // Two 503s, the real listing, the redirect, the folder POST, the drop and the repeated edit
    // make seven. That puts the POST at index 4, the drop at 5 and the successful edit at 6.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].fault, "respond");
    EXPECT_EQ(log[0].target, "/api/v1/clients/browse?q=&page=1");
    EXPECT_EQ(log[0].version, "HTTP/1.1");
    EXPECT_EQ(log[0].host, "workspace.localhost:" + std::to_string(service().port()));
    EXPECT_EQ(log[4].method, "POST");
    EXPECT_EQ(log[4].body_size, log[4].body.size());
    EXPECT_GT(log[4].body_size, 0u);
    EXPECT_EQ(log[5].status, 0);
    EXPECT_EQ(log[5].fault, "drop");
    EXPECT_EQ(log[6].status, 200);
    for (std::size_t i = 1; i < log.size(); ++i)
        EXPECT_NE(log[i].connection, log[i - 1].connection);
}

TEST_F(FaultTest, StorageFaultsExpireAddressesStallBodiesAndMisnameParts)
{
    const std::string bytes(4000, 'n');
    const std::string checksum = checksum_of(bytes);
    const std::string address = open_upload(bytes, checksum, "aaaaaaaa-1b3d-4e5f-8a7b-9c0d1e2f3a4b");
    const std::vector<std::string> headers{"Content-Type: text/plain", "x-amz-checksum-sha256: " + checksum};

    // This PUT uses the script up, so the very same address works again in the next PUT although
    // it was just reported as expired.
    service().add_fault(fault("PUT", HostKind::storage, "/uploads/*/object", FaultAction::expired_address));
    const Answer expired = send({"PUT", address, headers, bytes});
    EXPECT_EQ(expired.status, 403);
    // The text tells expiry apart from other 403 answers, such as the one for an altered address.
    EXPECT_NE(expired.body.find("Request has expired"), std::string::npos);

    // Only the ETag named in the answer is changed. The PUT still gives 200 and the completion
    // below accepts the upload.
    service().add_fault(fault("PUT", HostKind::storage, "/uploads/*/object", FaultAction::wrong_etag));
    const Answer misnamed = send({"PUT", address, headers, bytes});
    ASSERT_EQ(misnamed.status, 200) << misnamed.body;
    const Answer refused = post_json(api("/uploads/" + session + "/complete"), token, {{"parts", json::array()}});
    EXPECT_EQ(refused.status, 200) << "a whole-file upload lists no parts, so its ETag is not checked";
    // The stored file's download stalls part way through its body.
    const Answer edit = get(api("/files/9823beb1-e6ba-4ad7-8de4-5321ad915a36/edit"), token);
    FaultScript stall = fault("GET", HostKind::storage, "/files/*/versions/*", FaultAction::stall);
    // The headers go out with status 200 and the full length, then the body stops after 100 bytes.
    // The 200 ms delay is far below the client's 30 second timeout, so the error is a short body
    // and not a timeout.
    stall.stall_after = 100;
    stall.delay = std::chrono::milliseconds(200);
    service().add_fault(stall);
    const Answer stalled = send({"GET", edit.json().at("data").value("download_url", ""), {}, std::nullopt});
    EXPECT_EQ(stalled.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(stalled.status, 200);
    EXPECT_EQ(stalled.body.size(), 100u);
}

TEST_F(FaultTest, WrongPartEtagFailsTheCompletion)
{
    // One full part and ten bytes more, so the file needs exactly two parts.
    const std::string part1(part_size, 'p');
    const std::string part2(10, 'q');
    const std::string sum1 = checksum_of(part1);
    const std::string sum2 = checksum_of(part2);
    // Taken over the joined bytes; it is not derived from the two part checksums.
    const std::string whole = checksum_of(part1 + part2);
    const Answer opened = post_json(api("/clients/" + std::string(bakery) + "/uploads"), token,
                                    {{"checksum", whole},
                                     {"content_type", "text/plain"},
                                     {"destination", "root"},
                                     {"file_name", "big.txt"},
                                     {"file_size", part1.size() + part2.size()},
                                     {"folder_uuid", nullptr},
                                     {"operation_uuid", "bbbbbbbb-1b3d-4e5f-8a7b-9c0d1e2f3a4b"},
                                     {"part_checksums", {sum1, sum2}}});
    ASSERT_EQ(opened.status, 201) << opened.body;
    // An object that maps the part number, written as a string, to that part's storage address.
    const json parts = opened.json().at("data").at("transport").at("parts");
    // The pattern ends in parts/2, so part 1 still gets its true ETag and the refusal can only
    // come from part 2.
    service().add_fault(fault("PUT", HostKind::storage, "/uploads/*/parts/2", FaultAction::wrong_etag));
    const Answer a = send({"PUT", parts.value("1", ""), {"x-amz-checksum-sha256: " + sum1}, part1});
    const Answer b = send({"PUT", parts.value("2", ""), {"x-amz-checksum-sha256: " + sum2}, part2});
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    const std::string uuid = opened.json().at("data").value("uuid", "");
    // nlohmann::json turns a brace list of pairs that begin with a string into an object and other
    // lists into arrays, so parts becomes an array of two objects.
    const json listed{
        {"parts", {{{"ETag", a.header("etag")}, {"PartNumber", 1}}, {{"ETag", b.header("etag")}, {"PartNumber", 2}}}}};
    // The refusal must leave the upload open, or the repeated PUT and the second completion could
    // not succeed.
    EXPECT_EQ(post_json(api("/uploads/" + uuid + "/complete"), token, listed).status, 400);
    // Sent again, part 2 gets its own ETag and the upload completes.
    const Answer again = send({"PUT", parts.value("2", ""), {"x-amz-checksum-sha256: " + sum2}, part2});
    const json fixed{
        {"parts",
         {{{"ETag", a.header("etag")}, {"PartNumber", 1}}, {{"ETag", again.header("etag")}, {"PartNumber", 2}}}}};
    EXPECT_EQ(post_json(api("/uploads/" + uuid + "/complete"), token, fixed).status, 200);
}

TEST_F(FaultTest, AdminRouteTakesScriptsOnlyWithItsToken)
{
    // The service leaves its admin token in the output folder, where a process other than this one
    // can pick it up.
    std::ifstream file(dir() / "admin-token");
    std::string admin;
    std::getline(file, admin);
    ASSERT_EQ(admin, service().admin_token());
    const std::string faults = service().workspace_origin() + "/admin/faults";
    // Names a status but no action; the 500 below shows that this is taken as an answer with that
    // status.
    const json script{{"method", "GET"}, {"host", "workspace"}, {"path", "/api/v1/clients/browse"}, {"status", 500}};
    EXPECT_EQ(post_json(faults, "", script).status, 401);
    // The API token is a valid one, but it does not open the admin route.
    EXPECT_EQ(post_json(faults, token, script).status, 401);
    // Sent with the right token, so the unknown action is what earns the 422.
    EXPECT_EQ(post_json(faults, admin, {{"path", "/x"}, {"action", "explode"}}).status, 422);
    EXPECT_EQ(post_json(faults, admin, script).status, 201);
    EXPECT_EQ(get(api("/clients/browse?q=&page=1"), token).status, 500);
    EXPECT_EQ(get(api("/clients/browse?q=&page=1"), token).status, 200);

    const Answer log = get(service().workspace_origin() + "/admin/requests", admin);
    ASSERT_EQ(log.status, 200);
    // Four posts to the admin route and two listings came before, which makes six. The lower bound
    // leaves open whether the request for the log counts itself.
    EXPECT_GE(log.json().size(), 6u);
}

} // namespace
} // namespace vensilor::devservice::testing
