// Host of the outside advertising engine KESTRAD.DLL: loaded once at start-up when present,
// started with a fixed configuration, stopped at exit with a wait until it says it is done.
// The engine is not ours; nothing here assumes more of it than its four entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gamebox/core/box_config.h"

namespace plumo {

inline constexpr const char* kAdEngineFileName = "KESTRAD.DLL";

// The entry points, C calling convention, UTF-16 strings.
using AdEngineInitFn = int32_t (*)(const char16_t* config, const char16_t* exitPage, const char16_t* empty,
                                   const char16_t* brand);
using AdEngineWorkFn = int32_t (*)();  // resolved, never called
using AdEngineStopFn = int32_t (*)(int32_t handle);
using AdEngineQuitFn = int32_t (*)(int32_t handle);

// The loaded engine's entry points. The library itself stays loaded for the rest of the process.
struct AdEngine {
  bool loaded = false;
  AdEngineInitFn Init = nullptr;
  AdEngineWorkFn Work = nullptr;
  AdEngineStopFn Stop = nullptr;
  AdEngineQuitFn Quit = nullptr;
};

// The process-wide engine state.
AdEngine& adEngine();

// Loads the engine once: FOLDER + KESTRAD.DLL first, then the name alone in the dynamic
// loader's search order. Resolves the four entry points; any of them may stay null and is then
// never called. A second call does nothing. Returns whether the engine is loaded.
bool LoadAdEngine(const std::string& folder);

// The four arguments of Init, in order.
struct AdEngineArguments {
  std::u16string configuration;
  std::u16string exitPage;
  std::u16string empty;
  std::u16string brand;
};
AdEngineArguments MakeAdEngineArguments(const BoxConfig& config);

// Calls Init with the arguments when the engine is loaded and has Init; returns its value
// (0 otherwise).
int32_t InitAdEngine(const BoxConfig& config);

// The shutdown wait: Stop(handle) once, then Quit(handle) followed by PUMP (one pass over the
// pending GUI events) until Quit returns 1. An engine without Quit is not waited for. Returns
// the number of Quit calls.
int StopAdEngine(int32_t handle, const std::function<void()>& pump);

}  // namespace plumo
