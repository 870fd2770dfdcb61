// Dispatch overhead of kwohost beside the C++ interface, in one run.
//
//   bench_kwohost [--count N] [MODULE PROGID METHOD [ARG...]]
//
// For each case: registers MODULE with kwoadm in a temporary registry store, runs
// dispatch_loop.js under `kwohost --headless` (N calls, 1,000,000 by default) and then makes
// the same N calls from C++ through IDispatch::Invoke with the arguments prepared once (the
// least any script host pays), and prints both rates and their ratio. Without a case on the
// command line it measures the test fixture's Add(1, 2) and Greet(path), and the update
// control's SetParentFullPathName(path) when its module has been built.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/text/text.h"

namespace {
using namespace platform::com;

struct Case {
  std::string module;
  std::string progId;
  std::string method;
  std::vector<std::string> args;
};

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

bool looksNumeric(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0' && s.find_first_not_of("-0123456789.") == std::string::npos;
}

bool registerModule(const std::string& module) {
  std::string command = shellQuote(KWOADM_PATH);
  command += " register ";
  command += shellQuote(module);
  command += " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Calls per second through kwohost; 0 when the run failed (its output is shown).
double throughHost(const Case& c, long count) {
  std::string command = shellQuote(KWOHOST_PATH);
  for (const std::string& word : {std::string("--headless"), shellQuote(DISPATCH_LOOP_SCRIPT), shellQuote(c.progId),
                                  shellQuote(c.method), std::to_string(count)}) {
    command += ' ';
    command += word;
  }
  for (const auto& a : c.args) {
    command += ' ';
    command += shellQuote(a);
  }
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  pclose(pipe);
  const auto at = output.find("per_second ");
  if (at == std::string::npos) {
    std::fprintf(stderr, "kwohost run failed:\n%s", output.c_str());
    return 0;
  }
  return std::strtod(output.c_str() + at + 11, nullptr);
}

// Calls per second through IDispatch::Invoke from C++; 0 when the object cannot be made.
double throughInvoke(const Case& c, long count) {
  ComPtr<IDispatch> object;
  std::string error;
  HRESULT hr = createInstanceByProgId(c.progId, object, &error);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(hr)) hr = getDispId(object.get(), platform::toUtf16(c.method), &id);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s.%s: %s %s\n", c.progId.c_str(), c.method.c_str(), error.c_str(),
                 describeHResult(hr).c_str());
    return 0;
  }
  // The arguments as kwohost passes them, last first.
  std::vector<Variant> reversed;
  for (auto it = c.args.rbegin(); it != c.args.rend(); ++it)
    reversed.push_back(looksNumeric(*it) ? Variant(std::strtod(it->c_str(), nullptr)) : Variant::fromUtf8(*it));
  for (auto& v : reversed)
    if (v.vt == VT_R8 && v.dblVal == static_cast<int32_t>(v.dblVal)) v = Variant(static_cast<int32_t>(v.dblVal));
  DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<uint32_t>(reversed.size());
  auto call = [&] {
    Variant result;
    uint32_t argErr = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, &argErr);
  };
  for (long i = 0; i < std::min(count, 10000L); ++i) call();
  const auto started = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i)
    if (FAILED(call())) {
      std::fprintf(stderr, "%s.%s failed\n", c.progId.c_str(), c.method.c_str());
      return 0;
    }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return count / (seconds > 0 ? seconds : 1e-9);
}

std::string describe(const Case& c) {
  std::string text = c.progId;
  text += '.';
  text += c.method;
  text += '(';
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (i) text += ", ";
    const bool quote = !looksNumeric(c.args[i]);
    if (quote) text += '"';
    text += c.args[i];
    if (quote) text += '"';
  }
  text += ')';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 1000000;
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--count") {
    count = std::atol(argv[i + 1]);
    i += 2;
  }
  std::vector<Case> cases;
  if (argc - i >= 3) {
    cases.push_back({argv[i], argv[i + 1], argv[i + 2], std::vector<std::string>(argv + i + 3, argv + argc)});
  } else if (argc != i || count <= 0) {
    std::fprintf(stderr, "usage: bench_kwohost [--count N] [MODULE PROGID METHOD [ARG...]]\n");
    return 2;
  } else {
    const std::string path = "/opt/plumo/plumo";
    cases.push_back({KWO_COMSERVER_PATH, "kwotest.Echo.1", "Add", {"1", "2"}});
    cases.push_back({KWO_COMSERVER_PATH, "kwotest.Echo.1", "Greet", {path}});
#ifdef KWOUPGRADE_MODULE_PATH
    if (std::filesystem::exists(KWOUPGRADE_MODULE_PATH))
      cases.push_back({KWOUPGRADE_MODULE_PATH, "tovix.KwoUpgradeCtrl.1", "SetParentFullPathName", {path}});
#endif
  }

  // A registry store of the run's own; both sides read it.
  char folder[] = "/tmp/bench_kwohost.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("KWO_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  unsetenv("DISPLAY");  // as kwohost --headless runs

  int failures = 0;
  for (const Case& c : cases) {
    std::printf("%s, %ld calls\n", describe(c).c_str(), count);
    if (!registerModule(c.module)) {
      std::printf("  cannot register %s\n", c.module.c_str());
      ++failures;
      continue;
    }
    const double host = throughHost(c, count);
    const double invoke = throughInvoke(c, count);
    std::printf("  kwohost:                   %12.0f calls/s\n", host);
    std::printf("  IDispatch::Invoke (C++):   %12.0f calls/s\n", invoke);
    if (host > 0 && invoke > 0)
      std::printf("  ratio C++ / kwohost:       %12.1f\n", invoke / host);
    else
      ++failures;
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return failures ? 1 : 0;
}
