/*
 * Runs the browse commands against a test service and checks both ends: the request that goes out,
 * and the answer, log line or event that comes back. Outcomes are compared as text, with "result "
 * before JSON and "message " before words for the user. A test signs in or out first, then scripts
 * the service's replies where it needs special ones. Requests and log lines pile up within a test,
 * so loops clear them or compare with an earlier count. The last test dispatches directly, because
 * it needs two commands in flight at once.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_fixture.hpp"

namespace vensilor::commands {
namespace {

// A client id, and below it the id of a folder that this client has on the test service.
constexpr char bakery[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr char year_end[] = "683447c1-0cc8-4f11-9d4e-abbd1fcfb980";
// The answer when an id has an unacceptable form. It is the same for a client and a folder, so it
// does not tell which of them was refused.
constexpr char unavailable[] = "message This Client or folder is unavailable";

class BrowseCommandsTest : public testing::CommandTest { };

// Builds one member of a JSON object. The value is quoted and escaped by the JSON writer, but the
// key goes in as it is and must need no escaping.
std::string text_member(std::string const& key, std::string const& value)
{
    return "\"" + key + "\":" + records::JsonValue(value).dump();
}

// Checks how arguments become a request target. Page 0 is sent as page 1 and other pages go
// unchanged, up to 4294967295, the largest u32. A folder that is null or left out becomes an empty
// parameter. The search text is form-encoded: "a b&c" turns into "a+b%26c", so its ampersand
// cannot start a new parameter, and é is encoded byte by byte as %C3%A9.
TEST_F(BrowseCommandsTest, EachListingAsksForItsExactPath)
{
    sign_in();
    std::string const c = bakery;
    struct Case {
        std::string command;
        std::string args;
        std::string target;
    };
    std::vector<Case> const cases = {
        {"browse_folders", R"({"client":")" + c + R"(","folder":null,"page":0})",
         "/api/v1/clients/" + c + "/folders?parent_uuid=&page=1"},
        {"browse_folders", R"({"page":2,"client":")" + c + R"("})",
         "/api/v1/clients/" + c + "/folders?parent_uuid=&page=2"},
        {"browse_files", R"({"client":")" + c + R"(","folder":")" + year_end + R"(","page":3})",
         "/api/v1/clients/" + c + "/files?folder_uuid=" + year_end + "&page=3"},
        {"browse_jobs", R"({"client":")" + c + R"(","page":0})", "/api/v1/clients/" + c + "/jobs?page=1"},
        {"browse_jobs", R"({"client":")" + c + R"(","page":4294967295})",
         "/api/v1/clients/" + c + "/jobs?page=4294967295"},
        {"browse_clients", R"({"query":"a b&c","page":3})", "/api/v1/clients/browse?q=a+b%26c&page=3"},
        {"browse_clients", R"({"query":"","page":0})", "/api/v1/clients/browse?q=&page=1"},
        {"browse_clients", R"({"query":" *~ é","page":1})", "/api/v1/clients/browse?q=+*%7E+%C3%A9&page=1"},
        // Other forms of an id go as they were sent.
        {"browse_files", R"({"client":"5E6A0A2E-DD70-434D-81D7-7CFFB7DECC0C","page":1})",
         "/api/v1/clients/5E6A0A2E-DD70-434D-81D7-7CFFB7DECC0C/files?folder_uuid=&page=1"},
        // Braces go into the path as they are, where the service reads them as part of the id.
        {"browse_folders", R"({"client":"{)" + c + R"(}","page":1})",
         "/api/v1/clients/{" + c + "}/folders?parent_uuid=&page=1"},
        {"browse_jobs", R"({"client":"{)" + c + R"(}","page":1})", "/api/v1/clients/{" + c + "}/jobs?page=1"},
        {"browse_files", R"({"client":")" + c + R"(","folder":"{)" + year_end + R"(}","page":1})",
         "/api/v1/clients/" + c + "/files?folder_uuid={" + year_end + "}&page=1"},
        {"browse_jobs", R"({"client":"urn:uuid:)" + c + R"(","page":1})",
         "/api/v1/clients/urn:uuid:" + c + "/jobs?page=1"},
        {"browse_files", R"({"client":"5e6a0a2edd70434d81d77cffb7decc0c","page":1})",
         "/api/v1/clients/5e6a0a2edd70434d81d77cffb7decc0c/files?folder_uuid=&page=1"},
    };
    for (auto const& each : cases) {
        // Leaves only this case's requests for the comparison below, which also proves that one
        // command sends exactly one request.
        m_service->clear_requests();
        auto const answer = call(each.command, each.args);
        EXPECT_TRUE(answer.starts_with("result {")) << each.args << ": " << answer;
        EXPECT_EQ(targets(), std::vector<std::string>{"GET " + each.target}) << each.args;
    }
    // Checked once after the loop, as neither list is cleared: no successful listing may raise an
    // event or write to the log.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log_lines().empty());
}

// The limit counts characters, neither bytes nor encoded text. The second query is 200 two-byte
// letters and an x, 401 bytes in all; its 200 letters survive, 1200 characters once encoded, and
// the x goes. A limit of 200 bytes would have kept only 100 letters.
TEST_F(BrowseCommandsTest, TheSearchIsCutToItsFirst200ScalarValues)
{
    sign_in();
    std::string const long_query(250, 'a');
    ASSERT_TRUE(call("browse_clients", "{" + text_member("query", long_query) + R"(,"page":1})").starts_with("result"));
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9"; // é, two bytes each
    ASSERT_TRUE(call("browse_clients", "{" + text_member("query", wide + "x") + R"(,"page":1})").starts_with("result"));
    std::string encoded;
    for (int i = 0; i < 200; ++i)
        encoded += "%C3%A9";
    // Nothing was cleared between the two calls, so both targets are here in the order they were
    // sent.
    EXPECT_EQ(targets(),
              (std::vector<std::string>{"GET /api/v1/clients/browse?q=" + std::string(200, 'a') + "&page=1",
                                        "GET /api/v1/clients/browse?q=" + encoded + "&page=1"}));
}

TEST_F(BrowseCommandsTest, AnswersTheServiceJsonWithItsKeysInByteOrder)
{
    sign_in();
    EXPECT_EQ(call("browse_folders",
                   R"({"client":")" + std::string(bakery) + R"(","folder":")" + year_end + R"(","page":1})"),
              R"(result {"data":[{"name":"Bank statements","parent_uuid":"683447c1-0cc8-4f11-9d4e-abbd1fcfb980",)"
              R"("uuid":"d330a549-4d14-4f1a-8cc3-46363c234038"}],"next_page":null})");

    // A fault script can also carry a successful reply, which here supplies a body with its keys
    // out of order. The star in the path stands for the client id.
    devservice::FaultScript unsorted;
    unsorted.path = "/api/v1/clients/*/files";
    unsorted.status = 200;
    unsorted.body = R"({ "z": 1, "a": {"d": [{"y": "\u00e9", "b": 2, "B": 3}], "c": null}, "_": [] })";
    unsorted.headers = {{"Content-Type", "application/json"}};
    m_service->add_fault(unsorted);
    EXPECT_EQ(call("browse_files", R"({"client":")" + std::string(bakery) + R"(","page":1})"),
              "result {\"_\":[],\"a\":{\"c\":null,\"d\":[{\"B\":3,\"b\":2,\"y\":\"\xC3\xA9\"}]},\"z\":1}");
}

