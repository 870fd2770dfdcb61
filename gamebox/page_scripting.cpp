/*
 * Makes each web process of the default WebKit context load the box's web-extensions folder and
 * receive the configured scripting origins as a string array, once EnablePageScripting has
 * connected the handler.
 */
#include "gamebox/page_scripting.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <vector>

#include "gamebox/core/box_config.h"
#include "gamebox/core/box_folders.h"

namespace plumo {
namespace {

void onInitializeWebExtensions(WebKitWebContext* context, gpointer) {
  const BoxFolders folders = LocateBoxFolders(CurrentBoxEnvironment());
  // Without the folder nothing is set on the context, so the extension directory stays unset.
  if (!g_file_test(folders.webExtensions.c_str(), G_FILE_TEST_IS_DIR)) {
    std::fprintf(stderr, "plumo: no web extensions in %s: pages get no components\n", folders.webExtensions.c_str());
    return;
  }
  const BoxConfig config = ReadBoxConfig(folders.program + kBoxConfigFileName);
  std::vector<const char*> origins;
  // The pointers borrow from config, which lives until g_variant_new_strv has copied the strings.
  for (const auto& o : config.scriptingOrigins) origins.push_back(o.c_str());
  webkit_web_context_set_web_extensions_directory(context, folders.webExtensions.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_strv(origins.data(), static_cast<gssize>(origins.size())));
}

}  // namespace

void EnablePageScripting() {
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                   G_CALLBACK(onInitializeWebExtensions), nullptr);
}

}  // namespace plumo
