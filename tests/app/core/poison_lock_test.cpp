/*
 * Checks when a lock counts as poisoned: after a holder was ended by an exception, and not after a
 * normal release. Poisoning does not block later holders; they get the lock and the value, and ask
 * the guard. The same rule is checked for Mutex and for both sides of RwLock.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/core/poison_lock.hpp"
#include "support/test_app.hpp"

namespace {

using vensilor::core::Mutex;
using vensilor::core::RwLock;
using vensilor::testing::poison;

TEST(PoisonLock, HolderEndingNormallyLeavesTheLockClean)
{
    Mutex<int> lock(1);
    {
        auto guard = lock.lock();
        EXPECT_FALSE(guard.poisoned());
        *guard = 2;
    }
    auto guard = lock.lock();
    EXPECT_FALSE(guard.poisoned());
    EXPECT_EQ(*guard, 2);
}

TEST(PoisonLock, HolderEndingAbnormallyPoisonsForTheRestOfTheRun)
{
    Mutex<std::optional<std::string>> lock(std::string("kept"));
    poison(lock);
    EXPECT_TRUE(lock.is_poisoned());
    // The second round shows that an ordinary lock and release does not clear the mark.
    for (int i = 0; i < 2; ++i) {
        auto guard = lock.lock();
        EXPECT_TRUE(guard.poisoned());
        // The value stays reachable for a holder that chooses to use it.
        EXPECT_EQ(guard->value_or(""), "kept");
    }
}

TEST(PoisonLock, GuardTakenWhileUnwindingPoisonsOnlyWhenAFreshExceptionEndsIt)
{
    Mutex<int> lock(0);
    struct Cleanup {
        Mutex<int>& lock;
        // This runs while the exception below is already in flight, both when the guard is taken
        // and when it is released. A lock that only asked whether some exception is active would
        // poison itself here.
        ~Cleanup()
        {
            // Taken and released inside the same unwinding: the holder itself ended normally.
            auto guard = lock.lock();
            *guard = 1;
        }
    };
    try {
        Cleanup cleanup{lock};
        throw std::runtime_error("unrelated");
    } catch (std::runtime_error const&) {
    }
    EXPECT_FALSE(lock.is_poisoned());
    // The temporary guard holds the lock until the whole statement ends.
    EXPECT_EQ(*lock.lock(), 1);
}

TEST(PoisonLock, ReadersShareAndAnAbnormalWriterPoisonsThem)
{
    RwLock<int> lock(7);
    {
        auto first = lock.read();
        std::atomic<bool> second_read{false};
        std::thread other([&] {
            auto second = lock.read();
            second_read = *second == 7;
        });
        other.join(); // would never end if readers excluded each other
        EXPECT_TRUE(second_read);
    }
    poison(lock);
    EXPECT_TRUE(lock.read().poisoned());
    EXPECT_TRUE(lock.write().poisoned());
}

} // namespace
