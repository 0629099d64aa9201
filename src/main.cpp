#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

#include "app/config/app_config.hpp"
#include "app/config/app_icons.hpp"
#include "app/config/page_files.hpp"
#include "app/core/app.hpp"
#include "app/core/error_log.hpp"
#include "app/core/events.hpp"
#include "app/core/main_window.hpp"
#include "app/core/notifications.hpp"
#include "app/core/setup.hpp"
#include "app/core/system_clock.hpp"
#include "app/core/tray_menu.hpp"
#include "app/core/window_events.hpp"
#include "app/network/server_config.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "app/shell/deep_links.hpp"
#include "app/updates/updater.hpp"
#include "app/worker/worker.hpp"
#include "linux/app_icon_linux.hpp"
#include "linux/close_request_linux.hpp"
#include "linux/credential_store_linux.hpp"
#include "linux/dialogs_linux.hpp"
#include "linux/instance_lock_linux.hpp"
#include "linux/main_window_linux.hpp"
#include "linux/notices_linux.hpp"
#include "linux/opener_linux.hpp"
#include "linux/page_events_linux.hpp"
#include "linux/paths_linux.hpp"
#include "linux/restart_linux.hpp"
#include "linux/single_instance_linux.hpp"
#include "linux/stack_thread_linux.hpp"
#include "linux/start_at_login_linux.hpp"
#include "linux/tray_linux.hpp"
#include "linux/windows_linux.hpp"
#include "store/file_locks.hpp"

