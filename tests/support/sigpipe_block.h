// POSIX: SIGPIPE held back for a while, and any raised meanwhile taken before it is let go.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace flightmode::test {

// SIGPIPE stays blocked while we feed the child's stdin, so a child that quits without reading
// gives EPIPE rather than killing the test.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // A SIGPIPE raised meanwhile is taken here, or the old mask would let it end the test. Only
    // a pending one is waited for, so sigwait returns at once (macOS has no sigtimedwait).
    sigset_t pending;
    int taken = 0;
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 && sigwait(&set, &taken) == 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  const sigset_t& old() const { return old_; }
  // Whether a SIGPIPE is waiting while blocked: one that a block further in left behind.
  static bool pending() {
    sigset_t set;
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
  }

 private:
  sigset_t old_;
};

}  // namespace flightmode::test
