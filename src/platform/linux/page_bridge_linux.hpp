#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/page_commands.hpp"

namespace vensilor::platform::linux_desktop {

// The native end of the page's bridge: command calls with one answer each, and events.
// Calls are accepted only from the page's own origin in the main frame.
class PageBridge {
public:
    PageBridge(WebKitUserContentManager* content, CommandHandler handler);
    ~PageBridge();
    PageBridge(PageBridge const&) = delete;
    PageBridge& operator=(PageBridge const&) = delete;

    void attach(WebKitWebView* view);

    // On the GTK thread: delivers an event to the page's listeners; the payload is JSON text
    // (null when empty).
    void emit(std::string_view event, std::string_view payload_json);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitUserContentManager* m_content;
    WebKitWebView* m_view = nullptr;
    CommandHandler m_handler;
    gulong m_signal = 0;
};

} // namespace vensilor::platform::linux_desktop
