/*
 * Checks the path comparison that works on components without touching the disk, and the set of
 * dropped paths built on the same idea of equality. The last test shares the set between two
 * threads through the lock in `AppState`, one adding pairs and one draining them.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/dropped_paths.hpp"
#include "app/core/path_equality.hpp"

namespace {

using vensilor::core::DroppedPaths;
using vensilor::core::same_path;

struct PathCase {
    char const* a;
    char const* b;
    bool same;
};

TEST(PathEquality, ComparesComponentByComponent)
{
    PathCase const cases[] = {
        {"/home/u/a.pdf", "/home/u/a.pdf", true},
        {"/home//u///a.pdf", "/home/u/a.pdf", true},
        {"/home/u/folder/", "/home/u/folder", true},
        {"/home/./u/a.pdf", "/home/u/a.pdf", true},
        {"/./home", "/home", true},
        {"./a", "./a/", true},
        {"./a", "a", false}, // a leading "." of a relative path is its first component
        {"/home/u/A.pdf", "/home/u/a.pdf", false},
        {"/home/u/a\\b.pdf", "/home/u/a/b.pdf", false}, // "\" is part of a name
        {"/home/u/../u/a.pdf", "/home/u/a.pdf", false}, // nothing is resolved
        {"/a", "a", false},
        {"/", "//", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(DroppedPaths, KeepsOneEntryPerPathInItsFirstSpelling)
{
    DroppedPaths dropped;
    EXPECT_TRUE(dropped.add("/home/u/a.pdf"));
    EXPECT_FALSE(dropped.add("/home//u/a.pdf"));
    EXPECT_TRUE(dropped.add("/home/u/A.pdf"));
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_TRUE(dropped.contains("/home/u/./a.pdf"));
    // The list comes in path order, not in the order of adding: `A` sorts before `a`. The spelling
    // with the double slash has left no trace.
    EXPECT_EQ(dropped.paths(), (std::vector<std::filesystem::path>{"/home/u/A.pdf", "/home/u/a.pdf"}));
    EXPECT_TRUE(dropped.remove("/home/u/a.pdf/"));
    EXPECT_FALSE(dropped.remove("/home/u/a.pdf"));
    EXPECT_EQ(dropped.paths(), (std::vector<std::filesystem::path>{"/home/u/A.pdf"}));
}

TEST(DroppedPaths, DropsAndTakesAtOnceNeverSeeAHalfUpdatedSet)
{
    vensilor::core::AppState state(vensilor::store::Store{"/nowhere"});
    constexpr int rounds = 2000;
    std::thread dropper([&] {
        for (int i = 0; i < rounds; ++i) {
            // Held to the end of the loop body, so both adds fall under one lock. A lock for each
            // add would let the taker see an odd size.
            auto dropped = state.dropped_paths.lock();
            dropped->add("/drop/" + std::to_string(i) + "/a.pdf");
            dropped->add("/drop/" + std::to_string(i) + "/b.pdf");
        }
    });
    int taken = 0;
    auto take = [&] {
        int mine = 0;
        // Stops after at least 2000 of the 4000 paths, since a pass empties the set it finds and
        // may overshoot. What is left is counted after the join, when nothing more can be added.
        while (mine < rounds) {
            auto dropped = state.dropped_paths.lock();
            // Each drop adds its two paths under one lock, so they are seen together or not at all.
            EXPECT_EQ(dropped->size() % 2, 0u);
            for (auto const& path : dropped->paths())
                if (dropped->remove(path))
                    ++mine;
        }
        return mine;
    };
    taken = take();
    dropper.join();
    taken += static_cast<int>(state.dropped_paths.lock()->size());
    EXPECT_EQ(taken, 2 * rounds);
}

} // namespace
