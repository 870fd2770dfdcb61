/*
 * Loads the advertising engine library once into a process-wide AdEngine, calls its Init with
 * arguments built from the box configuration, and drives Stop and Quit at shutdown. InitAdEngine
 * and StopAdEngine return 0 unless LoadAdEngine has succeeded.
 */
#include "gamebox/core/ad_engine.h"

#include "platform/library/shared_library.h"
#include "platform/text/text.h"

namespace plumo {

AdEngine& adEngine() {
  static AdEngine engine;
  return engine;
}

bool LoadAdEngine(const std::string& folder) {
  AdEngine& e = adEngine();
  if (e.loaded) return true;
  platform::SharedLibrary lib;
  // An empty folder skips the direct path and goes straight to the lookup by name.
  if (!folder.empty()) lib = platform::SharedLibrary::openFile(folder + kAdEngineFileName);
  if (!lib.loaded()) lib = platform::SharedLibrary::openByName(kAdEngineFileName);
  if (!lib.loaded()) return false;
  // loaded is set even when symbols are missing; each null entry point is checked before it is
  // called.
  e.loaded = true;
  e.Init = reinterpret_cast<AdEngineInitFn>(lib.symbol("Init"));
  e.Work = reinterpret_cast<AdEngineWorkFn>(lib.symbol("Work"));
  e.Stop = reinterpret_cast<AdEngineStopFn>(lib.symbol("Stop"));
  e.Quit = reinterpret_cast<AdEngineQuitFn>(lib.symbol("Quit"));
  // The engine is never unloaded: its own threads may still run until the process ends.
  lib.keepLoaded();
  return true;
}

AdEngineArguments MakeAdEngineArguments(const BoxConfig& config) {
  std::string configuration =
      "03type=9,times=10,level=1,interval=300,width=300,height=200,dur=100,wait=3,url=" +
      config.adBubbleFrameUrl() + "?url=20090327171521.xml" + " " + ",border=1,color=ffffff";
  return {platform::toUtf16(configuration), platform::toUtf16(config.adExitPageUrl()), u"", u"veltra"};
}

int32_t InitAdEngine(const BoxConfig& config) {
  AdEngine& e = adEngine();
  if (!e.loaded || !e.Init) return 0;
  AdEngineArguments a = MakeAdEngineArguments(config);
  return e.Init(a.configuration.c_str(), a.exitPage.c_str(), a.empty.c_str(), a.brand.c_str());
}

int StopAdEngine(int32_t handle, const std::function<void()>& pump) {
  AdEngine& e = adEngine();
  if (!e.loaded) return 0;
  if (e.Stop) e.Stop(handle);
  // Without Quit the engine cannot tell that it is done; waiting for it would never end.
  if (!e.Quit) return 0;
  int calls = 0;
  int32_t r;
  // Quit runs at least once and repeats with no upper bound until it returns 1, pumping events
  // after each call.
  do {
    r = e.Quit(handle);
    ++calls;
    if (pump) pump();
  } while (r != 1);
  return calls;
}

}  // namespace plumo
