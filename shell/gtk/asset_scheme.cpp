/*
 * Serves the application's own URI scheme from the embedded assets. Each request is checked
 * against the app origin, its path is percent-decoded and looked up with serve_asset, and the
 * found body goes to WebKit as a memory stream with its MIME type and status 200. A wrong host or
 * a missing asset finishes the request with a not-found error instead.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <string>
#include <string_view>

#include "shell/assets/embedded_assets.hpp"
#include "shell/gtk/page_scripts.hpp"

namespace orvane::gtk {
namespace {

void fail_request(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // The trailing slash keeps a host that merely begins with the origin's characters from
    // passing.
    if (!uri.starts_with(std::string(kAppOrigin) + "/")) {
        fail_request(request, "unknown host");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // When unescaping yields null, the raw path is used as it stands; a missing path becomes "/".
    char* decoded = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
    std::string path = decoded ? decoded : (raw_path ? raw_path : "/");
    g_free(decoded);

    auto asset = serve_asset(path);
    if (!asset) {
        fail_request(request, "no page is embedded");
        return;
    }
    // The stream reads straight from the decompressed body, which lives
    // until the stream lets go of the bytes.
    auto* owned = new ServedAsset(std::move(*asset));
    GBytes* bytes = g_bytes_new_with_free_func(owned->body.data(), owned->body.size(),
                                               [](gpointer p) { delete static_cast<ServedAsset*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, owned->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // These unrefs drop only this function's references; the response keeps the stream and the
    // stream keeps the bytes.
    g_bytes_unref(bytes);
    g_object_unref(stream);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace orvane::gtk
