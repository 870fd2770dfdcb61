#include "gamebox/page_scripting.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <vector>

#include "gamebox/core/box_config.h"
#include "platform/process/module_path.h"

namespace plumo {
namespace {

void onInitializeWebExtensions(WebKitWebContext* context, gpointer) {
  const std::string program = platform::executablePath();
  const std::string folder = WebExtensionsFolder(program);
  if (folder.empty()) {
    std::fprintf(stderr, "plumo: no web-extensions folder beside %s: pages get no components\n", program.c_str());
    return;
  }
  const BoxConfig config = ReadBoxConfig(program.substr(0, program.rfind('/') + 1) + kBoxConfigFileName);
  std::vector<const char*> origins;
  for (const auto& o : config.scriptingOrigins) origins.push_back(o.c_str());
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_strv(origins.data(), static_cast<gssize>(origins.size())));
}

}  // namespace

std::string WebExtensionsFolder(const std::string& executablePath) {
  const std::string dir = executablePath.substr(0, executablePath.rfind('/') + 1);
  for (const std::string& candidate : {dir + "web-extensions/", dir + "../lib/plumo/web-extensions/"})
    if (g_file_test(candidate.c_str(), G_FILE_TEST_IS_DIR)) return candidate;
  return "";
}

void EnablePageScripting() {
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                   G_CALLBACK(onInitializeWebExtensions), nullptr);
}

}  // namespace plumo
