// The real program killed at each step of an upload and started again: the service ends with
// the file once, with its bytes, and nothing is left in the spool.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/credentials/account_key.hpp"
#include "devservice/service.hpp"
#include "spool/spool.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::testing::eventually;
using vensilor::testing::ProgramProcess;
using vensilor::testing::run;

constexpr std::uint64_t part = 5'242'880;

struct Step {
    char const* name;
    char const* method;
    char const* path; // the request the service holds while the program is killed
    // How long the service holds it; the program starts again after it, or at once when the
    // hold outlasts the second program's own upload.
    std::chrono::seconds hold;
    bool restart_during_hold = false;
};

void PrintTo(Step const& step, std::ostream* out) { *out << step.name; }

class UploadCrashTest : public ::testing::TestWithParam<Step> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        vensilor::devservice::Settings settings;
        settings.output_dir = VENSILOR_BINARY_DIR "/devservice-keys"; // the keys the build trusts
        auto started = vensilor::devservice::Service::start(std::move(settings));
        if (started.ok())
            s_service = std::move(started.value());
    }
    static void TearDownTestSuite() { s_service.reset(); }

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the session of scripts/test";
        ASSERT_TRUE(s_service) << "the dev service did not start";
        m_home = fs::temp_directory_path() / ("vensilor-crash-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
    }
    void TearDown() override
    {
        if (!m_home.empty())
            fs::remove_all(m_home);
    }

    fs::path data_dir() const { return m_home / "share" / "com.vensilor.desktop"; }

    vensilor::records::Account account() const
    {
        vensilor::records::Account account;
        account.origin = s_service->workspace_origin();
        account.user_uuid = "566bf9d7-c55a-45f8-91a6-e55e9b9b1325";
        account.tenant_id = "5d96cf7f-265b-4da9-8f0c-26ef4243ed52";
        account.name = "Dana Whitfield";
        account.workspace_name = "Whitfield & Marsh Accountants";
        return account;
    }

    // Signed in with a file of three parts waiting, as a drop before the last stop left it.
    vensilor::records::QueueItem prepare(std::string const& name, std::string const& bytes)
    {
        auto const store = vensilor::store::init_store(data_dir());
        EXPECT_TRUE(store);
        EXPECT_TRUE(vensilor::store::save_active_account(*store, account()));
        auto const key = vensilor::credentials::account_key(account());
        run("printf '%s' '" + s_service->issue_token()
            + "' | secret-tool store --label=Vensilor xdg:schema com.vensilor.desktop service com.vensilor.desktop "
              "account "
            + key);
        fs::path const source = m_home / name;
        std::ofstream(source, std::ios::binary) << bytes;
        std::vector<fs::path> const paths{source};
        vensilor::records::Destination destination;
        destination.client_uuid = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
        destination.destination = "root";
        EXPECT_TRUE(vensilor::spool::enqueue_files(*store, key, paths, destination));
        auto const items = vensilor::store::list_queue_items(*store, key);
        EXPECT_TRUE(items && items->size() == 1);
        return items->front();
    }

    std::optional<vensilor::records::QueueItem> stored(std::string const& id) const
    {
        auto const found = vensilor::store::get_queue_item(vensilor::store::Store{data_dir()},
                                                           vensilor::credentials::account_key(account()), id);
        return found ? std::optional(*found) : std::nullopt;
    }

    static std::string requests()
    {
        std::string out;
        for (auto const& request : s_service->requests())
            out += request.method + " " + request.target.substr(0, request.target.find('?')) + " "
                + std::to_string(request.status) + "\n";
        return out;
    }

    // The one script, good for one request, leaves the table when that request takes it.
    static bool fault_used() { return s_service->faults().empty(); }

    bool spool_empty() const
    {
        for (auto const& entry : fs::recursive_directory_iterator(data_dir() / "spool"))
            if (entry.is_regular_file())
                return false;
        return true;
    }

    static inline std::unique_ptr<vensilor::devservice::Service> s_service;
    fs::path m_home;
};

TEST_P(UploadCrashTest, KilledAndStartedAgainLeavesTheFileOnceAndTheSpoolEmpty)
{
    Step const step = GetParam();
    std::string const name = std::string("crash-") + step.name + ".pdf";
    std::mt19937 random(static_cast<unsigned>(name.size()));
    std::string bytes(3 * part - 1000, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    auto const queued = prepare(name, bytes);

    s_service->clear_faults();
    vensilor::devservice::FaultScript hold;
    hold.method = step.method;
    hold.host = std::string(step.method) == "PUT" ? vensilor::devservice::HostKind::storage
                                                  : vensilor::devservice::HostKind::workspace;
    hold.path = step.path;
    hold.action = vensilor::devservice::FaultAction::delay;
    hold.delay = step.hold;
    s_service->add_fault(hold);

    {
        ProgramProcess first(m_home, {"--background"});
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(eventually([&] { return fault_used(); }, std::chrono::seconds(60)))
            << "the program did not reach the held request\n"
            << first.errors() << requests();
        ::kill(first.pid(), SIGKILL);
        ASSERT_TRUE(eventually([&] { return first.status().has_value(); }));
    }
    // The held request runs its course on the service meanwhile, as it would on a real one.
    if (!step.restart_during_hold)
        std::this_thread::sleep_for(hold.delay);
    s_service->clear_faults();

    ProgramProcess again(m_home, {"--background"});
    ASSERT_TRUE(again.started());
    EXPECT_TRUE(eventually(
        [&] {
            auto const item = stored(queued.id);
            return item && item->state == vensilor::records::QueueItemState::Completed;
        },
        std::chrono::seconds(60)))
        << again.errors();
    EXPECT_TRUE(eventually([&] { return spool_empty(); }));
    auto const files = s_service->files_named(name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].bytes == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, UploadCrashTest,
    ::testing::Values(Step{"session", "PUT", "/uploads/*/parts/1", std::chrono::seconds(3)},
                      Step{"part1", "PUT", "/uploads/*/parts/2", std::chrono::seconds(3)},
                      Step{"part2", "PUT", "/uploads/*/parts/3", std::chrono::seconds(3)},
                      // The service has not completed it when the program
                      // starts again, and completes the old request later.
                      Step{"before_complete", "POST", "/api/v1/uploads/*/complete", std::chrono::seconds(30), true},
                      // The service completed it; the program never heard.
                      Step{"after_complete", "POST", "/api/v1/uploads/*/complete", std::chrono::seconds(3)}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
