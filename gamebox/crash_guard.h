// The last stop for failures in event handlers: a failure that escapes a handler is caught
// where the handler was called, written as a report file beside the program (time, version,
// handler, what failed) and shown in a dialog that does not block; the program goes on.
//
// For tests only: when the environment variable PLUMO_TEST_FAIL_HANDLER names a handler
// (e.g. "WebBrowser1BeforeNavigate2"), that handler fails at its start every time it runs, so
// the whole reporting path can be seen working. Unset, it costs one comparison.
#pragma once

#include <exception>
#include <string>

namespace plumo {

// Where reports go (the program folder) and the version they carry.
void SetCrashReportTarget(const std::string& folder, const std::string& version);

// Writes the report and shows the dialog. Never throws.
void ReportHandlerFailure(const char* handler, const std::string& what) noexcept;

// Throws when PLUMO_TEST_FAIL_HANDLER names HANDLER.
void FailIfInjected(const char* handler);

// Runs F as the handler HANDLER. True when it ran through, false when it failed (reported).
template <class F>
bool Guarded(const char* handler, F&& f) noexcept {
  try {
    FailIfInjected(handler);
    f();
    return true;
  } catch (const std::exception& e) {
    ReportHandlerFailure(handler, e.what());
  } catch (...) {
    ReportHandlerFailure(handler, "unknown exception");
  }
  return false;
}

}  // namespace plumo
