// Commands that wait on the web service, with the worker beside them, against a service that
// holds every answer: all of them reach it at once, and none waits for another to end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/credentials/account_key.hpp"
#include "app/worker/worker.hpp"
#include "command_fixture.hpp"
#include "spool/spool.hpp"

namespace vensilor::testing {
namespace {

constexpr char bakery[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr char bakery_folder[] = "683447c1-0cc8-4f11-9d4e-abbd1fcfb980";
constexpr char contact_sheet[] = "9823beb1-e6ba-4ad7-8de4-5321ad915a36";

class SideBySideTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        if (HasFatalFailure())
            return;
        sign_in();
    }

    // Every request on either host, at any depth, is held until let go.
    void hold_every_answer()
    {
        std::string path;
        for (int depth = 0; depth < 8; ++depth) {
            path += "/*";
            add_fault("", devservice::HostKind::any, path, devservice::FaultAction::hold, 500, 0);
        }
    }

    static std::string destination_json()
    {
        records::Destination destination;
        destination.client_uuid = bakery;
        destination.client_name = "Harbour Street Bakery Ltd";
        destination.destination = "root";
        return *records::to_json(destination);
    }

    // Starts a call without waiting for it; its answers are kept in `answers`.
    void start(std::string const& name, std::string const& args, std::shared_ptr<Answers> const& answers)
    {
        EXPECT_TRUE(m_dispatcher.dispatch(app(), {name, args}, [answers](platform::CommandOutcome outcome) {
            std::lock_guard lock(answers->mutex);
            answers->outcomes.push_back(std::move(outcome));
        })) << name;
    }
};

TEST_F(SideBySideTest, EveryCommandAndTheWorkerWaitOnTheServiceAtOnce)
{
    std::string const client = std::string(R"("client":")") + bakery + R"(")";
    std::vector<std::pair<std::string, std::string>> const calls{
        {"browse_clients", R"({"query":"","page":1})"},
        {"browse_folders", "{" + client + R"(,"folder":null,"page":1})"},
        {"browse_files", "{" + client + R"(,"folder":null,"page":1})"},
        {"browse_jobs", "{" + client + R"(,"page":1})"},
        {"create_folder", "{" + client + R"(,"parent":null,"name":"Receipts 2025"})"},
        {"rename_folder", "{" + client + R"(,"folder":")" + bakery_folder + R"(","name":"Letters"})"},
        {"check_update", "{}"},
        {"open_for_editing",
         R"({"file":")" + std::string(contact_sheet) + R"(","destination":)" + destination_json() + "}"},
        {"sign_out", "{}"},
    };
    // Two calls of each, as the page makes for two pages of a listing.
    constexpr std::size_t each = 2;

    auto const source = m_test->scratch() / "Ledger.pdf";
    std::ofstream(source) << "%PDF-1.7 ledger";
    records::Destination destination;
    destination.client_uuid = bakery;
    destination.destination = "root";
    ASSERT_TRUE(spool::enqueue_files(store::Store{m_test->data_dir()}, credentials::account_key(account()),
                                     std::vector<std::filesystem::path>{source}, destination));

    hold_every_answer();
    auto answers = std::make_shared<Answers>();
    for (std::size_t i = 0; i < each; ++i)
        for (auto const& [name, args] : calls)
            start(name, args, answers);
    std::thread worker_pass([&] { worker::Worker(app()).cycle(); });

    std::size_t const waiting = calls.size() * each + 1;
    bool const all_waiting = m_service->wait_for_held(waiting, std::chrono::seconds(20));
    EXPECT_TRUE(all_waiting) << m_service->held() << " of " << waiting << " requests reached the service";

    m_service->clear_faults();
    m_service->release_held();
    worker_pass.join();
    ASSERT_TRUE(app().run_time().wait_until_idle(std::chrono::seconds(30)));
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->outcomes.size(), calls.size() * each);
}

} // namespace
} // namespace vensilor::testing
