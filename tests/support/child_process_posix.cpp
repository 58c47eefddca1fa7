/*
 * Starts a program with fork and execve, feeds its stdin and collects its stdout and stderr in one
 * poll loop, then reaps it for its exit code and peak memory. Four pipes join parent and child:
 * three for the standard streams and one that reports a failed start. The parent closes its copies
 * of the child's ends before it waits on anything, as an end of file only shows once every write
 * end is closed. The loop runs until the pipes are closed and the child is reaped, or until the
 * deadline.
 */
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "sigpipe_block.h"

namespace flightmode::test {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__APPLE__)
constexpr bool kMaxRssInBytes = true;
#else
constexpr bool kMaxRssInBytes = false;
#endif

// Owns one descriptor, with -1 for none, and closes it when destroyed. It can be move-assigned but
// not copied or move-constructed, so a Pipe is filled in place through a reference.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// pipe and then FD_CLOEXEC, as macOS has no pipe2. The tests start children from one thread
// only, so no fork can come between the two and hand the ends on.
bool makePipe(Pipe& pipe) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  // Both ends get their owner before fcntl can fail, so a false return leaks neither.
  pipe.read = Fd(ends[0]);
  pipe.write = Fd(ends[1]);
  return ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
}

// An exit with 3 gives 3, and an end by SIGKILL, signal 9, gives 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads errno, so it has to run before another call can change it.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

