/*
 * Forks a child that runs setup, reports 'y' or 'n' over one pipe, then blocks reading a second
 * pipe until the parent closes its end or kills it. The parent keeps only that pipe's write end,
 * which exitNormally and kill close.
 */
#include "support/forked_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ForkedChild::ForkedChild(const std::function<bool()>& setup) {
  int ready[2], go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    char ok = setup() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(go[0], &c, 1);  // returns when the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  go_ = go[1];
  char ok = 0;
  // The parent's write end of the ready pipe is closed first, so a child that dies before writing
  // gives end-of-file here and ready_ stays false, as it does when fork failed.
  if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) ready_ = ok == 'y';
  ::close(ready[0]);
}

ForkedChild::~ForkedChild() { kill(); }

void ForkedChild::exitNormally() {
  if (go_ >= 0) ::close(go_);
  go_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ForkedChild::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (go_ >= 0) ::close(go_);
  go_ = -1;
}

}  // namespace testsupport
