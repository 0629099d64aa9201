#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/shell/answer_memory.hpp"
#include "linux/window_drag_linux.hpp"
#include "platform/page_commands.hpp"

namespace vensilor::platform::linux_desktop {

// The native end of the page's bridge: command calls with one answer each, the few framework
// calls the page may make, and events. Each call is checked against the page's permissions
// with the label of the window it comes from and the origin of the page shown.
class PageBridge {
public:
    PageBridge(WebKitUserContentManager* content, std::string window_label, CommandHandler handler);
    ~PageBridge();
    PageBridge(PageBridge const&) = delete;
    PageBridge& operator=(PageBridge const&) = delete;

    void attach(WebKitWebView* view);

    // On the GTK thread: delivers an event to the page's listeners; the payload is JSON text
    // (null when empty).
    void emit(std::string_view event, std::string_view payload_json);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitUserContentManager* m_content;
    WebKitWebView* m_view = nullptr;
    std::string m_window_label;
    CommandHandler m_handler;
    // The last remembered answer this page holds; used on the GTK thread only.
    std::shared_ptr<shell::AnswerMemory> m_answers = std::make_shared<shell::AnswerMemory>();
    WindowDrag m_drag;
    gulong m_signal = 0;
    gulong m_scale_signal = 0;
};

} // namespace vensilor::platform::linux_desktop
