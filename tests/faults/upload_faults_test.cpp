// The real program against every failure the dev service can script for an upload, and against
// the service being away when it starts: each file reaches the service once with its bytes, or
// stays failed with its staged copy for a retry.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults/faults_fixture.hpp"

namespace vensilor::testing {
namespace {

using devservice::FaultAction;
using devservice::FaultScript;
using devservice::HostKind;
using records::QueueItemState;

// The star stands where a request carries an id the test can't know beforehand, so one pattern
// serves whichever client or upload comes up.
constexpr char create_path[] = "/api/v1/clients/*/uploads";
constexpr char complete_path[] = "/api/v1/uploads/*/complete";
constexpr char object_path[] = "/uploads/*/object";
// Sizes in both tests are built from this: part + 7 bytes makes a full first part and a second of
// 7 bytes, so a script for parts/2 has a request to meet.
constexpr std::uint64_t part = devservice::part_size;

// The status matters to the callers that pass FaultAction::respond; the others leave it at 500.
// Delay and repeat count aren't parameters, so a caller that needs them sets them on the returned
// script.
FaultScript script(char const* method, HostKind host, std::string path, FaultAction action, int status = 500)
{
    FaultScript fault;
    fault.method = method;
    fault.host = host;
    fault.path = std::move(path);
    fault.action = action;
    fault.status = status;
    return fault;
}

// One program process runs through the whole table, so each case also shows that it still works
// after the failures before it.
TEST_F(FaultsTest, EachScriptedFailureEndsWithTheFileOnceOrFailedWithItsCopyKept)
{
    sign_in();
    ProgramProcess program(m_home, {"--background"});
    ASSERT_TRUE(program.started());

    enum class End { Uploaded, Failed };
    struct Case {
        char const* name;
        FaultScript fault;
        std::uint64_t size;
        End end;
        // Stays null in the Uploaded rows, where nothing compares it.
        char const* error = nullptr; // of a failed item
    };
    FaultScript stalled_create = script("POST", HostKind::workspace, create_path, FaultAction::stall);
    stalled_create.delay = std::chrono::milliseconds(500);
    FaultScript stalled_complete = script("POST", HostKind::workspace, complete_path, FaultAction::stall);
    stalled_complete.delay = std::chrono::milliseconds(500);
    FaultScript held_part = script("PUT", HostKind::storage, "/uploads/*/parts/2", FaultAction::delay);
    held_part.delay = std::chrono::seconds(2);
    // The size picks the route: part + 7 goes up in parts, while 4000 bytes go as one object.
    // Server errors, 410, drops and delays are expected to be got over by trying again; the 404,
    // 400 and 403 rows are final and name the text the item must carry.
    std::vector<Case> const cases = {
        {"create 500", script("POST", HostKind::workspace, create_path, FaultAction::respond, 500), 3000,
         End::Uploaded},
        {"create 503", script("POST", HostKind::workspace, create_path, FaultAction::respond, 503), 3000,
         End::Uploaded},
        {"create 404", script("POST", HostKind::workspace, create_path, FaultAction::respond, 404), 3000, End::Failed,
         "The server could not accept this request (404)"},
        {"create 410", script("POST", HostKind::workspace, create_path, FaultAction::respond, 410), 3000,
         End::Uploaded},
        {"create dropped", script("POST", HostKind::workspace, create_path, FaultAction::drop), 3000, End::Uploaded},
        {"create stalled", stalled_create, 3000, End::Uploaded},
        {"part 500", script("PUT", HostKind::storage, "/uploads/*/parts/2", FaultAction::respond, 500), part + 7,
         End::Uploaded},
        {"part 410", script("PUT", HostKind::storage, "/uploads/*/parts/2", FaultAction::respond, 410), part + 7,
         End::Uploaded},
        {"part dropped mid-file", script("PUT", HostKind::storage, "/uploads/*/parts/2", FaultAction::drop), part + 7,
         End::Uploaded},
        {"part held", held_part, part + 7, End::Uploaded},
        {"part wrong ETag", script("PUT", HostKind::storage, "/uploads/*/parts/1", FaultAction::wrong_etag), part + 7,
         End::Failed, "The server could not accept this request (400)"},
        {"whole file dropped", script("PUT", HostKind::storage, object_path, FaultAction::drop), 4000, End::Uploaded},
        {"whole file expired address", script("PUT", HostKind::storage, object_path, FaultAction::expired_address),
         4000, End::Failed, "The server could not accept this request (403)"},
        {"whole file 410", script("PUT", HostKind::storage, object_path, FaultAction::respond, 410), 4000,
         End::Uploaded},
        {"complete 500", script("POST", HostKind::workspace, complete_path, FaultAction::respond, 500), 3000,
         End::Uploaded},
        {"complete 410", script("POST", HostKind::workspace, complete_path, FaultAction::respond, 410), 3000,
         End::Uploaded},
        {"complete stalled", stalled_complete, 3000, End::Uploaded},
    };
    // A seed of its own gives each case different contents, so a mix-up between files of equal
    // size shows in the byte comparison.
    std::uint32_t seed = 1;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed EXPECT lets the loop go on, so a script left unused by one case would otherwise
        // strike the next case's file. Clearing the requests keeps the failure output to this
        // case.
        m_service->clear_faults();
        m_service->clear_requests();
        // Must come before queue(): the program is already running and may take the item at once.
        m_service->add_fault(c.fault);
        std::string const name = std::string(c.name) + ".pdf";
        std::string const bytes = random_bytes(c.size, seed++);
        auto const queued = queue(name, bytes);
        ASSERT_TRUE(eventually([&] { return ended(queued.id); }, std::chrono::seconds(40)))
            << "the item never ended\n"
            << requests() << program.errors();
        // Without this, a case expecting Uploaded would pass even if its fault never struck.
        EXPECT_TRUE(m_service->faults().empty()) << "the script was never used\n" << requests();
        auto const after = item(queued.id);
        auto const files = m_service->files_named(name);
        if (c.end == End::Uploaded) {
            EXPECT_EQ(after->state, QueueItemState::Completed) << after->error.value_or("");
            // Exactly one, because a retry after a lost answer, as in "complete stalled", could
            // leave a second file. It is an ASSERT because files[0] is read next.
            ASSERT_EQ(files.size(), 1u) << requests();
            EXPECT_TRUE(files[0].bytes == bytes);
            // Waited for, since the copy may go a little after the item turns Completed. In the
            // failed branch it must exist already, so that check is immediate.
            EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queued.spool); }))
                << "the staged copy outlived its upload";
        } else {
            EXPECT_EQ(after->state, QueueItemState::Failed);
            // The item's error is an optional string, so this compares text, not pointers, and an
            // item with no error doesn't match.
            EXPECT_EQ(after->error, c.error);
            EXPECT_TRUE(files.empty()) << requests();
            EXPECT_TRUE(std::filesystem::exists(queued.spool)) << "a failed item lost the copy it retries from";
        }
    }
    EXPECT_FALSE(program.status()) << "the program ended\n" << program.errors();
}

