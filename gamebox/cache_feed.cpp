/*
 * Stores each successful http(s) response of a watched view in the program's URL cache.
 * FeedUrlCacheFrom hooks resource-load-started, and each resource then gets a Watch. The Watch's
 * finished handler filters the response into a PendingData and asks WebKit for the bytes it kept.
 * dataReady stores those bytes when they are whole. Otherwise, for a game file only, fetchForCache
 * downloads the URL again through the view into a part file, and fetchFinished moves that file
 * into the cache or deletes it. Heap objects are owned by signal connections or by one pending
 * call, and views are held only through weak references.
 */
#include "gamebox/cache_feed.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>

#include "gamebox/core/url_cache.h"

namespace plumo {
namespace {

// Owned by the resource-load-started connection; the destroy notify in FeedUrlCacheFrom deletes
// it.
struct FeedOf {
  std::string gameFolder;
};

// One resource being watched; the view may be gone by the time it finishes.
struct Watch {
  // Weak, so a watch never keeps the view alive; g_weak_ref_get yields null once the view is gone.
  GWeakRef view;
  std::string gameFolder;
};

// Destroy notify of the finished connection; the weak ref must be cleared before the memory goes.
void freeWatch(gpointer data, GClosure*) {
  auto* watch = static_cast<Watch*>(data);
  g_weak_ref_clear(&watch->view);
  delete watch;
}

// Lives from resourceFinished until dataReady, which clears the weak ref and deletes it.
struct PendingData {
  GWeakRef view;  // to fetch through when WebKit kept no data
  std::string url;
  std::string disposition;
  gint64 declared = -1;  // Content-Length, -1 when not given
  std::string mime;
  // Only responses with this flag are fetched again when WebKit kept no data.
  bool gameFile = false;
};

// Shared by the four download handlers and deleted in fetchFinished.
struct Fetch {
  std::string url;
  std::string disposition;
  std::string part;  // where the download writes, in the cache's incoming folder
  // Set by fetchFailed and read by fetchFinished.
  bool failed = false;
};

// A URL fetched at most once at a time, however often a page asks for it meanwhile.
std::set<std::string>& fetching() {
  // An entry lives from fetchForCache until fetchFinished, or is removed at once if no part file
  // can be made.
  static std::set<std::string> urls;
  return urls;
}

bool isHttpUrl(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

bool isFlashType(std::string_view mime) {
  return mime == "application/x-shockwave-flash" || mime == "application/futuresplash";
}

// Points the download at the part file; returning TRUE tells WebKit the destination is chosen.
gboolean fetchDestination(WebKitDownload* download, gchar*, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  char* uri = g_filename_to_uri(fetch->part.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);  // the part file was made empty for it
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void fetchReceived(WebKitDownload* download, guint64, gpointer) {
  // Cancelling emits failed and then finished, so the oversized part file is deleted there.
  if (webkit_download_get_received_data_length(download) > kMaxCachedResponse) webkit_download_cancel(download);
}

void fetchFailed(WebKitDownload*, GError*, gpointer data) { static_cast<Fetch*>(data)->failed = true; }

// Emitted after "failed" too: the one place a fetch ends.
void fetchFinished(WebKitDownload* download, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  WebKitURIResponse* response = webkit_download_get_response(download);
  guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  guint64 declared = response ? webkit_uri_response_get_content_length(response) : 0;
  guint64 received = webkit_download_get_received_data_length(download);
  // A declared length of 0 means none was given. For example, declared 5000 with 4096 received is
  // not whole, so the part file is unlinked.
  bool whole = !fetch->failed && status >= 200 && status < 300 && (declared == 0 || declared == received);
  if (whole)
    ProgramUrlCache().StoreFile(fetch->url, ServerFileName(fetch->url, fetch->disposition), fetch->part);
  else
    g_unlink(fetch->part.c_str());
  // The URL is erased before fetch is freed, because fetch->url is still read here.
  fetching().erase(fetch->url);
  // Disconnects the handlers so that no later signal reaches the deleted Fetch; the unref drops
  // the reference returned by webkit_web_view_download_uri.
  g_signal_handlers_disconnect_by_data(download, fetch);
  g_object_unref(download);
  delete fetch;
}

void fetchForCache(WebKitWebView* view, const PendingData& pending) {
  // A request for a URL already downloading returns here without starting another.
  if (!fetching().insert(pending.url).second) return;
  std::string folder = ProgramUrlCache().IncomingFolder();
  std::string part = folder + "fetch-XXXXXX";
  // g_mkstemp replaces the XXXXXX in part's buffer in place, so part names the created file.
  int fd = g_mkdir_with_parents(folder.c_str(), 0700) == 0 ? g_mkstemp(part.data()) : -1;
  if (fd < 0) {
    fetching().erase(pending.url);
    return;
  }
  // Only the name is needed; the download writes the file itself.
  close(fd);
  auto* fetch = new Fetch{pending.url, pending.disposition, part};
  WebKitDownload* download = webkit_web_view_download_uri(view, pending.url.c_str());
  g_signal_connect(download, "decide-destination", G_CALLBACK(fetchDestination), fetch);
  g_signal_connect(download, "received-data", G_CALLBACK(fetchReceived), fetch);
  g_signal_connect(download, "failed", G_CALLBACK(fetchFailed), fetch);
  g_signal_connect(download, "finished", G_CALLBACK(fetchFinished), fetch);
}

void dataReady(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingData*>(data);
  gsize length = 0;
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
  // WebKit hands back a stand-in for data it did not keep: only a whole response is stored.
  bool whole = bytes && length <= kMaxCachedResponse && IsWholeKeptResponse(pending->declared, length, pending->mime);
  if (whole) {
    std::string_view body(reinterpret_cast<const char*>(bytes), length);
    ProgramUrlCache().Store(pending->url, ServerFileName(pending->url, pending->disposition), body);
  } else if (pending->gameFile) {
    // A null result means the view is gone and nothing is fetched; the unref balances the strong
    // ref taken here.
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view))) {
      fetchForCache(view, *pending);
      g_object_unref(view);
    }
  }
  g_free(bytes);
  g_weak_ref_clear(&pending->view);
  delete pending;
}

void resourceFinished(WebKitWebResource* resource, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  const char* uri = webkit_web_resource_get_uri(resource);
  // Non-http URLs, such as data: or file:, are never stored.
  if (!response || !uri || !isHttpUrl(uri)) return;
  guint status = webkit_uri_response_get_status_code(response);
  if (status < 200 || status >= 300) return;  // error pages are not the file asked for
  guint64 declared = webkit_uri_response_get_content_length(response);
  // An unknown length reads as 0 and passes this check.
  if (declared > kMaxCachedResponse) return;
  const char* mime = webkit_uri_response_get_mime_type(response);
  auto* pending = new PendingData{};
  // Copies the watch's weak ref through a short-lived strong ref; a vanished view initialises it
  // to null.
  GObject* view = G_OBJECT(g_weak_ref_get(&watch->view));
  g_weak_ref_init(&pending->view, view);
  if (view) g_object_unref(view);
  pending->url = uri;
  if (mime) pending->mime = mime;
  pending->gameFile = (!watch->gameFolder.empty() && pending->url.starts_with(watch->gameFolder)) ||
                      (mime && isFlashType(mime));
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    // A response the server marked no-store is not kept, as in a browser's cache.
    const char* control = soup_message_headers_get_list(headers, "Cache-Control");
    if (control && std::string_view(control).find("no-store") != std::string_view::npos) {
      g_weak_ref_clear(&pending->view);
      delete pending;
      return;
    }
    const char* cd = soup_message_headers_get_one(headers, "Content-Disposition");
    if (cd) pending->disposition = cd;
    // libsoup reports 0 both for "Content-Length: 0" and for a missing header; only the missing
    // case becomes -1, meaning unknown.
    pending->declared = soup_message_headers_get_content_length(headers);
    if (pending->declared == 0 && !soup_message_headers_get_one(headers, "Content-Length")) pending->declared = -1;
  }
  // The resource object keeps itself alive for the call.
  webkit_web_resource_get_data(resource, nullptr, dataReady, pending);
}

void resourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  auto* watch = new Watch{{}, static_cast<FeedOf*>(data)->gameFolder};
  g_weak_ref_init(&watch->view, view);
  // Each resource gets its own Watch, which freeWatch releases together with the handler.
  g_signal_connect_data(resource, "finished", G_CALLBACK(resourceFinished), watch, freeWatch, GConnectFlags(0));
}

}  // namespace

// Every call adds one more handler, so a view fed twice stores each resource twice.
void FeedUrlCacheFrom(WebKitWebView* view, std::string gameFolder) {
  g_signal_connect_data(view, "resource-load-started", G_CALLBACK(resourceLoadStarted),
                        new FeedOf{std::move(gameFolder)},
                        [](gpointer p, GClosure*) { delete static_cast<FeedOf*>(p); }, GConnectFlags(0));
}

}  // namespace plumo
