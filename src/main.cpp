#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "app/updates/updater.hpp"
#include "platform/linux/app_icon_linux.hpp"
#include "platform/linux/close_request_linux.hpp"
#include "platform/linux/credential_store_linux.hpp"
#include "platform/linux/dialogs_linux.hpp"
#include "platform/linux/main_window_linux.hpp"
#include "platform/linux/notices_linux.hpp"
#include "platform/linux/opener_linux.hpp"
#include "platform/linux/page_events_linux.hpp"
#include "platform/linux/paths_linux.hpp"
#include "platform/linux/restart_linux.hpp"
#include "platform/linux/start_at_login_linux.hpp"
#include "platform/linux/tray_linux.hpp"
#include "platform/linux/windows_linux.hpp"

namespace {

using namespace vensilor;
using platform::linux_desktop::Automation;
using platform::linux_desktop::MainWindow;

struct Program {
    shell::CommandDispatcher dispatcher = shell::build_command_dispatcher();
    Automation automation = Automation::Off;
    std::shared_ptr<platform::linux_desktop::LinuxWindows> windows
        = std::make_shared<platform::linux_desktop::LinuxWindows>();
    std::shared_ptr<platform::linux_desktop::LinuxPageEvents> page_events
        = std::make_shared<platform::linux_desktop::LinuxPageEvents>();
    std::optional<core::App> app;
    std::unique_ptr<MainWindow> window;
    std::optional<platform::linux_desktop::AppIcon> icon;
    std::shared_ptr<platform::linux_desktop::LinuxTray> tray = std::make_shared<platform::linux_desktop::LinuxTray>(
        platform::linux_desktop::tray_icon_folder(std::string(config::identifier)));
};

[[noreturn]] void fail_start(records::AppError const& error)
{
    // Start-up failures are silent but for the standard error stream.
    std::string text = "Vensilor could not start: " + error.display_text();
    for (auto const* cause = error.source(); cause; cause = cause->source())
        text += " | " + cause->text();
    std::fprintf(stderr, "%s\n", core::escape_log_text(text).c_str());
    std::fflush(stderr);
    std::_Exit(1);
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
#endif

void on_activate(GtkApplication* application, gpointer data)
{
    auto* program = static_cast<Program*>(data);
    if (program->window) {
        program->window->present();
        return;
    }
    program->window = std::make_unique<MainWindow>(
        application, config::embedded_page_files(),
        [program](platform::CommandCall call, platform::CommandAnswer answer) {
            program->dispatcher.dispatch(*program->app, std::move(call), std::move(answer));
        },
        program->automation);
    program->icon->apply(program->window->window());
    platform::linux_desktop::keep_open_on_close(program->window->window(),
                                                [program] { core::on_close_requested(*program->app); });
    program->window->on_files_dropped(
        [program](std::vector<std::filesystem::path> const& paths) { core::on_files_dropped(*program->app, paths); });
    program->windows->attach(program->window->window());
    program->page_events->attach(&program->window->bridge());
    program->window->present();

    // The tray, the deep-link listener and the worker join these steps with the shell.
    core::SetupSteps steps;
    steps.desktop = [program](core::App const& app) { return core::setup_tray(app, program->icon->default_png()); };
    steps.update_checks = [](core::App app) { updates::run_update_checks(app, app.server_config()); };
    auto setup = core::setup_app(*program->app, steps);
    if (!setup)
        fail_start(setup.error());
}

} // namespace

int main(int argc, char** argv)
{
    Program program;
    for (int i = 1; i < argc; ++i) {
#ifdef VENSILOR_AUTOMATION
        if (std::string_view(argv[i]) == "--automation")
            program.automation = Automation::Allowed;
#endif
    }

    program.icon.emplace(platform::linux_desktop::AppIcon::load(config::embedded_icons()));
    if (!program.icon->loaded())
        std::fprintf(stderr, "failed to load the default window icon from the application icon resource: %s\n",
                     program.icon->failure().c_str());

    core::AppInfo info{
        std::string(config::identifier), std::string(config::version), {}, network::build_server_config()};
    for (int i = 0; i < argc; ++i)
        info.arguments.emplace_back(argv[i]);
    auto paths = std::make_shared<platform::linux_desktop::LinuxPaths>(std::string(config::identifier));
    auto const executable = paths->executable_path();
    std::vector<std::string> login_command;
    if (executable)
        login_command = {executable->string(), "--background"};
    auto process = std::make_shared<platform::linux_desktop::LinuxProcess>(executable, info.arguments);
    platform::Platform desktop{
        .windows = program.windows,
        .page_events = program.page_events,
        .notices = std::make_shared<platform::linux_desktop::LinuxNotices>(std::string(config::product_name)),
        .opener = std::make_shared<platform::linux_desktop::LinuxOpener>(),
        .dialogs = std::make_shared<platform::linux_desktop::LinuxFileDialogs>(),
        .start_at_login = std::make_shared<platform::linux_desktop::LinuxStartAtLogin>(
            platform::linux_desktop::default_autostart_folder(), std::string(config::identifier),
            std::string(config::product_name), std::move(login_command)),
        .paths = paths,
        .credentials = std::make_shared<platform::linux_desktop::LinuxCredentialStore>(),
        .process = process,
        .clock = std::make_shared<core::SystemClock>(),
        .tray = program.tray,
    };
    program.app = core::App::create(std::move(desktop), std::move(info));
#ifdef VENSILOR_AUTOMATION
    if (program.automation == Automation::Allowed)
        add_automation_commands(program.dispatcher);
#endif

    GtkApplication* application
        = gtk_application_new(std::string(config::identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &program);
    // Our own arguments are read above; GApplication sees none of them.
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    if (auto code = process->exit_code())
        status = *code;

    // Nothing is flushed at exit; tasks that do not end in time are dropped with the process.
    if (!program.app->stop(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        _exit(status);
    }
    program.page_events->attach(nullptr);
    program.windows->attach(nullptr);
    program.window.reset();
    program.tray->close();
    g_object_unref(application);
    return status;
}
