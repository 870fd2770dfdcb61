#include "support/fuzz_check.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/private_registry.h"
#include "support/temp_dir.h"

namespace fuzzsupport {

namespace {

// In memory when the machine has a tmpfs there: the writers sync every file they replace, which
// would otherwise make the disk, not the code, the bound of a run.
std::string scratchParent() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path().string();
}

struct Scratch {
  testsupport::TempDir dir{scratchParent()};
  testsupport::PrivateRegistry registry{dir.file("registry.db")};
};

Scratch& scratch() {
  // Left to the end of the process; libFuzzer leaves through exit(), which runs its destructor.
  static Scratch instance;
  return instance;
}

}  // namespace

const std::string& scratchFolder() { return scratch().dir.path(); }

std::string freshFolder(std::string_view name) {
  std::string folder = scratchFolder() + std::string(name) + "/";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec) propertyBroken(__FILE__, __LINE__, "cannot make a scratch folder");
  return folder;
}

void writeBytes(const std::string& path, std::string_view bytes) {
  testsupport::writeFile(path, std::string(bytes));
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != bytes.size() || ec)
    propertyBroken(__FILE__, __LINE__, "cannot write a scratch file");
}

bool validUtf8(std::string_view text) {
  // GLib refuses NUL bytes inside a length-bounded text; U+0000 is a character like any other.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find('\0', start), text.size());
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    start = end + 1;
  }
  return true;
}

void propertyBroken(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace fuzzsupport

// Before the first input: every target runs with the registry store and folders in its scratch
// folder, whether or not it asks for the folder itself.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzzsupport::scratchFolder();
  return 0;
}