TEST_F(FaultsTest, ServiceAwayAtStartGetsTheFilesOnceItIsBack)
{
    sign_in();
    std::vector<std::pair<records::QueueItem, std::string>> queued;
    for (int i = 0; i < 3; ++i) {
        // The first file is part + 11 bytes, so it needs two parts; the others are 2001 and 2002
        // bytes. The seeds are 100, 101 and 102.
        std::string bytes = random_bytes(i == 0 ? part + 11 : 2000u + i, 100u + i);
        // Naming bytes twice is sound in either order of evaluation: std::move only casts, and the
        // string is moved from inside emplace_back, after queue() has returned.
        queued.emplace_back(queue("away-" + std::to_string(i) + ".pdf", bytes), std::move(bytes));
    }
    // Read before the reset, which leaves no service to ask. The new one must listen on this same
    // port for the waiting program to find it.
    int const port = m_service->port();
    m_service.reset(); // nothing listens on its port now

    ProgramProcess program(m_home, {"--background"});
    ASSERT_TRUE(program.started());
    // Proves that the program met the missing service; otherwise the service could be back before
    // the first try and the test would show nothing.
    ASSERT_TRUE(eventually(
        [&] {
            auto const first = item(queued.front().first.id);
            return first && first->attempts >= 1;
        },
        std::chrono::seconds(30)))
        << "the program never tried while the service was away\n"
        << program.errors();
    // Here id is the whole queue item, hence id.id. Either state will do, as a retry may be under
    // way; what must not happen is that an unreachable service counts as a final failure.
    for (auto const& [id, bytes] : queued) {
        auto const waiting = item(id.id);
        EXPECT_TRUE(waiting->state == QueueItemState::Queued || waiting->state == QueueItemState::Uploading)
            << waiting->error.value_or("");
    }

    // Back on the same address. The service keeps its tokens in memory only: the one it had
    // issued went with it, so the keyring gets one the new service knows.
    // Until that token is in, the API answers nothing at all, as while it was away: the old
    // token would be refused, and a refusal is final. So it comes back doing so.
    std::vector<devservice::FaultScript> away;
    for (char const* path : {create_path, complete_path, "/api/v1/clients/browse"}) {
        away.push_back(script("", HostKind::workspace, path, FaultAction::drop));
        // Zero keeps the script in force past its first use, until clear_faults() below, however
        // often the program retries.
        away.back().times = 0;
    }
    // The scripts go in with the start, so no retry can slip through between the service listening
    // and the faults being set.
    ASSERT_TRUE(start_service(port, std::move(away)));
    store_token(m_service->issue_token());
    // Only after store_token(): lifted earlier, a retry could still carry the old token, and that
    // item would end Failed.
    m_service->clear_faults();
    for (auto const& [queued_item, bytes] : queued) {
        // Waits for Completed rather than for any end, so an item that fails uses up the 40
        // seconds and then reports its error.
        EXPECT_TRUE(eventually(
            [&] {
                auto const done = item(queued_item.id);
                return done && done->state == QueueItemState::Completed;
            },
            std::chrono::seconds(40)))
            << queued_item.file_name << ": " << item(queued_item.id)->error.value_or("") << "\n"
            << requests();
        auto const files = m_service->files_named(queued_item.file_name);
        ASSERT_EQ(files.size(), 1u) << queued_item.file_name;
        EXPECT_TRUE(files[0].bytes == bytes);
    }
    // Looks at the whole spool, so a copy left by any of the three files is noticed.
    EXPECT_TRUE(eventually([&] { return spool_files().empty(); }));
    EXPECT_FALSE(program.status()) << program.errors();
}

} // namespace
} // namespace vensilor::testing
