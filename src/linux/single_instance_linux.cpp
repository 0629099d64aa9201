/*
 * Makes later launches of the program reach the process that already runs, using GtkApplication's
 * command line over the session bus. Launch tokens are taken from the environment first, then
 * registration settles whether this process is primary or remote, and the run stores the tokens on
 * the application object, marks the arguments and enters GLib. There a subclass hook adds the
 * tokens to the outgoing platform data. In the primary, the command-line handler strips the marks,
 * picks one token and calls the handler for the first or for a later launch.
 */
#include "linux/single_instance_linux.hpp"

#include <cstdlib>
#include <vector>

namespace vensilor::platform::linux_desktop {
namespace {

// The keys of a launch's platform data: GLib's for an xdg-activation token, GTK's for a
// startup-notification id.
constexpr char activation_token_key[] = "activation-token";
constexpr char startup_id_key[] = "desktop-startup-id";
constexpr char tokens_data_key[] = "vensilor-launch-tokens";

// The value is copied before the variable is removed, since getenv returns a pointer into the
// environment. Removal happens even for a value that was turned down.
std::optional<std::string> take_variable(char const* name)
{
    char const* value = std::getenv(name);
    std::optional<std::string> taken;
    if (value && *value && g_utf8_validate(value, -1, nullptr))
        taken = value;
    ::unsetenv(name);
    return taken;
}

// GtkApplication with the launch's tokens in the platform data of its command line, which is how
// they reach the running instance from a later launch.
GApplicationClass* parent_class = nullptr;

void add_tokens(GApplication* application, GVariantBuilder* builder)
{
    // The parent's entries go in first, so overriding the hook loses none of them.
    parent_class->add_platform_data(application, builder);
    auto const* tokens = static_cast<LaunchTokens const*>(g_object_get_data(G_OBJECT(application), tokens_data_key));
    if (!tokens)
        return;
    if (tokens->xdg_activation_token)
        g_variant_builder_add(builder, "{sv}", activation_token_key,
                              g_variant_new_string(tokens->xdg_activation_token->c_str()));
    if (tokens->desktop_startup_id)
        g_variant_builder_add(builder, "{sv}", startup_id_key,
                              g_variant_new_string(tokens->desktop_startup_id->c_str()));
}

void init_token_application_class(gpointer klass, gpointer)
{
    parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
    G_APPLICATION_CLASS(klass)->add_platform_data = add_tokens;
}

GType token_application_type()
{
    // A type name can be registered only once per process; the local static keeps that to the
    // first call. The sizes are GtkApplication's own because the subclass adds no fields.
    static GType const type
        = g_type_register_static_simple(GTK_TYPE_APPLICATION, "VensilorTokenApplication", sizeof(GtkApplicationClass),
                                        init_token_application_class, sizeof(GtkApplication), nullptr, GTypeFlags{});
    return type;
}

ActivationToken launch_token(GApplicationCommandLine* line)
{
    GVariant* data = g_application_command_line_get_platform_data(line);
    if (!data)
        return std::nullopt;
    ActivationToken token;
    for (char const* key : {activation_token_key, startup_id_key}) {
        char const* value = nullptr;
        // The first key with a non-empty text wins, so an xdg-activation token goes before a
        // startup id. The value points into the platform data, hence the release only after the
        // loop.
        if (!token && g_variant_lookup(data, key, "&s", &value) && *value)
            token = value;
    }
    g_variant_unref(data);
    return token;
}

// GLib's option parser edits a command line before it hands it over: it drops "--" and takes
// "--gapplication-service" for itself. With this mark in front, no argument after the program
// path reads as an option, so the list arrives as the process got it, and the mark comes off.
constexpr char argument_mark = '+';

// For example, {"/usr/bin/app", "--", "a"} becomes {"/usr/bin/app", "+--", "+a"}.
std::vector<std::string> marked_arguments(int argc, char** argv)
{
    std::vector<std::string> marked;
    for (int i = 0; i < argc; ++i)
        marked.push_back(i == 0 ? std::string(argv[i]) : argument_mark + std::string(argv[i]));
    return marked;
}

std::string unmarked(std::string argument)
{
    // Just one mark comes off: an argument given as "+x" travels as "++x" and ends up as "+x"
    // again.
    if (!argument.empty() && argument.front() == argument_mark)
        argument.erase(0, 1);
    return argument;
}

} // namespace

LaunchTokens take_launch_tokens()
{
    LaunchTokens tokens;
    tokens.xdg_activation_token = take_variable("XDG_ACTIVATION_TOKEN");
    tokens.desktop_startup_id = take_variable("DESKTOP_STARTUP_ID");
    return tokens;
}

SingleInstance::SingleInstance(std::string const& identifier, LaunchHandler on_first, LaunchHandler on_later,
                               std::function<void()> on_activate)
    : m_application(GTK_APPLICATION(g_object_new(token_application_type(), "application-id", identifier.c_str(),
                                                 "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr)))
    , m_on_first(std::move(on_first))
    , m_on_later(std::move(on_later))
    , m_on_activate(std::move(on_activate))
{
    // Both signals carry this object's address, so it must stay alive while the application can
    // still emit them.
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
    // Remote means that another process already owns the identifier.
    return g_application_get_is_remote(G_APPLICATION(m_application)) ? InstanceRole::Remote : InstanceRole::Primary;
}

int SingleInstance::run(int argc, char** argv, LaunchTokens const& tokens)
{
    auto* kept = new LaunchTokens(tokens);
    // Stored before the run, because the platform data is built inside it. The application owns
    // this copy and deletes it when it is replaced or the application is destroyed.
    g_object_set_data_full(G_OBJECT(m_application), tokens_data_key, kept,
                           [](gpointer data) { delete static_cast<LaunchTokens*>(data); });
    auto marked = marked_arguments(argc, argv);
    std::vector<char*> marked_argv;
    // These pointers reach into the strings of the marked list, which must therefore outlive the
    // run; the closing null is not counted in argc.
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
    // The program path was sent unmarked, so it is kept as it is, even if it begins with a plus
    // sign.
    for (int i = 0; i < count; ++i)
        launch.arguments.push_back(i == 0 ? std::string(arguments[i]) : unmarked(arguments[i]));
    g_strfreev(arguments);
    if (char const* folder = g_application_command_line_get_cwd(line))
        launch.working_folder = folder;
    launch.activation_token = launch_token(line);
    // GLib gives this process's own launch no platform data: its tokens are at hand here.
    if (!g_application_command_line_get_is_remote(line) && !launch.activation_token)
        if (auto const* tokens
            = static_cast<LaunchTokens const*>(g_object_get_data(G_OBJECT(self->m_application), tokens_data_key)))
            launch.activation_token
                = tokens->xdg_activation_token ? tokens->xdg_activation_token : tokens->desktop_startup_id;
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
    // The activation handler is optional, and calling an empty std::function would throw.
    if (self->m_on_activate)
        self->m_on_activate();
}

} // namespace vensilor::platform::linux_desktop
