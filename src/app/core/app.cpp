/*
 * Keeps the platform parts, program information, run time and shared state in one
 * reference-counted context, to which every App handle points. Create builds the context, then
 * manage stores the state exactly once; looking up the state earlier, or using a platform part
 * that was not provided, ends the process with a message. When the last handle goes, the context
 * stops the run time before the state is destroyed. Exceptions that escape tasks are reported as
 * single lines on standard error.
 */
#include "app/core/app.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/core/app_state.hpp"
#include "app/core/error_log.hpp"

namespace vensilor::core {

// Member order matters: the run time is built from the platform's clock, so the platform must come
// before it. Being last, the run time is also destroyed before the state and the platform.
struct App::Context {
    Context(platform::Platform platform_, AppInfo info_, RunTimeOptions options)
        : platform(std::move(platform_))
        , info(std::move(info_))
        , run_time(platform.clock, options)
    {
    }
    // If the stop fails, the state is released without being destroyed, and a heap copy of the
    // platform keeps its shared parts alive. Neither is freed, on purpose, because late work may
    // still use them.
    ~Context()
    {
        // The state outlives every task, which the run time ends first. Work that outlived the
        // grace keeps what it may still touch until the process ends.
        if (!run_time.stop()) {
            (void)state_owner.release();
            (void)new platform::Platform(platform);
        }
    }

    platform::Platform const platform;
    AppInfo const info;
    std::mutex state_mutex;
    std::unique_ptr<AppState> state_owner;
    // Lets readers reach the state without taking the mutex; ownership stays with state_owner.
    std::atomic<AppState*> state{nullptr};
    RunTime run_time;
};

namespace {

template <typename T>
T& facility(std::shared_ptr<T> const& part, std::string_view name)
{
    // Parts are checked when used, not in create, so a program may leave out those it never asks
    // for. Only the clock is required from the start.
    if (!part)
        fatal_error(std::string(name) + " is not part of this program's platform");
    return *part;
}

} // namespace

void report_task_failure(std::string_view label, std::string_view what)
{
    // A fault of the program, not a failure the user met: the error log's labels name only those.
    std::string line = escape_log_text(label);
    line += ": ";
    line += task_failure_text;
    line += " | ";
    line += escape_log_text(what);
    line += '\n';
    // The line is put together first and written in one call, so that output from other threads
    // does not land between its pieces.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void fatal_error(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    // Flushed by hand because abort runs no destructors and need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

App App::create(platform::Platform platform, AppInfo info, RunTimeOptions options)
{
    if (!platform.clock)
        fatal_error("the platform has no clock");
    App app(std::make_shared<Context>(std::move(platform), std::move(info), options));
    // Set before the handle is returned, so no task started through it can fail without a report.
    app.run_time().set_failure_report(report_task_failure);
    return app;
}

App::App(std::shared_ptr<Context> context)
    : m_context(std::move(context))
{
}

AppInfo const& App::info() const { return m_context->info; }
RunTime& App::run_time() const { return m_context->run_time; }
platform::Clock& App::clock() const { return *m_context->platform.clock; }

AppState& App::state() const
{
    // Pairs with the release store in manage: a thread that sees the pointer also sees the fully
    // built state behind it.
    AppState* state = m_context->state.load(std::memory_order_acquire);
    if (!state)
        fatal_error(state_before_setup_text);
    return *state;
}

bool App::has_state() const { return m_context->state.load(std::memory_order_acquire) != nullptr; }

void App::manage(std::unique_ptr<AppState> state) const
{
    std::lock_guard lock(m_context->state_mutex);
    // A null state is refused as well, since it would leave has_state false after setup. The mutex
    // makes two simultaneous calls take turns, so the second finds the owner set and stops the
    // program.
    if (m_context->state_owner || !state)
        fatal_error("the application state is stored once, by the setup step");
    m_context->state_owner = std::move(state);
    m_context->state.store(m_context->state_owner.get(), std::memory_order_release);
}

platform::Windows& App::windows() const { return facility(m_context->platform.windows, "the window host"); }
platform::PageEvents& App::page_events() const { return facility(m_context->platform.page_events, "the page events"); }
platform::Notices& App::notices() const { return facility(m_context->platform.notices, "the notices"); }
platform::Opener& App::opener() const { return facility(m_context->platform.opener, "the opener"); }
platform::FileDialogs& App::dialogs() const { return facility(m_context->platform.dialogs, "the file dialogs"); }
platform::StartAtLogin& App::start_at_login() const
{
    return facility(m_context->platform.start_at_login, "the start-at-login entry");
}
platform::Paths& App::paths() const { return facility(m_context->platform.paths, "the path resolver"); }
platform::CredentialStore& App::credentials() const
{
    return facility(m_context->platform.credentials, "the credential store");
}
platform::Process& App::process() const { return facility(m_context->platform.process, "the process control"); }
platform::Tray& App::tray() const { return facility(m_context->platform.tray, "the tray"); }

bool App::stop(std::chrono::milliseconds grace) const { return m_context->run_time.stop(grace); }

WeakApp App::weak() const
{
    WeakApp weak;
    weak.m_context = m_context;
    return weak;
}

std::optional<App> WeakApp::lock() const
{
    // Either the context is still alive and the new handle keeps it so, or the result is empty;
    // callers must test it at each use.
    if (auto context = m_context.lock())
        return App(std::move(context));
    return std::nullopt;
}

AppState& app_state(App const& app) { return app.state(); }

} // namespace vensilor::core
