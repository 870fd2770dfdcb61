#include "gamebox/test_state.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace plumo {
namespace {

const char* statePath() {
  static const char* path = [] {
    const char* p = std::getenv("PLUMO_TEST_STATE_FILE");
    return (p && *p) ? p : nullptr;
  }();
  return path;
}

std::function<std::string()>& source() {
  static std::function<std::string()> s;
  return s;
}

guint pending = 0;

gboolean writeState(gpointer) {
  pending = 0;
  if (!source()) return G_SOURCE_REMOVE;
  std::string text = source()();
  std::string temp = std::string(statePath()) + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(temp.c_str(), statePath());
  return G_SOURCE_REMOVE;
}

}  // namespace

void SetTestStateSource(std::function<std::string()> s) {
  source() = std::move(s);
  TestStateChanged();
}

void TestStateChanged() {
  if (!statePath() || pending) return;
  // Low priority: the write follows the layout and drawing that the change caused, so the
  // screen positions it reports are the new ones.
  pending = g_timeout_add_full(G_PRIORITY_LOW, 20, writeState, nullptr, nullptr);
}

}  // namespace plumo
