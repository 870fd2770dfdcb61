#include "gamebox/cacheFeed.h"

#include <string>
#include <string_view>

#include "gamebox/core/url_cache.h"

namespace plumo {
namespace {

struct PendingData {
  std::string url;
  std::string disposition;
  gint64 declared = -1;  // Content-Length, -1 when not given
};

bool isHttpUrl(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

void dataReady(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingData*>(data);
  gsize length = 0;
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
  // WebKit hands back a stand-in for data it did not keep: only a whole response is stored.
  bool whole = pending->declared < 0 || static_cast<guint64>(pending->declared) == length;
  if (bytes && whole && length <= kMaxCachedResponse) {
    std::string_view body(reinterpret_cast<const char*>(bytes), length);
    ProgramUrlCache().Store(pending->url,
                            ServerFileName(pending->url, pending->disposition), body);
  }
  g_free(bytes);
  delete pending;
}

void resourceFinished(WebKitWebResource* resource, gpointer) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const char* uri = webkit_web_resource_get_uri(resource);
  if (!response || !uri || !isHttpUrl(uri)) return;
  guint status = webkit_uri_response_get_status_code(response);
  if (status < 200 || status >= 300) return;  // error pages are not the file asked for
  guint64 declared = webkit_uri_response_get_content_length(response);
  if (declared > kMaxCachedResponse) return;
  auto* pending = new PendingData{uri, {}, -1};
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    // WebKit keeps no data of a response the server marked no-store.
    const char* control = soup_message_headers_get_list(headers, "Cache-Control");
    if (control && std::string_view(control).find("no-store") != std::string_view::npos) {
      delete pending;
      return;
    }
    const char* cd = soup_message_headers_get_one(headers, "Content-Disposition");
    if (cd) pending->disposition = cd;
    pending->declared = soup_message_headers_get_content_length(headers);
    if (pending->declared == 0 && !soup_message_headers_get_one(headers, "Content-Length")) pending->declared = -1;
  }
  // The resource object keeps itself alive for the call.
  webkit_web_resource_get_data(resource, nullptr, dataReady, pending);
}

void resourceLoadStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
  g_signal_connect(resource, "finished", G_CALLBACK(resourceFinished), nullptr);
}

}  // namespace

void FeedUrlCacheFrom(WebKitWebView* view) {
  g_signal_connect(view, "resource-load-started", G_CALLBACK(resourceLoadStarted), nullptr);
}

}  // namespace plumo
