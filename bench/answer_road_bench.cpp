// The roads a large command answer can take from the native side into a page's script, measured
// against each other in one web view: from the page's call until it holds the parsed answer.
//   reply-string  the script message's reply as one string, parsed by JSON.parse in the page
//   call-argument a small reply, and the answer as the string argument of a call into the page
//                 (as the program's events travel), parsed by JSON.parse in the page
//   reply-value   the reply as a value the native side parsed from the JSON text
//   scheme-bytes  a small reply naming the answer, read as bytes from a scheme of the program's
//                 and parsed by the web process (Response.json)
//   script-whole  a small reply, and the answer as the JSON argument of one script that calls the
//                 page, which the web process parses as JSON straight from the script's text
//   script-pieces the same in scripts of about 4 MiB each, cut at the answer's members and its
//                 arrays' elements (AnswerMemory::cut_in_pieces) and put together by the page
// Answers are snapshots of 1,000, 10,000 and 50,000 uploads written by the records writer.
//
//   answer_road_bench [--rounds=5]   (needs a display)
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/answer_memory.hpp"
#include "records/json_writer.hpp"
#include "sample_queue_items.hpp"

namespace {

using vensilor::records::JsonWriter;

// The page side of the bench, which runs one call at a time because all calls share take,
// building, list and left. call arms them before it posts, since the native side may push text or
// pieces ahead of its reply. left works in either order: it starts at -1, three pieces arriving
// first bring it to -4, and the reply adds 3 + 1 to reach 0. If the reply comes first, left
// becomes 3 and the pieces count it down to 0. Whichever step reaches 0 hands over building.
constexpr char const* page = R"(<!doctype html><html><head><meta charset="UTF-8"></head><body><script>
const channel = window.webkit.messageHandlers.road;
const rounds = Number(location.hash.slice(1)) || 5;
let take = null;
let taken = null;
window.__take = (text) => take(text);
// Pieces as the program's bridge puts them together: [key, 0, value] sets a member, [key, 1,
// elements] begins an array, [key, 2, elements] adds to it.
let building = null;
let list = null;
let left = 0;
window.__piece = ([parts]) => {
  for (const [key, kind, value] of parts) {
    if (kind === 0) { building[key] = value; list = null; continue; }
    if (kind === 1 || !list) list = building[key] = [];
    for (let i = 0; i < value.length; i++) list.push(value[i]);
  }
  if (--left === 0) take(building);
};
const call = async (road, size) => {
  taken = new Promise((resolve) => { take = resolve; });
  building = {};
  left = -1;
  const answer = await channel.postMessage({ road, size });
  if (road === 'reply-string') return JSON.parse(answer);
  if (road === 'reply-value') return answer;
  if (road === 'call-argument') return JSON.parse(await taken);
  if (road.startsWith('script-')) {
    // The pieces may all be in before the reply that counts them.
    left += answer + 1;
    if (left === 0) take(building);
    return await taken;
  }
  return (await fetch('answer://localhost/' + answer)).json();
};
(async () => {
  const lines = [];
  for (const size of [1000, 10000, 50000]) {
    // The native parse is far the slowest; at the largest size it would only take time.
    for (const road of size < 50000 ? ['reply-string', 'call-argument', 'reply-value', 'scheme-bytes', 'script-whole', 'script-pieces'] : ['reply-string', 'call-argument', 'scheme-bytes', 'script-whole', 'script-pieces']) {
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const began = performance.now();
        const parsed = await call(road, size);
        if (parsed.queue.length !== size) throw new Error('short answer');
        times.push(performance.now() - began);
      }
      times.sort((a, b) => a - b);
      lines.push(`${size} uploads, ${road}: median ${times[times.length >> 1].toFixed(1)} ms (each ${times.map((t) => t.toFixed(1)).join(' ')})`);
    }
  }
  channel.postMessage({ road: 'report', lines });
})().catch((error) => channel.postMessage({ road: 'report', lines: ['failed: ' + error] }));
</script></body></html>)";

// A snapshot's JSON text with `count` completed uploads.
std::string snapshot_text(int count)
{
    JsonWriter writer;
    writer.begin_object();
    // The page compares queue.length with the size it asked for, so this key and one element per
    // upload are what it depends on.
    writer.key("queue");
    writer.begin_array();
    // Each item is a copy, so the loop can change its state and address before it is written.
    for (auto item :
         sample_queue_items(count, "q-", "4f6e0c3b2a1d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f")) {
        item.state = vensilor::records::QueueItemState::Completed;
        item.web_url = "https://workspace.example/files/" + item.id;
        write_record(writer, item);
    }
    writer.end_array();
    writer.end_object();
    return *std::move(writer).finish();
}

