#include "linux/page_bridge_linux.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/page_permissions.hpp"
#include "linux/bridge_shim_linux.hpp"
#include "linux/main_thread_linux.hpp"
#include "records/json_writer.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

using nlohmann::json;

// One page call waiting for its answer. Whatever thread drops the last reference, the reply
// is answered and released on the main thread, and a body that never answered still ends
// the page's promise.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    // A result is remembered for the page of `view`, which holds the answer `held`.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view,
                 std::shared_ptr<shell::AnswerMemory> memory, std::optional<std::uint64_t> held)
        : PendingReply(reply, context)
    {
        m_view = view ? WEBKIT_WEB_VIEW(g_object_ref(view)) : nullptr;
        m_memory = std::move(memory);
        m_held = held;
    }
    ~PendingReply()
    {
        WebKitScriptMessageReply* reply = m_reply;
        JSCContext* context = m_context;
        WebKitWebView* view = m_view;
        bool const answered = m_answered.load();
        run_on_main_thread([reply, context, view, answered] {
            if (!answered)
                send(reply, context, CommandOutcome::message("The command ended without an answer"));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            if (view)
                g_object_unref(view);
        });
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    void answer(CommandOutcome outcome)
    {
        if (m_answered.exchange(true))
            return;
        WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(m_reply);
        JSCContext* context = JSC_CONTEXT(g_object_ref(m_context));
        // Moved, never copied: a snapshot runs to megabytes.
        WebKitWebView* view = m_view ? WEBKIT_WEB_VIEW(g_object_ref(m_view)) : nullptr;
        run_on_main_thread(
            [reply, context, view, outcome = std::move(outcome), memory = m_memory, held = m_held]() mutable {
                if (memory && outcome.ok)
                    send_remembered(reply, context, view, *memory,
                                    outcome.shape ? memory->remember(std::move(outcome.shape), held)
                                                  : memory->remember(std::move(outcome.payload), held));
                else
                    send(reply, context, outcome);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
                if (view)
                    g_object_unref(view);
            });
    }

private:
    // A result goes as its own JSON text, with nothing wrapped around it, for the page to parse:
    // a reply value parsed natively costs ten times as much, bytes read through a scheme more. A
    // failure goes as an object holding its message, which no result text can be mistaken for.
    static void send(WebKitScriptMessageReply* reply, JSCContext* context, CommandOutcome const& outcome)
    {
        JSCValue* value = nullptr;
        if (outcome.ok) {
            std::string const text = outcome.text();
            value = jsc_value_new_string(context, text.empty() ? "null" : text.c_str());
        } else {
            value = jsc_value_new_object(context, nullptr, nullptr);
            JSCValue* message = jsc_value_new_string(context, records::to_valid_utf8(outcome.payload).c_str());
            jsc_value_object_set_property(value, "error", message);
            g_object_unref(message);
        }
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    // A remembered result goes with its serial, as its changes since the answer the page holds,
    // or whole. A whole answer travels in pieces of a few megabytes, each a script of its own
    // that the page's bridge puts together: the web process parses a script that only calls a
    // function with a JSON value as JSON, straight from its text, with no string made and parsed
    // after; and a message of tens of megabytes would be fresh memory, faulted in page by page,
    // at every copy on the way.
    static void send_remembered(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view,
                                shell::AnswerMemory const& memory, shell::RememberedAnswer const& answer)
    {
        JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
        auto set = [&](char const* name, JSCValue* property) {
            jsc_value_object_set_property(value, name, property);
            g_object_unref(property);
        };
        set("serial", jsc_value_new_number(context, static_cast<double>(answer.serial)));
        std::optional<std::size_t> pieces;
        if (answer.base) {
            set("base", jsc_value_new_number(context, static_cast<double>(*answer.base)));
            set("changes", jsc_value_new_string(context, answer.text->c_str()));
        } else if (view && !gtk_widget_in_destruction(GTK_WIDGET(view))
                   && (pieces = hand_over(view, memory, answer.serial))) {
            set("pieces", jsc_value_new_number(context, static_cast<double>(*pieces)));
        } else {
            std::string const whole = answer.text ? *answer.text : memory.whole_text();
            set("whole", jsc_value_new_string(context, whole.empty() ? "null" : whole.c_str()));
        }
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    // The pieces go before the reply that counts them. Their text is the command writer's JSON,
    // every string in it escaped: as a script it can be nothing but that value.
    static std::optional<std::size_t> hand_over(WebKitWebView* view, shell::AnswerMemory const& memory,
                                                std::uint64_t serial)
    {
        constexpr std::size_t piece_budget = 4 * 1024 * 1024;
        std::string buffer;
        buffer.reserve(piece_budget + 64 * 1024);
        return memory.cut_in_pieces(piece_budget, buffer, "window.__vensilorTake([" + std::to_string(serial) + ",",
                                    "])", [view](std::string const& script) {
                                        webkit_web_view_evaluate_javascript(view, script.data(),
                                                                            static_cast<gssize>(script.size()), nullptr,
                                                                            nullptr, nullptr, nullptr, nullptr);
                                    });
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    WebKitWebView* m_view = nullptr;
    std::shared_ptr<shell::AnswerMemory> m_memory;
    std::optional<std::uint64_t> m_held;
    std::atomic<bool> m_answered{false};
};

} // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, std::string window_label, CommandHandler handler)
    : m_content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)))
    , m_window_label(std::move(window_label))
    , m_handler(std::move(handler))
{
    const std::string name(bridge_handler_name);
    const std::string source(bridge_shim_script());
    WebKitUserScript* shim = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, shim);
    webkit_user_script_unref(shim);

    const std::string signal = "script-message-with-reply-received::" + name;
    m_signal = g_signal_connect(m_content, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, name.c_str(), nullptr);
}

