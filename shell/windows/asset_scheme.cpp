// The app:// scheme: every request of host localhost goes to the context's resolver.
#include <libsoup/soup.h>

#include <string>

#include "shell/windows/web_context.h"

namespace shell::detail {

namespace {

bool is_local_host(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  const bool local = host != nullptr && g_strcmp0(host, "localhost") == 0 && g_uri_get_port(parsed) == -1 &&
                     g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return local;
}

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& resolver = *static_cast<const AssetResolver*>(data);
  // The handler is asked for any host; only localhost is ours.
  if (!is_local_host(webkit_uri_scheme_request_get_uri(request))) {
    fail(request, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
    return;
  }
  std::optional<Asset> asset;
  try {
    if (resolver) asset = resolver(webkit_uri_scheme_request_get_path(request));
  } catch (const std::exception&) {
    asset.reset();
  }
  if (!asset) {
    fail(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  const std::string mime = asset->mime.empty() ? "application/octet-stream" : asset->mime;
  auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // fetch() reads the type from the headers, not from the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AssetResolver& resolver) {
  webkit_web_context_register_uri_scheme(web_context, "app", handle_request, const_cast<AssetResolver*>(&resolver),
                                         nullptr);
  // Secure and CORS-enabled, but neither local nor no-access: module scripts, fetch
  // and localStorage need a real origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace shell::detail
