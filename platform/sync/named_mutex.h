// Named mutexes of the logon session, as CreateMutex gives them on Windows.
//
// A name stands for one lock file (plus one for ownership) in the session's folder:
// $XDG_RUNTIME_DIR/kwo-mutex/, or /tmp/kwo-<uid>/ when XDG_RUNTIME_DIR is not set. Every open
// handle holds a shared flock on the name's file, so "the mutex exists" is "some open handle,
// in this or any other process, holds that lock"; creating a handle tests for that under a
// folder-wide gate lock and reports it through alreadyExisted(), as GetLastError() ==
// ERROR_ALREADY_EXISTS would. flock locks belong to open file descriptions, so two handles of
// one process see each other exactly like handles of two processes. Closing the last handle,
// or the end of the process that held it (even by SIGKILL), frees the name. Lock files stay in
// the folder; a file without a lock on it means nothing.
//
// Names are case-sensitive. Characters other than letters, digits and "{}._-" are stored
// %XX-encoded, so '/' and '\' are safe; names too long for a file name are shortened with a
// hash of the whole name.
//
// Ownership (WaitForSingleObject / ReleaseMutex) is an exclusive flock on the name's second
// file. It belongs to the handle, not to a thread: a handle may take it again (counted, as
// Windows counts recursive ownership), another handle, even in the same thread, may not. The
// end of the owning process releases it (Windows: an abandoned mutex, which the next taker
// gets). Handles are closed on exec (no inheritance); a fork()ed child without exec shares the
// locks of the handles open at the fork, so do not fork while holding one.
//
// A handle is not synchronised: use one handle from one thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace platform::sync {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { close(); }
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the mutex `name`, creating it when no handle to it is open anywhere. With
  // `initialOwner` the new handle owns it, but only when it was created by this call (an
  // existing mutex is opened without ownership, as CreateMutex ignores bInitialOwner then).
  // On failure (empty name, session folder unusable) the handle is not open and error() tells
  // the errno.
  static NamedMutex create(std::string_view name, bool initialOwner = false);

  bool isOpen() const { return existFd_ >= 0; }
  explicit operator bool() const { return isOpen(); }
  // Another handle to the name was open when this one was created.
  bool alreadyExisted() const { return existed_; }
  int error() const { return error_; }

  // Takes ownership without waiting (WaitForSingleObject with timeout 0). True when taken,
  // also when this handle owns it already (counted).
  bool tryLock();
  // Gives one level of ownership back (ReleaseMutex). False when this handle does not own it.
  bool unlock();
  bool owned() const { return owned_ > 0; }

  // Releases ownership and closes the handle (CloseHandle). Safe to call twice.
  void close();

  // The folder the lock files live in, created (mode 0700) when missing; "" with errno set
  // when it cannot be made or is not this user's.
  static std::string sessionFolder();

 private:
  int existFd_ = -1;
  int ownerFd_ = -1;
  unsigned owned_ = 0;
  bool existed_ = false;
  int error_ = 0;
};

}  // namespace platform::sync