// Refusals of the page's arguments and of the body, each with what it leaves in the error log.
TEST_F(BrowseCommandsTest, RefusalsAndWhatIsLogged)
{
    sign_in();
    std::string const c = bakery;
    struct Case {
        std::string command;
        std::string args;
        std::string answer;
        std::vector<std::string> log;
    };
    // Ids are checked before a target is built from them, since text such as "../" or "&page=9"
    // would change which path or parameters are requested. An empty folder is refused, although
    // null means no folder. Folder and file listings log the refusal, while browse_jobs gives the
    // same answer and logs nothing. In the page cases, 4294967296 is one more than a u32 can hold.
    std::vector<Case> const cases = {
        {"browse_folders",
         R"({"client":")" + c + R"(","folder":"","page":1})",
         unavailable,
         {"folders: This Client or folder is unavailable"}},
        {"browse_files",
         R"({"client":"../../auth/logout?","page":1})",
         unavailable,
         {"files: This Client or folder is unavailable"}},
        {"browse_files",
         R"({"client":")" + c + R"(","folder":")" + std::string(year_end) + R"(&page=9","page":1})",
         unavailable,
         {"files: This Client or folder is unavailable"}},
        {"browse_files",
         R"({"client":" )" + c + R"(","page":1})",
         unavailable,
         {"files: This Client or folder is unavailable"}},
        {"browse_jobs", R"({"client":")" + c + R"(/x","page":1})", unavailable, {}},
        {"browse_folders",
         R"({"client":"URN:UUID:)" + c + R"(","page":1})",
         unavailable,
         {"folders: This Client or folder is unavailable"}},
        // Braces hold the hyphenated form only.
        {"browse_folders",
         R"({"client":"{5e6a0a2edd70434d81d77cffb7decc0c}","page":1})",
         unavailable,
         {"folders: This Client or folder is unavailable"}},
        {"browse_files",
         R"({"client":")" + c + R"(","folder":"{683447c10cc84f119d4eabbd1fcfb980}","page":1})",
         unavailable,
         {"files: This Client or folder is unavailable"}},
        {"browse_jobs", R"({"client":"{5E6A0A2EDD70434D81D77CFFB7DECC0C}","page":1})", unavailable, {}},
        {"browse_jobs", R"({"client":"urn:uuid:5e6a0a2edd70434d81d77cffb7decc0c","page":1})", unavailable, {}},
        // The frame's refusals are never logged, and the body does not run.
        {"browse_clients",
         R"({"query":"a","page":-1})",
         "message The command browse_clients refused its argument page: invalid value: integer `-1`, expected u32",
         {}},
        {"browse_clients",
         R"({"query":"a","page":1.5})",
         "message The command browse_clients refused its argument page: invalid type: floating point `1.5`, expected "
         "u32",
         {}},
        {"browse_clients",
         R"({"query":"a","page":"2"})",
         "message The command browse_clients refused its argument page: invalid type: string, expected u32",
         {}},
        {"browse_clients",
         R"({"query":"a","page":4294967296})",
         "message The command browse_clients refused its argument page: invalid value: integer `4294967296`, expected "
         "u32",
         {}},
        {"browse_files",
         R"({"client":")" + c + R"(","folder":7,"page":1})",
         "message The command browse_files refused its argument folder: invalid type: integer `7`, expected a string",
         {}},
        {"browse_jobs",
         R"({"page":1})",
         "message The command browse_jobs refused its argument client: missing field `client`",
         {}},
        {"browse_folders",
         R"({"client":null,"page":1})",
         "message The command browse_folders refused its argument client: invalid type: null, expected a string",
         {}},
    };
    for (auto const& each : cases) {
        // The log keeps growing through the table, so the lines already there are counted now and
        // dropped from the copy below, leaving what this case added.
        auto const before = log_lines().size();
        EXPECT_EQ(call(each.command, each.args), each.answer) << each.args;
        auto lines = log_lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(lines, each.log) << each.args;
    }
    // Requests are not cleared in this test, so one check covers the whole table.
    EXPECT_TRUE(m_service->requests().empty()) << "nothing refused reaches the service";
    EXPECT_TRUE(events().empty());
}

