/*
 * Runs one child program with its standard streams on pipes and returns its output, error output
 * and exit code. runChild turns the options into UTF-16 text, makes three pipes, starts the child,
 * then loops on a single wait over the events of the pending transfers and the process handle. A
 * Stream keeps the state of one pipe between rounds: start() begins a transfer and the loop
 * collects it. The child's pipe ends must exist before the launch and be closed right after it.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "child_process.h"
#include "win32_text.h"

namespace flightmode::test {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one kernel handle. CreateNamedPipeW and CreateFileW report failure as INVALID_HANDLE_VALUE
// but CreateEventW as null; the constructor folds both into null, so isOpen() covers either.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool isOpen() const { return handle_ != nullptr; }
  void close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Reads the thread's last error, so it must run before another API call can replace the code.
std::string windowsError(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

// Anonymous pipes cannot do overlapped I/O, which is what lets one thread serve stdin, stdout,
// stderr and the timeout together: a named pipe with a name nobody else uses stands in.
bool makePipe(bool childReads, Handle& ours, Handle& theirs) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\flightmode-test-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  // One instance plus FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already in
  // use. With null security attributes our end is not inheritable, so the child gets no copy of
  // it.
  ours = Handle(CreateNamedPipeW(name.c_str(),
                                 (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                     FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
  if (!ours.isOpen()) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  // Opened without FILE_FLAG_OVERLAPPED, so the child can use plain blocking reads and writes on
  // it.
  theirs = Handle(CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  return theirs.isOpen();
}

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
  return text;
}

// The block CreateProcessW takes: sorted by name as Windows keeps it, each entry ended by NUL,
// and one more NUL at the end.
std::optional<std::wstring> environmentBlock(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  for (const std::string& entry : entries) {
    std::optional<std::wstring> w = toWide(entry);
    if (!w) return std::nullopt;
    wide.push_back(std::move(*w));
  }
  // Just the name before '=' counts, in upper case: "Path=a" and "PATH=b" compare equal, and the
  // stable sort keeps their given order.
  std::stable_sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper(a.substr(0, a.find(L'='))) < upper(b.substr(0, b.find(L'=')));
  });
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  // With no entries the loop adds nothing, and an empty block still needs two NULs. "A=1" alone
  // gives A=1, NUL, NUL.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// One end of a pipe with at most one overlapped operation in flight.
struct Stream {
  Handle pipe;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // The system writes to this while an operation is pending, so a Stream must stay at one address
  // until it completes.
  OVERLAPPED overlapped{};
  bool pending = false;
  char buffer[65536];

  // Cancels what is in flight and waits for it, so the buffer is never written after we return.
  void close() {
    if (pending) {
      CancelIoEx(pipe.get(), &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
      pending = false;
    }
    pipe.close();
  }
  ~Stream() { close(); }
};

// Starts a read or write; false when the pipe is closed or broken.
bool start(Stream& stream, bool reading, const char* data, DWORD size) {
  stream.overlapped = OVERLAPPED{};
  stream.overlapped.hEvent = stream.event.get();
  ResetEvent(stream.event.get());
  // A write takes its bytes from `data` until it completes, so they must outlive it; a read
  // ignores `data` and `size` and fills the stream's own buffer.
  const BOOL done = reading ? ReadFile(stream.pipe.get(), stream.buffer, sizeof(stream.buffer), nullptr,
                                       &stream.overlapped)
                            : WriteFile(stream.pipe.get(), data, size, nullptr, &stream.overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return false;
  stream.pending = true;  // done or not, the event is set when it completes
  return true;
}

}  // namespace

ChildResult runChild(const ChildOptions& options) {
  ChildResult result;
  const std::optional<std::wstring> program = toWide(options.program);
  const std::optional<std::wstring> block = environmentBlock(options.environment);
  std::optional<std::wstring> directory = toWide(options.workingDirectory);
  if (!program || !block || !directory) {
    result.error = "the program, environment or folder holds a NUL byte";
    return result;
  }
  std::wstring commandLine = quoteArgument(*program);
  for (const std::string& argument : options.arguments) {
    const std::optional<std::wstring> wide = toWide(argument);
    if (!wide) {
      result.error = "an argument holds a NUL byte";
      return result;
    }
    commandLine += L" " + quoteArgument(*wide);
  }

  Stream in, out, err;
  Handle childIn, childOut, childErr;
  if (!makePipe(true, in.pipe, childIn) || !makePipe(false, out.pipe, childOut) ||
      !makePipe(false, err.pipe, childErr)) {
    result.error = windowsError("cannot create the pipes");
    return result;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn.get();
  startup.hStdOutput = childOut.get();
  startup.hStdError = childErr.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(block->c_str()),
                      directory->empty() ? nullptr : directory->c_str(), &startup, &info)) {
    result.error = windowsError("cannot start " + options.program);
    // A program that dies while Wine loads it may have said why on its error output.
    DWORD waiting = 0;
    // Our copy of the child's error end is still open, so reading an empty pipe would wait
    // forever. Peeking first makes sure there are bytes to read.
    if (PeekNamedPipe(err.pipe.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting != 0) {
      std::string said(std::min<DWORD>(waiting, 4096), '\0');
      DWORD got = 0;
      OVERLAPPED overlapped{};
      overlapped.hEvent = err.event.get();
      if (ReadFile(err.pipe.get(), said.data(), static_cast<DWORD>(said.size()), nullptr, &overlapped) ||
          GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResult(err.pipe.get(), &overlapped, &got, TRUE);
      }
      said.resize(got);
      result.error += "; its error output: " + said;
    }
    return result;
  }
  Handle process(info.hProcess);
  CloseHandle(info.hThread);
  // The child has its copies; ours would keep the pipes from ever reporting their end.
  childIn.close();
  childOut.close();
  childErr.close();

  const Clock::time_point deadline = Clock::now() + options.timeout;
  std::size_t written = 0;
  bool holding = !options.holdInputUntil.empty();
  std::optional<Clock::time_point> releaseAt;
  // Sends the next chunk of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. With
  // nothing left it closes the pipe, which the child sees as end of input, unless `holding` keeps
  // it open. A write that cannot start ends the holding too.
  const auto writeMore = [&] {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(options.input.size() - written, 65536));
    if (chunk != 0 && start(in, false, options.input.data() + written, chunk)) return;
    if (chunk != 0) holding = false;
    if (!holding) in.close();
  };
  writeMore();
  if (options.closeOutputAtStart || !start(out, true, nullptr, 0)) out.close();
  if (!start(err, true, nullptr, 0)) err.close();

  bool exited = false;
  // The child's exit is not enough: output may still sit in the pipes, and a process it started
  // may hold the write ends open. Unsent input does not keep the loop going; the destructor of
  // `in` cancels it.
  while (!exited || out.pipe.isOpen() || err.pipe.isOpen()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      result.timedOut = true;
      break;
    }
    if (holding && !in.pending) {
      // Closed outputs mean the child is on its way out: it still gets until the release to end,
      // so one that ends by itself is never taken for one that waits.
      if (!releaseAt && !out.pipe.isOpen() && !err.pipe.isOpen()) releaseAt = now + options.holdInputFor;
      if (exited || (releaseAt && now >= *releaseAt)) {
        // `exited` is set only when the wait below reports it, so the process is asked again here,
        // without waiting.
        result.runningWhenInputEnded = !exited && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
        holding = false;
        in.close();
      }
    }
    Clock::time_point wakeAt = deadline;
    if (releaseAt) wakeAt = std::min(wakeAt, *releaseAt);
    HANDLE waits[4];
    Stream* owners[4];
    DWORD count = 0;
    for (Stream* stream : {&in, &out, &err}) {
      if (stream->pending) {
        owners[count] = stream;
        waits[count++] = stream->event.get();
      }
    }
    // Placed last because WaitForMultipleObjects reports the lowest signalled index: finished
    // transfers are handled before the exit. A null owner marks the process.
    if (!exited) {
      owners[count] = nullptr;
      waits[count++] = process.get();
    }
    if (count == 0) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
    const DWORD signalled = WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(wait));
    if (signalled == WAIT_TIMEOUT) continue;
    if (signalled >= WAIT_OBJECT_0 + count) {
      result.error = windowsError("waiting for the child");
      break;
    }
    Stream* stream = owners[signalled - WAIT_OBJECT_0];
    if (!stream) {
      exited = true;
      continue;
    }
    DWORD moved = 0;
    const BOOL ok = GetOverlappedResult(stream->pipe.get(), &stream->overlapped, &moved, FALSE);
    stream->pending = false;
    if (stream == &in) {
      if (ok) {
        written += moved;
        writeMore();
      } else {
        holding = false;
        in.close();
      }
      continue;
    }
    std::string& sink = stream == &out ? result.output : result.errorOutput;
    if (ok) sink.append(stream->buffer, moved);
    // A failed read is the usual end of output: the pipe breaks once its write ends are closed. A
    // successful read of zero bytes just starts another.
    if (!ok || !start(*stream, true, nullptr, 0)) stream->close();
    // Tests the whole output so far, so a marker split over two reads, "rea" then "dy", still
    // matches. Text that follows it in the same read prevents the match.
    if (holding && !releaseAt && result.output.ends_with(options.holdInputUntil)) {
      releaseAt = Clock::now() + options.holdInputFor;
    }
  }

  if (result.timedOut) {
    TerminateProcess(process.get(), 1);
    // Termination is asynchronous: read too early, the exit code would be 259, STILL_ACTIVE.
    WaitForSingleObject(process.get(), 10'000);
    result.error = options.program + " was still running after " +
                   std::to_string(options.timeout.count()) + " ms and was killed";
  }
  DWORD code = 0;
  // The cast turns a crash code such as 0xC0000005 into -1073741819.
  if (GetExitCodeProcess(process.get(), &code)) result.exitCode = static_cast<int>(code);
  return result;
}

}  // namespace flightmode::test
