// plumo's web-process extension: pages of the origins plumo trusts create and script
// components by ProgID (`new ActiveXObject(...)`) or by <object classid> elements, as they did
// in the browser the portal was written for.
//
// plumo hands over the trusted origins as the initialisation data (an array of strings). Each
// document gets a site of its own when its window object is made; the site goes, and with it
// every component it created (their destructors run: an update in progress is cancelled), when
// its frame shows another document, when the frame goes away, or when the page (the tab) is
// closed. Everything runs on the web process's main thread, whose main loop delivers the
// components' events.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gamebox/web_extension/object_elements.h"
#include "gamebox/web_extension/page_site.h"

namespace plumo {
namespace {

std::shared_ptr<const std::vector<std::string>> g_origins;
// The site of the document each frame shows, by frame, with the frame's page.
struct Shown {
  WebKitWebPage* page;  // only compared, never used: it may be gone
  std::shared_ptr<PageSite> site;
};
std::map<WebKitFrame*, Shown> g_sites;

void closeSite(WebKitFrame* frame) {
  auto it = g_sites.find(frame);
  if (it == g_sites.end()) return;
  std::shared_ptr<PageSite> site = std::move(it->second.site);
  g_sites.erase(it);
  site->close();
}

void onFrameGone(gpointer, GObject* frame) { closeSite(reinterpret_cast<WebKitFrame*>(frame)); }

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const bool known = g_sites.count(frame) > 0;
  // The frame's previous document is gone.
  closeSite(frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  auto site = std::make_shared<PageSite>(context, frame, g_origins);
  g_object_unref(context);
  site->install();
  InstallObjectElements(*site);
  g_sites.emplace(frame, Shown{page, site});
  if (!known) g_object_weak_ref(G_OBJECT(frame), onFrameGone, nullptr);
}

// A page closed in one go: its frames may outlive it for a moment, its documents do not.
void onPageGone(gpointer, GObject* page) {
  std::vector<WebKitFrame*> orphaned;
  for (auto& [frame, shown] : g_sites)
    if (G_OBJECT(shown.page) == page) orphaned.push_back(frame);
  for (WebKitFrame* frame : orphaned) closeSite(frame);
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_weak_ref(G_OBJECT(page), onPageGone, nullptr);
}

}  // namespace
}  // namespace plumo

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  auto origins = std::make_shared<std::vector<std::string>>();
  if (userData && g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const gchar** list = g_variant_get_strv(const_cast<GVariant*>(userData), &count);
    for (gsize i = 0; i < count; ++i) origins->push_back(list[i]);
    g_free(list);
  }
  plumo::g_origins = std::move(origins);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(plumo::onWindowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(plumo::onPageCreated), nullptr);
}