// With no account, all four commands give the same answer, but only folders and files log it. The
// client search stays silent here even though it does log failures of the request itself, as the
// table in the next test shows.
TEST_F(BrowseCommandsTest, SignedOutOnlyTheListingsLog)
{
    sign_out_locally();
    std::string const c = bakery;
    EXPECT_EQ(call("browse_clients", R"({"query":"a","page":1})"), "message Sign in to continue");
    EXPECT_EQ(call("browse_jobs", R"({"client":")" + c + R"(","page":1})"), "message Sign in to continue");
    EXPECT_EQ(call("browse_folders", R"({"client":")" + c + R"(","page":1})"), "message Sign in to continue");
    EXPECT_EQ(call("browse_files", R"({"client":")" + c + R"(","page":1})"), "message Sign in to continue");
    // A bad id is reported before the missing account.
    EXPECT_EQ(call("browse_jobs", R"({"client":"x","page":1})"), unavailable);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"folders: Sign in to continue", "files: Sign in to continue"}));
    EXPECT_TRUE(m_service->requests().empty());
}

// Checks what the user is told and what is logged when the arguments are good but the request
// fails. An empty or broken 2xx body gets the same answer as a dropped connection, and a missing
// token the same as a 401. Jobs failures are answered but not logged.
TEST_F(BrowseCommandsTest, FailuresOfTheRequest)
{
    std::string const c = bakery;
    std::string const listing = R"({"client":")" + c + R"(","page":1})";
    std::string const connection = "message The connection failed. Check your internet connection and retry";
    struct Case {
        std::string what;
        // Runs just before the command, after the loop has restored the service and the credential
        // store.
        std::function<void()> arrange;
        std::string command;
        std::string answer;
        std::string log_start; // empty: nothing logged
    };
    // Scripts a plain reply with this status and body for the paths that match.
    auto respond = [this](std::string path, int status, std::string body) {
        devservice::FaultScript fault;
        fault.path = std::move(path);
        fault.status = status;
        fault.body = std::move(body);
        m_service->add_fault(fault);
    };
    std::vector<Case> const cases = {
        {"404 of the Jobs", [&] { respond("/api/v1/clients/*/jobs", 404, "{}"); }, "browse_jobs",
         "message The server could not accept this request (404)", ""},
        {"404 of the files", [&] { respond("/api/v1/clients/*/files", 404, "{}"); }, "browse_files",
         "message The server could not accept this request (404)",
         "files: The server could not accept this request (404)"},
        {"401", [&] { respond("/api/v1/clients/*/files", 401, "{}"); }, "browse_files",
         "message Sign in again to continue", "files: Sign in again to continue"},
        {"two-factor",
         [&] {
             devservice::FaultScript fault;
             fault.path = "/api/v1/clients/browse";
             fault.action = devservice::FaultAction::two_factor;
             m_service->add_fault(fault);
         },
         "browse_clients",
         "message Your workspace requires two-factor authentication. Set it up on the Vensilor website, then try "
         "again.",
         "clients: Your workspace requires two-factor authentication."},
        {"an empty 2xx", [&] { respond("/api/v1/clients/*/folders", 200, ""); }, "browse_folders", connection,
         "folders: The connection failed."},
        {"a 2xx that is not JSON", [&] { respond("/api/v1/clients/*/files", 200, "{\"data\":"); }, "browse_files",
         connection, "files: The connection failed."},
        {"a dropped connection",
         [&] {
             devservice::FaultScript fault;
             fault.path = "/api/v1/clients/*/jobs";
             fault.action = devservice::FaultAction::drop;
             m_service->add_fault(fault);
         },
         "browse_jobs", connection, ""},
        {"no token",
         [&] { platform().credentials->remove(credentials::credential_service, credentials::account_key(account())); },
         "browse_clients", "message Sign in again to continue", "clients: Sign in again to continue"},
        {"a locked credential store", [&] { platform().credentials->set_available(false); }, "browse_files",
         "message The secure credential store is unavailable", "files: The secure credential store is unavailable"},
    };
    sign_in();
    for (auto const& each : cases) {
        // Each case starts from a working state, whatever the one before it changed. The store is
        // made available before the token is written, because the write needs it, and the token is
        // written anew since a case may have removed it.
        m_service->clear_faults();
        platform().credentials->set_available(true);
        platform().credentials->write(credentials::credential_service, credentials::account_key(account()),
                                      m_service->issue_token());
        each.arrange();
        // Counted after the arrangement, so that only lines from the command itself are compared.
        auto const before = log_lines().size();
        // The listings share one set of arguments, with no folder; only the client search takes a
        // query.
        auto const args = each.command == "browse_clients" ? std::string(R"({"query":"a","page":1})") : listing;
        EXPECT_EQ(call(each.command, args), each.answer) << each.what;
        auto const lines = log_lines();
        // An empty start needs its own branch, because every string starts with the empty string
        // and the prefix check would pass.
        if (each.log_start.empty()) {
            EXPECT_EQ(lines.size(), before) << each.what;
        } else {
            // Has to stop the test on failure: back() on an empty list is undefined.
            ASSERT_EQ(lines.size(), before + 1) << each.what;
            EXPECT_TRUE(lines.back().starts_with(each.log_start)) << each.what << ": " << lines.back();
        }
    }
    EXPECT_TRUE(events().empty());
}

