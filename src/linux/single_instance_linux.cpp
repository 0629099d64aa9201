#include "linux/single_instance_linux.hpp"

#include <vector>

namespace vensilor::platform::linux_desktop {
namespace {

// GLib's option parser edits a command line before it hands it over: it drops "--" and takes
// "--gapplication-service" for itself. With this mark in front, no argument after the program
// path reads as an option, so the list arrives as the process got it, and the mark comes off.
constexpr char argument_mark = '+';

std::vector<std::string> marked_arguments(int argc, char** argv)
{
    std::vector<std::string> marked;
    for (int i = 0; i < argc; ++i)
        marked.push_back(i == 0 ? std::string(argv[i]) : argument_mark + std::string(argv[i]));
    return marked;
}

std::string unmarked(std::string argument)
{
    if (!argument.empty() && argument.front() == argument_mark)
        argument.erase(0, 1);
    return argument;
}

} // namespace

SingleInstance::SingleInstance(std::string const& identifier, LaunchHandler on_first, LaunchHandler on_later,
                               std::function<void()> on_activate)
    : m_application(gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE))
    , m_on_first(std::move(on_first))
    , m_on_later(std::move(on_later))
    , m_on_activate(std::move(on_activate))
{
    g_signal_connect(m_application, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(m_application, "activate", G_CALLBACK(on_activate_signal), this);
}

SingleInstance::~SingleInstance() { g_object_unref(m_application); }

std::variant<InstanceRole, std::string> SingleInstance::register_instance()
{
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_application), nullptr, &error)) {
        std::string text = error ? error->message : "the application could not register";
        g_clear_error(&error);
        return text;
    }
    return g_application_get_is_remote(G_APPLICATION(m_application)) ? InstanceRole::Remote : InstanceRole::Primary;
}

int SingleInstance::run(int argc, char** argv)
{
    auto marked = marked_arguments(argc, argv);
    std::vector<char*> marked_argv;
    for (auto& argument : marked)
        marked_argv.push_back(argument.data());
    marked_argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(m_application), argc, marked_argv.data());
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data)
{
    auto* self = static_cast<SingleInstance*>(data);
    Launch launch;
    int count = 0;
    gchar** arguments = g_application_command_line_get_arguments(line, &count);
    for (int i = 0; i < count; ++i)
        launch.arguments.push_back(i == 0 ? std::string(arguments[i]) : unmarked(arguments[i]));
    g_strfreev(arguments);
    if (char const* folder = g_application_command_line_get_cwd(line))
        launch.working_folder = folder;
    if (g_application_command_line_get_is_remote(line))
        self->m_on_later(std::move(launch));
    else
        self->m_on_first(std::move(launch));
    // The later launch ends with this status once it is answered.
    return 0;
}

void SingleInstance::on_activate_signal(GApplication*, gpointer data)
{
    auto* self = static_cast<SingleInstance*>(data);
    if (self->m_on_activate)
        self->m_on_activate();
}

} // namespace vensilor::platform::linux_desktop
