/*
 * Each window handed out holds its own reference, so it stays usable after a later attach replaces
 * or clears the stored one. Its operations pass a further reference along with the work to the GTK
 * thread, where it is dropped once the step is done or skipped. The mutex covers only the stored
 * pointer, which attach writes and find reads.
 */
#include "linux/windows_linux.hpp"

#include <functional>
#include <string_view>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

class LinuxWindow final : public Window {
public:
    explicit LinuxWindow(GtkWindow* window)
        : m_window(GTK_WINDOW(g_object_ref(window)))
    {
    }
    ~LinuxWindow() override
    {
        // Copied out of the member, since the closure may run after this object is gone.
        GtkWindow* window = m_window;
        run_on_main_thread([window] { g_object_unref(window); });
    }
    LinuxWindow(LinuxWindow const&) = delete;
    LinuxWindow& operator=(LinuxWindow const&) = delete;

    // The work is handed to the GTK thread; a failure there cannot be seen from here.
    bool show() override
    {
        return on_window([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
    }
    bool unminimize() override
    {
        return on_window([](GtkWindow* w) { gtk_window_deiconify(w); });
    }
    bool focus(ActivationToken const& token) override
    {
        GtkWindow* window = GTK_WINDOW(g_object_ref(m_window));
        run_on_main_thread([window, token] {
            if (!gtk_widget_in_destruction(GTK_WIDGET(window)))
                present_window(window, token);
            g_object_unref(window);
        });
        return true;
    }
    bool hide() override
    {
        return on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }

private:
    // A plain function pointer takes only lambdas without captures; focus has a token to carry, so
    // it repeats these steps itself.
    bool on_window(void (*step)(GtkWindow*))
    {
        GtkWindow* window = GTK_WINDOW(g_object_ref(m_window));
        run_on_main_thread([window, step] {
            if (!gtk_widget_in_destruction(GTK_WIDGET(window)))
                step(window);
            g_object_unref(window);
        });
        return true;
    }

    GtkWindow* m_window;
};

} // namespace

void present_window(GtkWindow* window, ActivationToken const& token)
{
    // The token goes in before the present call, which then activates with it.
    if (token && !token->empty())
        gtk_window_set_startup_id(window, token->c_str());
    gtk_window_present(window);
}

LinuxWindows::~LinuxWindows()
{
    if (m_window)
        g_object_unref(m_window);
}

void LinuxWindows::attach(GtkWindow* window)
{
    std::lock_guard lock(m_mutex);
    // Referenced before the old one is released, so attaching the same window again cannot free
    // it.
    if (window)
        g_object_ref(window);
    if (m_window)
        g_object_unref(m_window);
    m_window = window;
}

std::shared_ptr<Window> LinuxWindows::find(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    if (label != "main" || !m_window)
        return nullptr;
    return std::make_shared<LinuxWindow>(m_window);
}

} // namespace vensilor::platform::linux_desktop
