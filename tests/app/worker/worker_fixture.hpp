/*
 * Gives a worker test a whole application to run against. SetUp starts the service, then
 * start_app() builds the application around its configuration, prepares the store, signs an
 * account in, stores its token and makes the worker. Helpers stage files, script answers and run a
 * cycle; others read the outcome back from the store, the recorded requests and the platform's
 * notices and events. The worker is made from the application, so it is created last and dropped
 * first. Callbacks in m_neighbours have to be set before the worker that should use them is made.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/wall_time.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "app/worker/worker.hpp"
#include "spool/spool.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"

// The worker over a real store file, the in-memory platform with its manual clock, and the dev
// service in process over HTTPS. Tests run one cycle at a time and step the clock between them.
namespace vensilor::testing {

// 5 × 1,048,576 bytes. A file of up to this size is sent whole; a larger one is cut into parts of
// this size with the rest in the last.
inline constexpr std::uint64_t part = 5'242'880;
inline constexpr char bakery[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
inline constexpr char year_end_job[] = "0e46c215-b5fa-4b0c-9b18-bd763f20134c";
inline constexpr char savings_statement[] = "3a7cfb36-6088-455f-8763-54b65ed08d6b";

class WorkerTest : public DevServiceTest {
protected:
    void SetUp() override
    {
        DevServiceTest::SetUp();
        // A failed ASSERT leaves only the function it stands in, so the base's failure has to be
        // asked for here before its service is used.
        if (HasFatalFailure())
            return;
        start_app();
    }

    void TearDown() override
    {
        // The reverse of creation: the worker goes before the application it was made from, and
        // the service last.
        m_worker.reset();
        m_test.reset();
        DevServiceTest::TearDown();
    }

    // After a change of m_config: the configuration is the application's own.
    void start_app()
    {
        // A test may call this again after SetUp, so the old worker and application are dropped
        // first, in the same order as in TearDown.
        m_worker.reset();
        m_test.reset();
        auto info = test_info();
        info.server = m_config;
        m_test = std::make_unique<TestApp>(std::move(info));
        ASSERT_TRUE(store::init_store(m_test->data_dir()));
        auto const token = m_service->issue_token();
        ASSERT_TRUE(store::save_active_account(store(), account()));
        m_test->manage_state(account());
        // The token is filed under the same account key that the store helpers use for the queue.
        platform().credentials->write(credentials::credential_service, key(), token);
        m_worker = std::make_unique<worker::Worker>(app(), m_neighbours);
    }

    core::App const& app() const { return m_test->app(); }
    MemoryPlatform& platform() { return m_test->platform(); }
    ManualClock& clock() { return *platform().clock; }
    store::Store store() const { return store::Store{m_test->data_dir()}; }
    std::string key() const { return credentials::account_key(account()); }
    // Whole seconds, the unit in which retry_at is kept.
    std::uint64_t now() const { return core::unix_seconds(app()); }

    static records::Destination at_top_of_bakery()
    {
        records::Destination destination;
        destination.client_uuid = bakery;
        destination.client_name = "Harbour Street Bakery Ltd";
        destination.destination = "root";
        return destination;
    }

    // The standard fixes the output of mt19937, so the same size and seed give the same bytes on
    // each run.
    static std::string bytes_of(std::uint64_t size, unsigned seed = 1)
    {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        return bytes;
    }

    // Stages a file of these bytes as the user's drop would and gives its queue item.
    records::QueueItem queue_file(std::string const& bytes, std::string const& name = "report.pdf",
                                  records::Destination const& destination = at_top_of_bakery())
    {
        // Each call has a folder of its own, so one test can stage several files named report.pdf
        // without overwriting a source.
        auto const folder = m_test->scratch() / ("source-" + std::to_string(m_sources++));
        std::filesystem::create_directories(folder);
        auto const path = folder / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before enqueue_files() reads them.
        std::ofstream(path, std::ios::binary) << bytes;
        std::vector<std::filesystem::path> const paths{path};
        auto const queued = spool::enqueue_files(store(), key(), paths, destination);
        EXPECT_TRUE(queued) << queued.error().debug_text();
        auto const items = store::list_queue_items(store(), key());
        EXPECT_TRUE(items && !items->empty());
        // Relies on the list ending with the item staged last.
        return items->back();
    }

    // The service's next answer to such a request: 200 with this JSON body, in place of its own.
    void answer_with(std::string method, std::string path, std::string body)
    {
        devservice::FaultScript answer;
        answer.method = std::move(method);
        answer.host = devservice::HostKind::workspace;
        answer.path = std::move(path);
        answer.status = 200;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = std::move(body);
        m_service->add_fault(answer);
    }

    records::QueueItem item(std::string const& id) const
    {
        auto found = store::get_queue_item(store(), key(), id);
        EXPECT_TRUE(found) << found.error().debug_text();
        // A failed read is reported above, then gives an empty item so that the test can go on to
        // its other checks.
        return found ? *found : records::QueueItem{};
    }

    void cycle() { m_worker->cycle(); }

    // Clears only the signed-in state in memory; the stored account and token stay.
    void state_signed_out() { app().state().signed_in.write()->reset(); }

    // "METHOD /path" of every request, without the query (presigned signatures change).
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        // Without a query find() gives npos, and substr() then keeps the whole target.
        for (auto const& request : m_service->requests())
            out.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
        return out;
    }

    std::vector<std::filesystem::path> spool_files() const
    {
        std::vector<std::filesystem::path> found;
        for (auto const& entry : std::filesystem::recursive_directory_iterator(store().spool_dir()))
            if (entry.is_regular_file())
                found.push_back(entry.path());
        return found;
    }

    std::vector<std::pair<std::string, std::string>> notices()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto const& notice : platform().notices->notices())
            out.emplace_back(notice.title, notice.body);
        return out;
    }

    // A running total, so a test that looks at one step compares it with a count taken before.
    std::size_t changed_events() { return platform().page_events->events().size(); }

    // Waits in real time for a state another thread brings about.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        // Real time on purpose: the manual clock stands still unless a test moves it, so a limit
        // measured on it would never pass.
        auto const until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<TestApp> m_test;
    // Kept across start_app(), so callbacks set beforehand reach the new worker.
    worker::WorkerNeighbours m_neighbours;
    std::unique_ptr<worker::Worker> m_worker;
    unsigned m_sources = 0;
};

} // namespace vensilor::testing
