// The least a GTK 3 + WebKitGTK 4.1 program does to show one static page in a window of the
// program's size: the yardstick of the start-up and memory benchmarks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// About what the program's signed-out view draws: a mark, a heading, a line and two buttons.
constexpr char const* page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Reference</title>
<style>
  body { margin: 0; font-family: system-ui, sans-serif; color: #111827; background: #fff; }
  main { display: flex; flex-direction: column; align-items: center; justify-content: center; height: 100vh; }
  .mark { width: 38px; height: 38px; border-radius: 8px; background: #111827; color: #fff;
          display: flex; align-items: center; justify-content: center; font-weight: 700; }
  h1 { font-size: 17px; margin: 18px 0 6px; }
  p { font-size: 13px; color: #6b7280; margin: 0 0 24px; }
  button { width: 300px; padding: 6px; border-radius: 5px; border: 0; background: #111827; color: #fff; }
  a { margin-top: 14px; font-size: 13px; color: #6b7280; }
</style></head>
<body><main><div class="mark">V</div><h1>Sign in to the reference</h1>
<p>One static page in a web view.</p><button>Sign in with your browser</button>
<a>Use a different workspace</a></main></body></html>)";

void on_activate(GtkApplication* application, gpointer)
{
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
}

} // namespace

int main(int argc, char** argv)
{
    GtkApplication* application = gtk_application_new("com.vensilor.reference", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