// What the callbacks share. They get it as a plain pointer, so it must outlive the application's
// run; main keeps it on its stack until then.
struct Bench {
    // By number of uploads; every road for a size starts from this one text.
    std::map<int, std::shared_ptr<std::string const>> answers;
    std::map<std::string, std::shared_ptr<std::string const>> pending; // by name, for the scheme
    // The last name given out. It is raised before use, so the first name is "1".
    int next = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Writes the text for a size on the first request and returns the kept one afterwards. The caller
// gets a shared pointer of its own, so a buffer built on the text can hold it for as long as
// needed.
std::shared_ptr<std::string const> answer_of(Bench& bench, int size)
{
    // A size not seen before gets an empty pointer here, and the reference lets it be filled in
    // place.
    auto& answer = bench.answers[size];
    if (!answer)
        answer = std::make_shared<std::string const>(snapshot_text(size));
    return answer;
}

// Reads a property as a 32-bit integer. The getter returns a reference of its own, which is
// released here.
int number_property(JSCValue* object, char const* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    int const number = jsc_value_to_int32(value);
    g_object_unref(value);
    return number;
}

// Answers one message from the page. A "report" prints the lines and ends the run; any other
// message names a road and a size, and the road decides what goes into value and what is pushed
// beside it. The last branch takes scheme-bytes, and with it any road name not matched before.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& bench = *static_cast<Bench*>(data);
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* road_value = jsc_value_object_get_property(message, "road");
    char* road_text = jsc_value_to_string(road_value);
    std::string const road = road_text;
    g_free(road_text);
    g_object_unref(road_value);
    // The page sends this once, after its last round or from its catch handler, so a failure is
    // printed the same way as the figures.
    if (road == "report") {
        JSCValue* lines = jsc_value_object_get_property(message, "lines");
        int const count = number_property(lines, "length");
        for (int i = 0; i < count; ++i) {
            JSCValue* line = jsc_value_object_get_property_at_index(lines, static_cast<guint>(i));
            char* text = jsc_value_to_string(line);
            std::printf("%s\n", text);
            g_free(text);
            g_object_unref(line);
        }
        g_object_unref(lines);
        std::fflush(stdout);
        webkit_script_message_reply_return_value(reply, jsc_value_new_null(context));
        // This is the application's only window, so closing it lets g_application_run return in
        // main.
        gtk_window_close(GTK_WINDOW(bench.window));
        return TRUE;
    }
    auto const answer = answer_of(bench, number_property(message, "size"));
    JSCValue* value = nullptr;
    if (road == "reply-string") {
        value = jsc_value_new_string(context, answer->c_str());
    } else if (road == "call-argument") {
        // The variant below uses the text's bytes without copying them, so a shared pointer on the
        // heap keeps them alive until the variant's free function deletes it.
        auto* held = new std::shared_ptr<std::string const>(answer);
        // The size is one more than the text's because a string variant's data includes the
        // closing zero byte: 10 characters are passed as 11 bytes.
        GVariant* text = g_variant_new_from_data(
            G_VARIANT_TYPE_STRING, (*held)->c_str(), (*held)->size() + 1, TRUE,
            [](gpointer p) { delete static_cast<std::shared_ptr<std::string const>*>(p); }, held);
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        // The key is the name under which the function body sees the argument. The dictionary
        // takes over the floating reference, so there is nothing to release here.
        g_variant_dict_insert_value(&arguments, "text", text);
        // Nobody waits for this call's result. The page may get the text before or after the
        // reply, as its promise holds it either way.
        webkit_web_view_call_async_javascript_function(bench.view, "window.__take(text)", -1,
                                                       g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
        value = jsc_value_new_null(context);
    } else if (road.starts_with("script-")) {
        vensilor::shell::AnswerMemory memory;
        memory.remember(*answer, std::nullopt);
        // For pieces the budget is 4 × 1,048,576 = 4,194,304 bytes; for script-whole it exceeds
        // the answer's own size, so that one script can hold everything.
        std::size_t const budget = road == "script-pieces" ? std::size_t{4} << 20 : answer->size() + 64;
        std::string buffer;
        // The prefix and suffix turn each piece into a call of the page's __piece.
        auto const pieces
            = memory.cut_in_pieces(budget, buffer, "window.__piece([", "])", [&](std::string const& script) {
                  webkit_web_view_evaluate_javascript(bench.view, script.data(), static_cast<gssize>(script.size()),
                                                      nullptr, nullptr, nullptr, nullptr, nullptr);
              });
        // The page needs the count to know when it has everything. Without one it gets 0, so left
        // goes from -1 to 0 at once, and the empty object fails the page's length check instead of
        // leaving it waiting.
        value = jsc_value_new_number(context, static_cast<double>(pieces.value_or(0)));
    } else if (road == "reply-value") {
        // The whole text is parsed here, before the reply can leave.
        value = jsc_value_new_from_json(context, answer->c_str());
    } else {
        std::string const name = std::to_string(++bench.next);
        // Stored before the reply is sent, because the page fetches the name as soon as it has it.
        bench.pending[name] = answer;
        value = jsc_value_new_string(context, name.c_str());
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

// Finishes a request with these bytes and takes over the caller's reference to them, released at
// the end; the stream holds its own.
void serve(WebKitURISchemeRequest* request, std::string_view type, GBytes* bytes)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, std::string(type).c_str(), nullptr);
    // The page and the answers have different schemes and so different origins; without this
    // header the page's fetch could not read the answer.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "page://localhost");
    // The response takes ownership of the headers, so they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_page(WebKitURISchemeRequest* request, gpointer)
{
    // The page is a constant that lives as long as the program, so its bytes need neither a copy
    // nor a free function.
    serve(request, "text/html", g_bytes_new_static(page, std::char_traits<char>::length(page)));
}

void on_answer(WebKitURISchemeRequest* request, gpointer data)
{
    auto& bench = *static_cast<Bench*>(data);
    // The path starts with a slash: "/7" becomes the name "7".
    std::string const name = std::string(webkit_uri_scheme_request_get_path(request)).substr(1);
    auto const found = bench.pending.find(name);
    if (found == bench.pending.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such answer");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are the answer's own; the road copies nothing on this side.
    auto* held = new std::shared_ptr<std::string const>(found->second);
    // Each name is served once. The pointer was copied into held first, so erasing the entry does
    // not free the text.
    bench.pending.erase(found);
    serve(request, "application/json",
          g_bytes_new_with_free_func((*held)->data(), (*held)->size(),
                                     [](gpointer p) { delete static_cast<std::shared_ptr<std::string const>*>(p); },
                                     held));
}

int rounds = 5;

// Builds the window and loads the page. The schemes and the message handler are set up before the
// load, as the page comes from one of them and posts its first message as soon as its script runs.
void on_activate(GtkApplication* application, gpointer data)
{
    auto& bench = *static_cast<Bench*>(data);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "page", on_page, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "answer", on_answer, &bench, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (char const* scheme : {"page", "answer"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detail after the colons must match the name registered on the next line and the one the
    // page looks up in messageHandlers. Connecting first means no message can arrive unheard.
    g_signal_connect(content, "script-message-with-reply-received::road", G_CALLBACK(on_message), &bench);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "road", nullptr);
    bench.window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(bench.window), 800, 600);
    // The content manager can only be given while the view is being constructed, hence
    // g_object_new.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(bench.window), view);
    bench.view = WEBKIT_WEB_VIEW(view);
    // The fragment carries the number of rounds: "#5" is read back as 5 from location.hash.
    std::string const address = "page://localhost/#" + std::to_string(rounds);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    gtk_widget_show_all(bench.window);
}

} // namespace

int main(int argc, char** argv)
{
    // The 9 skips the length of "--rounds=". Text that is not a number reads as 0 and is raised to
    // 1, as is a negative number.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--rounds="))
            rounds = std::max(1, std::atoi(argv[i] + 9));
    Bench bench;
    // Written before the page asks, so that no road pays for the writing.
    for (int const size : {1000, 10000, 50000})
        answer_of(bench, size);
    // Non-unique, so a second run measures in its own process instead of activating the first.
    GtkApplication* application = gtk_application_new("com.vensilor.answer-road", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &bench);
    // Passes only the program's name on, so that GApplication does not try to parse --rounds
    // itself.
    int const status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
