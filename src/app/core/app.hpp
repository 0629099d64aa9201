#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/run_time.hpp"
#include "app/core/server_config.hpp"
#include "platform/platform.hpp"

// The application handle: the one object through which code reaches the shared state, the
// platform, the events to the page and the run time. Copies are cheap and share everything;
// hand a copy to each task. The program and each test make one with `App::create` and end it
// with `stop`.
namespace vensilor::core {

struct AppState;

// What the program knows of itself.
struct AppInfo {
    std::string identifier;             // "com.vensilor.desktop"
    std::string version;                // "0.1.11"
    std::vector<std::string> arguments; // the command line, the program's own path first
    ServerConfig server;                // built once at start; every request takes it from here
};

class WeakApp;

class App {
public:
    static App create(platform::Platform platform, AppInfo info, RunTimeOptions options = {});

    AppInfo const& info() const;
    ServerConfig const& server_config() const { return info().server; }
    RunTime& run_time() const;
    platform::Clock& clock() const;

    // The shared state; stopping the program when the setup step has not stored it yet.
    AppState& state() const;
    bool has_state() const;
    // Stores the one state; a second call is a fault of the program and stops it.
    void manage(std::unique_ptr<AppState> state) const;

    // Each facility of the platform; one that the program did not provide stops it.
    platform::Windows& windows() const;
    platform::PageEvents& page_events() const;
    platform::Notices& notices() const;
    platform::Opener& opener() const;
    platform::FileDialogs& dialogs() const;
    platform::StartAtLogin& start_at_login() const;
    platform::Paths& paths() const;
    platform::CredentialStore& credentials() const;
    platform::Process& process() const;
    platform::Tray& tray() const;

    // Ends the run time (see RunTime::stop).
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) const;

    WeakApp weak() const;

private:
    struct Context;
    friend class WeakApp;
    explicit App(std::shared_ptr<Context> context);

    std::shared_ptr<Context> m_context;
};

// A handle that does not keep the application alive, for callbacks that may outlive it.
class WeakApp {
public:
    std::optional<App> lock() const;

private:
    friend class App;
    std::weak_ptr<App::Context> m_context;
};

// The fatal text of a lookup before the setup step stored the state, fixed whatever the type's
// name is here.
inline constexpr std::string_view state_before_setup_text
    = "state() called before manage() for vensilor_desktop::app::AppState";

// Looks up the shared state through the handle; a fatal error before the setup step stored it.
AppState& app_state(App const& app);

inline constexpr std::string_view task_failure_text = "A task ended with an exception";

// An exception that escaped a task or a loop of the run time: one line on the standard error
// stream, "{label}: A task ended with an exception | {what}", control characters escaped.
void report_task_failure(std::string_view label, std::string_view what);

// Ends the program at once with the text on the standard error stream.
[[noreturn]] void fatal_error(std::string_view text);

} // namespace vensilor::core