// Shows that a slow command does not hold up a later one, and that each answer reaches the sink it
// was dispatched with.
TEST_F(BrowseCommandsTest, TwoListingsRunSideBySideAndEachAnswersItsOwnPage)
{
    sign_in();
    // The first request is held back; the second is answered meanwhile.
    devservice::FaultScript slow;
    // Matches the folder listing only, so the file listing is not delayed.
    slow.path = "/api/v1/clients/*/folders";
    slow.action = devservice::FaultAction::delay;
    slow.delay = std::chrono::milliseconds(1500);
    m_service->add_fault(slow);

    // Shared with the sinks rather than borrowed from the stack, so a sink that runs after a
    // failed assertion has ended the test still has valid objects to use.
    auto answers = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto sink = [answers, mutex](std::string tag) {
        // The two outcomes may arrive on different threads, so the list is changed under the lock.
        return [answers, mutex, tag](platform::CommandOutcome outcome) {
            std::lock_guard lock(*mutex);
            // Nine characters are just enough to tell the replies apart: {"data":[ opens the
            // folders' array and {"data":{ the files' object.
            answers->push_back(tag + " " + outcome.payload.substr(0, 9));
        };
    };
    std::string const c = bakery;
    ASSERT_TRUE(
        m_dispatcher.dispatch(app(), {"browse_folders", R"({"client":")" + c + R"(","page":1})"}, sink("folders")));
    ASSERT_TRUE(m_dispatcher.dispatch(app(), {"browse_files", R"({"client":")" + c + R"(","page":1})"}, sink("files")));
    // The limit is far above the 1.5-second delay. Once the run time is idle both sinks are done,
    // so the answers are read below without the lock.
    ASSERT_TRUE(app().run_time().wait_until_idle(std::chrono::seconds(30)));
    // Files come first although they were dispatched second; commands run one after another would
    // give the opposite order.
    EXPECT_EQ(*answers, (std::vector<std::string>{"files {\"data\":{", "folders {\"data\":["}));
}

} // namespace
} // namespace vensilor::commands
