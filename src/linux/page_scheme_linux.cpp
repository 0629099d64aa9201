/*
 * Answers requests of the page's own URI scheme from the page files. Registration hands WebKit the
 * callback and a pointer to the files; each request is then parsed, checked for its host, looked
 * up and finished once, with either a response or an error. The content type and the optional
 * security policy come from the lookup and travel as headers.
 */
#include "linux/page_scheme_linux.hpp"

#include <string>

#include <libsoup/soup.h>

#include "app/config/app_config.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

void refuse(WebKitURISchemeRequest* request, char const* why)
{
    // Finishing with an error does not take the error over, so it is freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto const* files = static_cast<config::PageFiles const*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        refuse(request, "Invalid address");
        return;
    }
    char const* host = g_uri_get_host(uri);
    bool const own_host = host && std::string_view(host) == "localhost";
    // Host and path belong to the parsed address, so both are used or copied before it is
    // released.
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    if (!own_host) {
        refuse(request, "Unknown host");
        return;
    }

    // An address that ends right after the host has an empty path and asks for the root.
    auto served = config::serve_page_file(*files, path.empty() ? "/" : path);
    if (!served) {
        refuse(request, "The page is unavailable");
        return;
    }

    // The body is handed to GLib, which frees it when the stream is done.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The stream keeps the bytes and the response keeps the stream, so the local references can
    // go; the size had to be read before.
    g_bytes_unref(bytes);
    g_object_unref(stream);

    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // Setting the headers replaces all of them, the content type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, served->content_type.c_str(), nullptr);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    // The response takes the headers over, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

} // namespace

void register_page_scheme(WebKitWebContext* context, config::PageFiles const& files)
{
    const std::string scheme(config::page_scheme);
    // No destroy function is given: the files stay the caller's.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request,
                                           const_cast<config::PageFiles*>(&files), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace vensilor::platform::linux_desktop
