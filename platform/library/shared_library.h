// Loading a shared object and finding its exports (LoadLibrary / GetProcAddress stand-in): the
// one place the programs call the dynamic loader.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the file at PATH. A relative path is made absolute against the current folder first,
  // because the loader searches its library paths for a name without '/' and would load some
  // other file. A file that is not a whole ELF shared object of this machine is refused before
  // the loader sees it (isWholeElfObject). On failure the result is not loaded and ERROR (when
  // given) holds the reason or the loader's text.
  static SharedLibrary openFile(const std::string& path, std::string* error = nullptr);

  // Loads NAME (no folder) in the loader's own search order.
  static SharedLibrary openByName(const std::string& name, std::string* error = nullptr);

  bool loaded() const { return handle_ != nullptr; }

  // The export NAME, or null.
  void* symbol(const char* name) const;

  // Keeps the library loaded for the rest of the process (its code may still run on threads
  // that outlive this object).
  void keepLoaded() { handle_ = nullptr; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  static SharedLibrary open(const std::string& what, std::string* error);

  void* handle_ = nullptr;
};

}  // namespace platform