PageBridge::~PageBridge()
{
    attach(nullptr);
    g_signal_handler_disconnect(m_content, m_signal);
    webkit_user_content_manager_unregister_script_message_handler(m_content, std::string(bridge_handler_name).c_str());
    g_object_unref(m_content);
}

void PageBridge::attach(WebKitWebView* view)
{
    if (m_view && m_scale_signal)
        g_signal_handler_disconnect(m_view, m_scale_signal);
    m_scale_signal = 0;
    m_view = view;
    m_drag.attach(view ? GTK_WIDGET(view) : nullptr);
    if (m_view)
        m_scale_signal = g_signal_connect(m_view, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
}

void PageBridge::on_scale_changed(GObject* view, GParamSpec*, gpointer self)
{
    int const factor = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    static_cast<PageBridge*>(self)->emit(scale_changed_event, std::to_string(factor));
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self)
{
    static_cast<PageBridge*>(self)->handle(message, reply);
    return TRUE;
}

namespace {

// A string property of the call, or none when it is missing or of another type. Taken with
// its length, so that a NUL inside a command name cannot cut it down to another command's.
std::optional<std::string> string_property(JSCValue* call, char const* name)
{
    JSCValue* value = jsc_value_object_get_property(call, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
            gsize size = 0;
            auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
            text = std::string(data ? data : "", size);
            g_bytes_unref(bytes);
        }
    }
    if (value)
        g_object_unref(value);
    return text;
}

// The serial of the answer a call holds: none when the call names none, an empty value when it
// holds none yet (null, or anything that is no serial).
std::optional<std::optional<std::uint64_t>> held_property(JSCValue* call)
{
    JSCValue* value = jsc_value_object_get_property(call, "held");
    std::optional<std::optional<std::uint64_t>> held;
    if (value && !jsc_value_is_undefined(value)) {
        held.emplace();
        if (jsc_value_is_number(value)) {
            double const number = jsc_value_to_double(value);
            if (number >= 1 && number <= 9007199254740992.0
                && number == static_cast<double>(static_cast<std::uint64_t>(number)))
                *held = static_cast<std::uint64_t>(number);
        }
    }
    if (value)
        g_object_unref(value);
    return held;
}

// The arguments as the page's JSON text, for the command to read strictly; empty when they
// have no JSON form at all, which the command refuses like any other text that is no object.
std::string arguments_text(JSCValue* call)
{
    JSCValue* value = jsc_value_object_get_property(call, "args");
    std::string text;
    if (value) {
        if (char* json = jsc_value_to_json(value, 0)) {
            text = json;
            g_free(json);
        }
        g_object_unref(value);
    }
    return text;
}

// Names as the framework allows them for events.
bool is_event_name(std::string const& name)
{
    return !name.empty()
        && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/:_")
        == std::string::npos;
}

// What the page emits to its own listeners: the event, and its payload as JSON. For emit_to, the
// target is a window's label, or an object with one; another window's is delivered to nobody.
struct Emitted {
    std::string event;
    std::string payload;
    bool delivered = true;
};

std::optional<Emitted> emitted(std::string const& arguments, bool targeted, std::string_view window_label)
{
    json const args = json::parse(arguments, nullptr, false);
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
        return std::nullopt;
    Emitted out{args["event"].get<std::string>(), "null"};
    if (!is_event_name(out.event))
        return std::nullopt;
    if (auto const payload = args.find("payload"); payload != args.end())
        out.payload = payload->dump(-1, ' ', false, json::error_handler_t::replace);
    if (targeted) {
        json const target = args.value("target", json());
        json const label = target.is_object() ? target.value("label", json()) : target;
        if (!label.is_string())
            return std::nullopt;
        out.delivered = label.get<std::string>() == window_label;
    }
    return out;
}

} // namespace

void PageBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply)
{
    std::optional<std::string> const kind
        = jsc_value_is_object(message) ? string_property(message, "kind") : std::nullopt;
    // A command call that names the answer it holds (or null) asks for its result remembered.
    std::optional<std::optional<std::uint64_t>> const held = kind == "invoke" ? held_property(message) : std::nullopt;
    auto pending = held
        ? std::make_shared<PendingReply>(reply, jsc_value_get_context(message), m_view, m_answers, *held)
        : std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    std::optional<std::string> name;
    shell::PageCallKind call_kind = shell::PageCallKind::Command;
    if (kind == "invoke") {
        name = string_property(message, "command");
    } else if (kind == "framework") {
        name = string_property(message, "call");
        call_kind = shell::PageCallKind::Framework;
    }
    char const* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    shell::PageCaller const caller{m_window_label, shell::origin_of(uri ? uri : "")};
    if (!name) {
        pending->answer(CommandOutcome::message("The call is malformed"));
        return;
    }
    auto const decision = shell::check_page_call(caller, call_kind, *name);
    if (!decision.granted) {
        pending->answer(CommandOutcome::message(decision.refusal));
        return;
    }
    switch (*decision.granted) {
    case shell::GrantedCall::Command: {
        // The arguments go on as the page wrote them; only the command reads them.
        CommandCall call{std::move(*name), arguments_text(message)};
        m_handler(std::move(call), [pending](CommandOutcome outcome) { pending->answer(std::move(outcome)); });
        return;
    }
    case shell::GrantedCall::ScaleFactor:
        pending->answer(CommandOutcome::result(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(m_view)))));
        return;
    case shell::GrantedCall::StartDragging:
        m_drag.begin();
        pending->answer(CommandOutcome::result("null"));
        return;
    // Listeners are kept in the page.
    case shell::GrantedCall::Listen:
    case shell::GrantedCall::Unlisten:
        pending->answer(CommandOutcome::result("null"));
        return;
    // The program listens to no event of the page's: what the page emits reaches its own
    // listeners, the same way the program's events do.
    case shell::GrantedCall::Emit:
    case shell::GrantedCall::EmitTo: {
        auto const event
            = emitted(arguments_text(message), *decision.granted == shell::GrantedCall::EmitTo, m_window_label);
        if (!event) {
            pending->answer(CommandOutcome::message("The call is malformed"));
            return;
        }
        if (event->delivered)
            emit(event->event, event->payload);
        pending->answer(CommandOutcome::result("null"));
        return;
    }
    }
}

void PageBridge::emit(std::string_view event, std::string_view payload_json)
{
    if (!m_view)
        return;
    // The callback holds its own reference to the view, never to the bridge, which may be gone
    // by the time the main loop runs it.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(m_view));
    run_on_main_thread([view, key = "event:" + std::string(event),
                        payload = std::string(payload_json.empty() ? "null" : payload_json)] {
        if (!gtk_widget_in_destruction(GTK_WIDGET(view))) {
            GVariantDict arguments;
            g_variant_dict_init(&arguments, nullptr);
            g_variant_dict_insert(&arguments, "key", "s", key.c_str());
            g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
            // The payload travels as an argument, never as script text.
            webkit_web_view_call_async_javascript_function(
                view, "if (window.__vensilorDeliver) window.__vensilorDeliver(key, payload);", -1,
                g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        g_object_unref(view);
    });
}

} // namespace vensilor::platform::linux_desktop
