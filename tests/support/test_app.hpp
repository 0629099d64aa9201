#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "records/account.hpp"
#include "support/memory_platform.hpp"

namespace vensilor::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The identity the test applications run under.
core::AppInfo test_info();

// The dev service's demo user, signed in to the workspace at `origin`.
records::Account demo_account(std::string origin = "https://whitfield.example.com");

// An application handle over the in-memory platform, with its data directory in a scratch
// folder ("<scratch>/data", not created yet). The run time is stopped when the TestApp ends.
class TestApp {
public:
    explicit TestApp(core::RunTimeOptions options = {});
    // With the program's own identity changed, e.g. a server configuration that trusts a test's
    // dev service.
    explicit TestApp(core::AppInfo info, core::RunTimeOptions options = {});
    ~TestApp();
    TestApp(TestApp const&) = delete;
    TestApp& operator=(TestApp const&) = delete;

    core::App const& app() const { return m_app; }
    MemoryPlatform& platform() { return m_platform; }
    std::filesystem::path const& scratch() const { return m_scratch.path(); }
    std::filesystem::path data_dir() const { return m_scratch.path() / "data"; }

    // Stores an AppState over the data directory, as the setup step would, without a store.
    core::AppState& manage_state(std::optional<records::Account> signed_in = std::nullopt);

private:
    ScratchDir m_scratch;
    MemoryPlatform m_platform;
    core::App m_app;
};

// Leaves a lock poisoned, as a holder that ended abnormally would: takes the guard and throws
// through it. `lock` is a member function that takes a guard (lock, read or write).
template <typename Lockable, typename Take>
void poison(Lockable& lockable, Take take)
{
    try {
        auto guard = (lockable.*take)();
        throw std::runtime_error("a holder ended abnormally");
    } catch (std::runtime_error const&) {
    }
}

template <typename T>
void poison(core::Mutex<T>& lock)
{
    poison(lock, &core::Mutex<T>::lock);
}

template <typename T>
void poison(core::RwLock<T>& lock)
{
    poison(lock, &core::RwLock<T>::write);
}

} // namespace vensilor::testing
