/*
 * Owns one dlopen handle and closes it once: a move hands the handle over and leaves the source
 * null. openFile makes a relative path absolute and refuses a file that isWholeElfObject rejects,
 * then shares open with openByName.
 */
#include "platform/library/shared_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <utility>

#include "platform/library/elf_object.h"

namespace platform {

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary SharedLibrary::open(const std::string& what, std::string* error) {
  ::dlerror();
  // An empty name is never passed to dlopen; the handle stays null, dlerror gives nothing, and the
  // fallback message is used.
  void* handle = what.empty() ? nullptr : ::dlopen(what.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* text = ::dlerror();
    *error = text ? text : "cannot load '" + what + "'";
  }
  return SharedLibrary(handle);
}

SharedLibrary SharedLibrary::openFile(const std::string& path, std::string* error) {
  std::string full = path;
  if (!path.empty() && path.front() != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) {
      if (error) *error = "cannot make '" + path + "' absolute";
      return {};
    }
    full = absolute.lexically_normal().string();
  }
  // A truncated or foreign file would be mapped as it claims to be, and kill the process.
  if (!isWholeElfObject(full, error)) return {};
  return open(full, error);
}

SharedLibrary SharedLibrary::openByName(const std::string& name, std::string* error) {
  // A name with '/' is a path, so it takes openFile's absolute-path and ELF checks.
  if (name.find('/') != std::string::npos) return openFile(name, error);
  return open(name, error);
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