namespace {

using namespace vensilor;
using platform::linux_desktop::Automation;
using platform::linux_desktop::MainWindow;

struct Context {
    config::PageFiles const* page_files;
    std::optional<platform::linux_desktop::AppIcon> icon;
    network::ServerConfig server;
};

struct Program {
    shell::CommandDispatcher dispatcher = shell::build_command_dispatcher();
    Automation automation = Automation::Off;
    std::optional<Context> context;
    std::unique_ptr<platform::linux_desktop::SingleInstance> instance;
    std::optional<platform::linux_desktop::InstanceLock> instance_lock;
    shell::DeepLinks deep_links{{std::string(shell::deep_link_scheme)}};
    std::shared_ptr<platform::linux_desktop::LinuxWindows> windows
        = std::make_shared<platform::linux_desktop::LinuxWindows>();
    std::shared_ptr<platform::linux_desktop::LinuxPageEvents> page_events
        = std::make_shared<platform::linux_desktop::LinuxPageEvents>();
    std::optional<core::App> app;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<platform::linux_desktop::LinuxTray> tray = std::make_shared<platform::linux_desktop::LinuxTray>(
        platform::linux_desktop::tray_icon_folder(std::string(config::identifier)));
};

// Start-up failures are silent but for the standard error stream.
[[noreturn]] void end_start(std::string const& text, int status)
{
    std::fprintf(stderr, "%s\n", core::escape_log_text(text).c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void fail_start(records::AppError const& error)
{
    std::string text = "Vensilor could not start: " + error.display_text();
    for (auto const* cause = error.source(); cause; cause = cause->source())
        text += " | " + cause->text();
    end_start(text, 1);
}

// Without the file system's locks, nothing keeps two programs or two connections off the same
// store.
[[noreturn]] void end_start_without_locks(std::filesystem::path const& data_dir)
{
    end_start("Vensilor could not start: The file system of the data folder " + data_dir.string()
                  + " keeps no file locks. Keep the data folder on a local disk: start Vensilor with "
                    "XDG_DATA_HOME set to a folder on one.",
              1);
}

#ifdef VENSILOR_AUTOMATION
// Calls that only a test build answers, and only when started with --automation: they let the
// window tests reach the core's services through the real program.
void add_automation_commands(shell::CommandDispatcher& dispatcher)
{
    using records::Result;
    using shell::arg::OptionalText;
    using shell::arg::Text;
    dispatcher.add(shell::make_command("automation_notify", {}, shell::arguments(Text{"title"}, Text{"body"}),
                                       [](core::App const& app, std::string title, std::string body) -> Result<void> {
                                           core::show_notification(app, std::move(title), std::move(body));
                                           return records::ok();
                                       }));
    dispatcher.add(
        shell::make_command("automation_hide", {}, shell::arguments(), [](core::App const& app) -> Result<void> {
            if (auto window = app.windows().find(core::main_window_label))
                window->hide();
            return records::ok();
        }));
    // Sends the event from a task of the run time, as the background work does.
    dispatcher.add(shell::make_command(
        "automation_emit", {.runs = shell::Runs::Task}, shell::arguments(Text{"event"}, OptionalText{"message"}),
        [](core::App const& app, std::string event, std::optional<std::string> message) -> Result<void> {
            return message ? core::emit_message(app, event, std::move(*message)) : core::emit_signal(app, event);
        }));
}

// "--automation-call NAME ARGS": one command called as the page would call it, once the program
// is set up or when a later launch hands it over, with its outcome on standard error. The tests
// that stop the program at each of its steps take a user's action this way, inside the program.
void run_automation_call(Program& program, std::vector<std::string> const& arguments)
{
    auto const found = std::find(arguments.begin(), arguments.end(), "--automation-call");
    if (found == arguments.end() || arguments.end() - found < 3)
        return;
    platform::CommandCall call{*(found + 1), *(found + 2)};
    std::string const name = call.name;
    program.dispatcher.dispatch(*program.app, std::move(call), [name](platform::CommandOutcome outcome) {
        std::fprintf(stderr, "automation call %s: %s %s\n", name.c_str(), outcome.ok ? "ok" : "refused",
                     core::escape_log_text(outcome.text()).c_str());
        std::fflush(stderr);
    });
}
#endif

#if defined(VENSILOR_DEV_CONFIG) || defined(VENSILOR_AUTOMATION)
void say_development_build()
{
    std::string text = "This is a development build of Vensilor, not the release:";
#ifdef VENSILOR_DEV_CONFIG
    text += " it trusts the local dev service;";
#endif
#ifdef VENSILOR_AUTOMATION
    text += " WebDriver may drive its window;";
#endif
    text.back() = '.';
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
#endif

void on_first_launch(Program& program, platform::ActivationToken const& token)
{
    core::App const& app = *program.app;
    program.window = std::make_unique<MainWindow>(
        program.instance->application(), *program.context->page_files,
        [&program](platform::CommandCall call, platform::CommandAnswer answer) {
            program.dispatcher.dispatch(*program.app, std::move(call), std::move(answer));
        },
        program.automation);
    program.context->icon->apply(program.window->window());
    platform::linux_desktop::keep_open_on_close(program.window->window(),
                                                [&program] { core::on_close_requested(*program.app); });
    program.window->on_files_dropped(
        [&program](std::vector<std::filesystem::path> const& paths) { core::on_files_dropped(*program.app, paths); });
    program.windows->attach(program.window->window());
    program.page_events->attach(&program.window->bridge());
    bool const for_tray = core::started_for_tray(app.info().arguments);
    // Started for the tray, the window is never shown at all rather than shown and hidden.
    if (!for_tray)
        program.window->present(token);

    core::SetupSteps steps;
    steps.desktop = [&program, for_tray](core::App const& app) -> records::Result<void> {
        if (for_tray)
            if (auto window = app.windows().find(core::main_window_label))
                (void)window->hide();
        VENSILOR_TRY(core::setup_tray(app, program.context->icon->default_png()));
        program.deep_links.listen([copy = app](std::string_view payload) { shell::on_deep_link(copy, payload); });
        return records::ok();
    };
    auto background = std::make_shared<std::optional<worker::Worker>>();
    steps.finish_interrupted = [background](core::App const& app) {
        background->emplace(worker::program_worker(app));
        (*background)->finish_interrupted();
    };
    steps.worker = [background](core::App) { (*background)->run(); };
    steps.update_checks = [](core::App app) { updates::run_update_checks(app, app.server_config()); };
    auto setup = core::setup_app(app, steps);
    if (!setup)
        fail_start(setup.error());
#ifdef VENSILOR_AUTOMATION
    if (program.automation == Automation::Allowed)
        run_automation_call(program, app.info().arguments);
#endif
}

// What the context thread builds: everything the program needs that comes from inside the
// executable, checked before the application exists.
void build_context(std::optional<Context>& context)
{
    context.emplace(&config::embedded_page_files(), platform::linux_desktop::AppIcon::load(config::embedded_icons()),
                    network::build_server_config());
    if (!config::serve_page_file(*context->page_files, "/"))
        context.reset();
}

[[noreturn]] void run(int argc, char** argv)
{
    // The launcher's tokens are this launch's alone: taken out before GTK or anything we start
    // can inherit them, and handed on with the launch.
    auto const launch_tokens = platform::linux_desktop::take_launch_tokens();
    // WebKit's own memory monitor reads /proc several times a second for as long as the program
    // lives, most of it hidden in the tray; the kernel still handles a machine short of memory.
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    // GTK on its display; it reads none of our arguments.
    int gtk_argc = 1;
    char* gtk_arguments[] = {argv[0], nullptr};
    char** gtk_argv = gtk_arguments;
    GError* error = nullptr;
    if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &error)) {
        std::string const cause = error && error->message[0] ? error->message : "cannot open the display";
        g_clear_error(&error);
        end_start("Vensilor could not start: " + cause, 1);
    }

    Program program;
    std::vector<std::string> arguments(argv, argv + argc);
#ifdef VENSILOR_AUTOMATION
    if (std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end())
        program.automation = Automation::Allowed;
#endif

    if (auto failed = platform::linux_desktop::run_on_stack_thread(platform::linux_desktop::context_stack_size,
                                                                   [&program] { build_context(program.context); }))
        end_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(*failed), 1);
    if (!program.context)
        end_start("failed to create the application context", 101);
    if (!program.context->icon->loaded())
        std::fprintf(stderr, "failed to load the default window icon from the application icon resource: %s\n",
                     program.context->icon->failure().c_str());

    program.instance = std::make_unique<platform::linux_desktop::SingleInstance>(
        std::string(config::identifier),
        [&program](platform::linux_desktop::Launch launch) { on_first_launch(program, launch.activation_token); },
        [&program](platform::linux_desktop::Launch launch) {
#ifdef VENSILOR_AUTOMATION
            if (program.automation == Automation::Allowed)
                run_automation_call(program, launch.arguments);
#endif
            shell::on_second_instance(*program.app, program.deep_links, launch.arguments, launch.working_folder,
                                      launch.activation_token);
        },
        [&program] { core::show_main_window(*program.app); });
    auto role = program.instance->register_instance();
    if (auto const* failure = std::get_if<std::string>(&role))
        end_start("Vensilor could not start: " + *failure, 1);
    if (std::get<platform::linux_desktop::InstanceRole>(role) == platform::linux_desktop::InstanceRole::Remote) {
        // Another process is the program: it gets our arguments, and we end without touching
        // the store, the tray or a window.
        int const status = program.instance->run(argc, argv, launch_tokens);
        std::fflush(nullptr);
        _exit(status);
    }

    // Without a shared session bus the hand-over above finds nobody: the data folder's lock still
    // keeps a second program off the store. Held for the process's whole life.
    auto paths = std::make_shared<platform::linux_desktop::LinuxPaths>(std::string(config::identifier));
    if (auto const data_dir = paths->local_data_dir()) {
        auto taken = platform::linux_desktop::take_instance_lock(*data_dir);
        if (!taken)
            fail_start(taken.error());
        if (!*taken)
            end_start("Vensilor could not start: Vensilor is already running for this data folder", 1);
        if ((*taken)->hold() == platform::linux_desktop::LockHold::NoneOnThisFileSystem)
            end_start_without_locks(*data_dir);
        program.instance_lock.emplace(std::move(**taken));
        // Before the store opens: where its file system refuses SQLite's locks, the store's first
        // statement would fail only after its busy timeout, as if another program held them.
        auto const locks = store::probe_file_locks(store::Store{*data_dir});
        if (!locks)
            fail_start(locks.error());
        if (*locks == store::FileLocks::NotKept)
            end_start_without_locks(*data_dir);
    }
#if defined(VENSILOR_DEV_CONFIG) || defined(VENSILOR_AUTOMATION)
    // At every start, so that nobody takes this build for the release.
    say_development_build();
#endif
    auto const executable = paths->executable_path();
    std::vector<std::string> login_command;
    if (executable)
        login_command = {executable->string(), std::string(core::background_argument)};
    auto process = std::make_shared<platform::linux_desktop::LinuxProcess>(executable, arguments);
    platform::Platform desktop{
        .windows = program.windows,
        .page_events = program.page_events,
        // The icon by the name that scripts/install gives it in the icon theme.
        .notices = std::make_shared<platform::linux_desktop::LinuxNotices>(std::string(config::product_name),
                                                                           std::string(config::identifier)),
        .opener = std::make_shared<platform::linux_desktop::LinuxOpener>(),
        .dialogs = std::make_shared<platform::linux_desktop::LinuxFileDialogs>(
            [&program]() -> GtkWindow* { return program.window ? program.window->window() : nullptr; }),
        .start_at_login = std::make_shared<platform::linux_desktop::LinuxStartAtLogin>(
            platform::linux_desktop::default_autostart_folder(), std::string(config::identifier),
            std::string(config::product_name), std::move(login_command)),
        .paths = paths,
        .credentials = std::make_shared<platform::linux_desktop::LinuxCredentialStore>(),
        .process = process,
        .clock = std::make_shared<core::SystemClock>(),
        .tray = program.tray,
    };

    core::AppInfo info{std::string(config::identifier), std::string(config::version), arguments,
                       program.context->server};
    program.app = core::App::create(std::move(desktop), std::move(info));
#ifdef VENSILOR_AUTOMATION
    if (program.automation == Automation::Allowed)
        add_automation_commands(program.dispatcher);
#endif
    // A URL that starts the program is announced before anyone listens, and so not acted on.
    program.deep_links.handle_arguments(arguments);

    int status = program.instance->run(argc, argv, launch_tokens);
    if (auto code = process->exit_code())
        status = *code;

    // The application is ending: a downloaded update goes in now, without a restart, whatever
    // comes of it.
    (void)updates::install_ready_update(*program.app, updates::AfterInstall::Exit, program.app->server_config());
    // Nothing is awaited: work still running ends with the process, and what must outlive it is
    // in the store already.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace

int main(int argc, char** argv) { run(argc, argv); }