ChildResult runChild(const ChildOptions& options) {
  ChildResult result;
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  // execve takes pointers to non-const char but does not change the strings. They stay owned by
  // options, which must outlive the call.
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  Pipe in, out, err, execStatus;
  if (!makePipe(in) || !makePipe(out) || !makePipe(err) || !makePipe(execStatus)) {
    result.error = errnoText("pipe");
    return result;
  }

  // Soft and hard limit are the same, so the program cannot raise its own limit again without
  // privileges.
  const rlim_t limit = options.addressSpaceLimit ? static_cast<rlim_t>(*options.addressSpaceLimit) : RLIM_INFINITY;
  const rlimit addressSpace{limit, limit};

  SigpipeBlock sigpipeBlock;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errnoText("fork");
    return result;
  }
  if (pid == 0) {
    // A signal mask survives execve, so the child puts the earlier one back; otherwise the program
    // would start with the parent's block.
    pthread_sigmask(SIG_SETMASK, &sigpipeBlock.old(), nullptr);
    int failure = 0;
    // The copies dup2 makes do not carry FD_CLOEXEC, so streams 0 to 2 stay open in the program
    // while the original pipe ends close. In the chain below, groups are dropped before the user,
    // because after setuid the process may no longer have the right to change them.
    if (::dup2(in.read.get(), 0) < 0 || ::dup2(out.write.get(), 1) < 0 || ::dup2(err.write.get(), 2) < 0) {
      failure = errno;
    } else if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
      failure = errno;
    } else if (options.runAs && (::setgroups(0, nullptr) != 0 || ::setgid(options.runAs->gid) != 0 ||
                                 ::setuid(options.runAs->uid) != 0)) {
      failure = errno;
    } else if (options.addressSpaceLimit && ::setrlimit(RLIMIT_AS, &addressSpace) != 0) {
      failure = errno;
    } else {
      ::execve(options.program.c_str(), argv.data(), envp.data());
      // Reached only when execve fails, as it does not return on success.
      failure = errno;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(execStatus.write.get(), &failure, sizeof(failure));
    ::_exit(127);
  }

  in.read.close();
  out.write.close();
  if (options.closeOutputAtStart) out.read.close();
  err.write.close();
  // Without this the read below would never see the end of the pipe after a successful start.
  execStatus.write.close();
  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(execStatus.read.get(), &childErrno, sizeof(childErrno));
  } while (got < 0 && errno == EINTR);
  // A successful execve closes the pipe, so the read gives 0 bytes; a full int is the errno of the
  // step that failed. The child is then reaped here, so that it does not stay a zombie.
  if (got == static_cast<ssize_t>(sizeof(childErrno))) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    errno = childErrno;
    result.error = errnoText(("cannot start " + options.program).c_str());
    return result;
  }

  const Clock::time_point deadline = Clock::now() + options.timeout;
  std::size_t written = 0;
  bool holding = !options.holdInputUntil.empty();
  std::optional<Clock::time_point> releaseAt;
  // With nothing to send or hold, the child sees the end of its stdin at once. Otherwise writes
  // must not block: a parent stuck on a full stdin pipe could not drain the output the child is
  // stuck on.
  if (options.input.empty() && !holding) in.write.close();
  else ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

  int status = 0;
  bool reaped = false;
  rusage usage{};
  // Asks without waiting, and never again once the child is reaped, since its pid may then belong
  // to another process.
  const auto reap = [&] {
    if (!reaped && ::wait4(pid, &status, WNOHANG, &usage) == pid) reaped = true;
    return reaped;
  };
  char buffer[65536];
  while (in.write.isOpen() || out.read.isOpen() || err.read.isOpen() || !reaped) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      result.timedOut = true;
      break;
    }
    const bool outputsClosed = !out.read.isOpen() && !err.read.isOpen();
    if (holding && written == options.input.size()) {
      // Closed outputs mean the child is on its way out: it still gets until the release to end,
      // so one that ends by itself is never taken for one that waits.
      if (!releaseAt && outputsClosed) releaseAt = now + options.holdInputFor;
      // reap runs first, so the answer is fresh at the release. With a hold of 500 ms and the
      // awaited text seen at 200 ms, a child still running at 700 ms counts as waiting for input,
      // and one that ended at 300 ms does not.
      if (reap() || (releaseAt && now >= *releaseAt)) {
        result.runningWhenInputEnded = !reaped;
        holding = false;
        in.write.close();
      }
    }
    if (!in.write.isOpen() && !out.read.isOpen() && !err.read.isOpen()) {
      // Both streams are closed; the child is on its way out.
      if (!reap()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Waking at least once a second lets a held child's end be noticed even while its output stays
    // open, as poll does not report it.
    Clock::time_point wakeAt = std::min(deadline, now + std::chrono::seconds(1));
    if (releaseAt) wakeAt = std::min(wakeAt, *releaseAt);
    // Nothing left to poll but the child's end, which only waitpid tells.
    if (outputsClosed) wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(5));
    pollfd fds[3];
    nfds_t count = 0;
    // Stdin is polled only while bytes remain. An idle pipe is always writable and would turn the
    // hold into a busy loop.
    if (in.write.isOpen() && written < options.input.size()) fds[count++] = {in.write.get(), POLLOUT, 0};
    if (out.read.isOpen()) fds[count++] = {out.read.get(), POLLIN, 0};
    if (err.read.isOpen()) fds[count++] = {err.read.get(), POLLIN, 0};
    // The cast rounds down, so 0.4 ms would become 0 and spin; adding 1 makes it 1 ms.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
    const int ready = ::poll(fds, count, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      result.error = errnoText("poll");
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write.get()) {
        const ssize_t put = ::write(in.write.get(), options.input.data() + written,
                                    options.input.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        // Typically EPIPE, from a child that closed its stdin or ended. That is no error of the
        // run: the feeding and the hold stop, and the output is still collected.
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
          in.write.close();
          holding = false;
        } else if (written == options.input.size() && !holding) {
          in.write.close();
        }
        continue;
      }
      const bool isOut = fds[i].fd == out.read.get();
      Fd& source = isOut ? out.read : err.read;
      std::string& sink = isOut ? result.output : result.errorOutput;
      const ssize_t n = ::read(source.get(), buffer, sizeof(buffer));
      if (n > 0) sink.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) source.close();
    }
    // Looks only at the tail after each round of reads, so the awaited text must be the last
    // output so far. The clock starts once and later output does not move it.
    if (holding && !releaseAt && result.output.ends_with(options.holdInputUntil)) {
      releaseAt = Clock::now() + options.holdInputFor;
    }
  }

  // Reached after the timeout or a failed poll. The pid is still the child's, because it has not
  // been reaped, and after SIGKILL the wait can block.
  if (!reaped) {
    ::kill(pid, SIGKILL);
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  result.exitCode = exitCodeOf(status);
  // ru_maxrss: Linux counts in KiB, macOS in bytes.
  const std::uint64_t unit = kMaxRssInBytes ? 1 : 1024;
  result.peakMemory = static_cast<std::uint64_t>(usage.ru_maxrss) * unit;
  // A child killed here usually has exit code 137 too, so timedOut and the error are what tell it
  // from one killed by others.
  if (result.timedOut && result.error.empty()) {
    result.error = options.program + " was still running after " +
                   std::to_string(options.timeout.count()) + " ms and was killed";
  }
  return result;
}

}  // namespace flightmode::test
