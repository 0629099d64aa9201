// The watcher of durable steps replaced while another thread takes steps, as a test that holds
// one thread at a step does beside the program's own threads. Run in a ThreadSanitizer build too
// (see README.md): there a race between the replacement and a call is a report of its own.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/stop_points.hpp"

namespace vensilor::base {
namespace {

// One watcher's life: the steps it saw, and those it saw after its replacement had returned.
struct Round {
    std::atomic<int> calls{0};
    std::atomic<int> late_calls{0};
    std::atomic<int> torn_calls{0};
    std::atomic<bool> replaced{false};
};

TEST(DurableStepWatcherTest, ReplacedWhileAnotherThreadTakesStepsEachStepSeesAWholeWatcherStillInPlace)
{
    constexpr int rounds = 100;
    std::vector<std::unique_ptr<Round>> seen;
    for (int round = 0; round < rounds; ++round)
        seen.push_back(std::make_unique<Round>());
    // Owned by each watcher and read at each call: a call into a watcher being replaced reads
    // what its replacement frees.
    auto const label = [](int round) { return std::string(64, static_cast<char>('a' + round % 26)); };

    auto const watch = [&](int round) {
        return watch_durable_steps([&round_seen = *seen[round], mine = label(round), round, &label](std::string_view) {
            if (mine != label(round))
                ++round_seen.torn_calls;
            if (round_seen.replaced)
                ++round_seen.late_calls;
            ++round_seen.calls;
        });
    };
    if (!watch(0))
        GTEST_SKIP() << "a build without stop points";

    std::atomic<bool> stepping{true};
    std::thread steps([&] {
        while (stepping)
            durable_step("watched step");
    });
    for (int round = 0; round < rounds; ++round) {
        // Each watcher takes a step before the next replaces it, so that every replacement
        // meets a thread that is calling.
        while (seen[round]->calls == 0)
            std::this_thread::yield();
        if (round + 1 < rounds)
            (void)watch(round + 1);
        else
            (void)watch_durable_steps({});
        seen[round]->replaced = true;
    }
    stepping = false;
    steps.join();

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("watcher " + std::to_string(round));
        EXPECT_GT(seen[round]->calls, 0);
        EXPECT_EQ(seen[round]->late_calls, 0) << "called after its replacement had returned";
        EXPECT_EQ(seen[round]->torn_calls, 0) << "called while it was being replaced";
    }
}

} // namespace
} // namespace vensilor::base
