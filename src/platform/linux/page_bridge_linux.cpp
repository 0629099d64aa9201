/*
 * Connects the page's script to the program's command handler and carries events the other way. A
 * message from the page is checked for origin and form, then handed to the handler with a callback
 * that shares ownership of the pending reply. The callback may answer from another thread, so
 * replies and the release of WebKit objects are moved to the main thread. A view must be attached
 * before calls are accepted or events delivered.
 */
#include "platform/linux/page_bridge_linux.hpp"

#include "app/config/app_config.hpp"
#include "platform/linux/bridge_shim_linux.hpp"
#include "platform/linux/main_thread_linux.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace vensilor::platform::linux_desktop {
namespace {

using nlohmann::json;

// The error text goes through the JSON writer, which escapes it and replaces invalid UTF-8 instead
// of throwing. A payload of 5 gives {"ok":true,"result":5}, and an empty one gives a null result.
std::string envelope(const CommandOutcome& outcome)
{
    if (!outcome.ok)
        return json{{"ok", false}, {"error", outcome.payload}}.dump(-1, ' ', false, json::error_handler_t::replace);
    // The result is already JSON text; splicing it avoids parsing it a second time.
    return std::string(R"({"ok":true,"result":)") + (outcome.payload.empty() ? "null" : outcome.payload) + "}";
}

// One page call waiting for its answer. Whatever thread drops the last reference, the reply
// is answered and released on the main thread, and a body that never answered still ends
// the page's promise.
class PendingReply {
public:
    // Takes its own references, since the signal's arguments are only lent for the duration of the
    // callback.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~PendingReply()
    {
        // The task captures plain pointers, not this, because the object is gone when a queued
        // task runs. The references taken in the constructor pass to the task, which releases
        // them.
        WebKitScriptMessageReply* reply = m_reply;
        JSCContext* context = m_context;
        const bool answered = m_answered.load();
        run_on_main_thread([reply, context, answered] {
            if (!answered)
                send(reply, context, envelope(CommandOutcome::message("The command ended without an answer")));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const CommandOutcome& outcome)
    {
        // The exchange lets exactly one caller through, even when two threads answer together;
        // later answers are dropped.
        if (m_answered.exchange(true))
            return;
        // The task holds references of its own, so it stays valid if the destructor's task has
        // already released the object's.
        WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(m_reply);
        JSCContext* context = JSC_CONTEXT(g_object_ref(m_context));
        run_on_main_thread([reply, context, text = envelope(outcome)] {
            send(reply, context, text);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    // Must run on the main thread, as it creates a JavaScript value. The page receives the
    // envelope as a string and has to parse it.
    static void send(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text)
    {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::atomic<bool> m_answered{false};
};

bool from_own_page(WebKitWebView* view)
{
    if (!view)
        return false;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string prefix = std::string(config::page_origin) + "/";
    return uri && std::string_view(uri).starts_with(prefix);
}

} // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, CommandHandler handler)
    : m_content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)))
    , m_handler(std::move(handler))
{
    const std::string name(bridge_handler_name);
    const std::string source(bridge_shim_script());
    WebKitUserScript* shim = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, shim);
    webkit_user_script_unref(shim);

    // The signal's detail is the handler name, so messages to other handlers do not arrive here.
    // It is connected before the handler is registered, so that no message can come in unheard.
    const std::string signal = "script-message-with-reply-received::" + name;
    m_signal = g_signal_connect(m_content, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, name.c_str(), nullptr);
}

PageBridge::~PageBridge()
{
    // Disconnected first, because the signal carries a raw pointer to this object.
    g_signal_handler_disconnect(m_content, m_signal);
    webkit_user_content_manager_unregister_script_message_handler(m_content, std::string(bridge_handler_name).c_str());
    g_object_unref(m_content);
}

void PageBridge::attach(WebKitWebView* view)
{
    // Takes no reference: the view must outlive its use here. Until this is called, page calls are
    // refused and events dropped.
    m_view = view;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self)
{
    static_cast<PageBridge*>(self)->handle(message, reply);
    // TRUE tells WebKit that the reply is taken care of, even if the answer comes later.
    return TRUE;
}

void PageBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply)
{
    // Made before any check, so that every way out of this method ends the page's promise. It is
    // shared because a std::function must be copyable.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    if (!from_own_page(m_view)) {
        pending->answer(CommandOutcome::message("This page may not call the program"));
        return;
    }
    char* text = jsc_value_to_json(message, 0);
    // Parsing without exceptions gives a discarded value for bad text, which then fails the object
    // test below like a missing text does.
    json call = text ? json::parse(text, nullptr, false) : json();
    g_free(text);
    if (!call.is_object() || !call.contains("kind") || !call["kind"].is_string()) {
        pending->answer(CommandOutcome::message("The call is malformed"));
        return;
    }
    const std::string kind = call["kind"];
    // Answered here with null; the command handler does not see this kind.
    if (kind == "start_dragging") {
        pending->answer(CommandOutcome::result("null"));
        return;
    }
    if (kind != "invoke" || !call.contains("command") || !call["command"].is_string() || !call.contains("args") ||
        !call["args"].is_object()) {
        pending->answer(CommandOutcome::message("The call is malformed"));
        return;
    }
    // The arguments are written out anew as compact JSON, so spacing and key order may differ from
    // the page's text.
    CommandCall command{call["command"].get<std::string>(), call["args"].dump()};
    // If the handler drops every copy of this callback unused, the reply's destructor sends the
    // error answer.
    m_handler(std::move(command), [pending](CommandOutcome outcome) { pending->answer(outcome); });
}

void PageBridge::emit(std::string_view event, std::string_view payload_json)
{
    // Both texts are copied into the task, since the views may not outlive the call. The event
    // "sync" is delivered under the key "event:sync".
    run_on_main_thread([this, key = "event:" + std::string(event),
                        payload = std::string(payload_json.empty() ? "null" : payload_json)] {
        if (!m_view)
            return;
        // Each dictionary entry becomes a variable of the same name in the script, so these names
        // must match those in the function body.
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "key", "s", key.c_str());
        g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
        // The payload travels as an argument, never as script text.
        webkit_web_view_call_async_javascript_function(
            m_view, "if (window.__vensilorDeliver) window.__vensilorDeliver(key, payload);", -1,
            g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

} // namespace vensilor::platform::linux_desktop
