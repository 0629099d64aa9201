#include "app/config/app_config.hpp"
#include "app/config/page_files.hpp"
#include "app/shell/command_dispatcher.hpp"
#include "platform/linux/main_window_linux.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

namespace {

using namespace vensilor;
using platform::linux_desktop::Automation;
using platform::linux_desktop::MainWindow;

struct Program {
    shell::CommandDispatcher dispatcher = shell::build_command_dispatcher();
    Automation automation = Automation::Off;
    std::unique_ptr<MainWindow> window;
};

void on_activate(GtkApplication* application, gpointer data)
{
    auto* program = static_cast<Program*>(data);
    if (!program->window) {
        program->window = std::make_unique<MainWindow>(
            application, config::embedded_page_files(),
            [program](platform::CommandCall call, platform::CommandAnswer answer) {
                program->dispatcher.dispatch(std::move(call), std::move(answer));
            },
            program->automation);
    }
    program->window->present();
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

    GtkApplication* application =
        gtk_application_new(std::string(config::identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &program);
    // Our own arguments are read above; GApplication sees none of them.
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    program.window.reset();
    g_object_unref(application);
    return status;
}
