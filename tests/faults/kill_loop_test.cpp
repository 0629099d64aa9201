// The real program killed over and over at random moments of a batch of uploads, started again
// each time: every file reaches the service exactly once, and no staged copy outlives its item.
// VENSILOR_FAULTS_SEED replays a run.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "faults/faults_fixture.hpp"

namespace vensilor::testing {
namespace {

using records::QueueItemState;

TEST_F(FaultsTest, KilledAtRandomMomentsOfABatchEveryFileLandsOnce)
{
    std::random_device device;
    char const* const given = std::getenv("VENSILOR_FAULTS_SEED");
    unsigned const seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : device();
    std::cout << "VENSILOR_FAULTS_SEED=" << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    sign_in();
    // Whole files and files in two and three parts, so that kills land between parts too.
    std::vector<std::pair<records::QueueItem, std::string>> batch;
    for (unsigned i = 0; i < 20; ++i) {
        std::size_t const size = i % 5 == 0 ? devservice::part_size * (2 + i % 2) + i : 1000 + 977 * i;
        std::string bytes = random_bytes(size, seed + i);
        batch.emplace_back(queue("batch-" + std::to_string(i) + ".pdf", bytes), std::move(bytes));
    }
    auto const all_completed = [&] {
        for (auto const& [queued, bytes] : batch) {
            auto const now = item(queued.id);
            if (!now || now->state != QueueItemState::Completed)
                return false;
        }
        return true;
    };

    // Bounded both ways: a dozen kills, or half a minute of them, whichever comes first.
    std::uniform_int_distribution<int> moment(200, 2500);
    auto const stop_killing = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int kills = 0;
    while (kills < 12 && std::chrono::steady_clock::now() < stop_killing && !all_completed()) {
        ProgramProcess program(m_home, {"--background"});
        ASSERT_TRUE(program.started());
        int const after = moment(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        ASSERT_FALSE(program.status()) << "the program ended by itself after restart " << kills << "\n"
                                       << program.errors();
        ::kill(program.pid(), SIGKILL);
        ASSERT_TRUE(eventually([&] { return program.status().has_value(); }));
        ASSERT_TRUE(eventually([] { return !instance_running(); }));
        ++kills;
        for (auto const& [queued, bytes] : batch) {
            auto const now = item(queued.id);
            ASSERT_TRUE(now) << queued.file_name << " left the queue";
            ASSERT_NE(now->state, QueueItemState::Failed) << queued.file_name << ": " << now->error.value_or("");
        }
    }
    std::cout << kills << " kills" << std::endl;

    ProgramProcess last(m_home, {"--background"});
    ASSERT_TRUE(last.started());
    ASSERT_TRUE(eventually(all_completed, std::chrono::seconds(90))) << requests() << last.errors();
    for (auto const& [queued, bytes] : batch) {
        auto const files = m_service->files_named(queued.file_name);
        ASSERT_EQ(files.size(), 1u) << queued.file_name << " is not on the service exactly once (seed " << seed << ")";
        EXPECT_TRUE(files[0].bytes == bytes) << queued.file_name;
    }
    EXPECT_TRUE(eventually([&] { return spool_files().empty(); }))
        << "a staged copy outlived its item: " << ::testing::PrintToString(spool_files());
}

} // namespace
} // namespace vensilor::testing
