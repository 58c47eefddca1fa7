// The system's rewrite calls with a record of every step taken, and a fault at one of them: the
// nth time a step is taken, it fails instead (a write writes half its bytes first, as a full
// disk does; a close closes the file but reports a failure).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config_update.h"

namespace flightmode::test {

enum class Step { open, allocate, read, seek, write, setLength, flush, close };

inline const char* stepName(Step step) {
  static const char* const kNames[] = {"open", "allocate", "read", "seek", "write", "setLength", "flush", "close"};
  return kNames[static_cast<int>(step)];
}

inline const std::string kInjectedFault = "injected fault";

struct Fault {
  Step step;
  int nth;  // 1 for the first time the step is taken
};

class RecordingCalls {
 public:
  explicit RecordingCalls(std::optional<Fault> fault = std::nullopt) : fault_(fault) {}
  RecordingCalls(const RecordingCalls&) = delete;
  RecordingCalls& operator=(const RecordingCalls&) = delete;

  // The table to hand flushEdit or writeFile; it refers to this object.
  RewriteCalls calls() {
    const RewriteCalls real = systemCalls();
    RewriteCalls c;
    c.open = [this, real](const std::string& path) {
      return fails(Step::open) ? OpenResult{File(), kInjectedFault} : real.open(path);
    };
    c.allocate = [this, real](std::uint64_t size) {
      return fails(Step::allocate) ? std::unique_ptr<char[]>() : real.allocate(size);
    };
    c.read = [this, real](File& file, char* buffer, std::size_t size) {
      return fails(Step::read) ? ReadResult{0, kInjectedFault} : real.read(file, buffer, size);
    };
    c.seek = [this, real](File& file, std::uint64_t offset) {
      return fails(Step::seek) ? kInjectedFault : real.seek(file, offset);
    };
    c.write = [this, real](File& file, std::string_view bytes) {
      if (!fails(Step::write)) return real.write(file, bytes);
      real.write(file, bytes.substr(0, bytes.size() / 2));
      return kInjectedFault;
    };
    c.setLength = [this, real](File& file, std::uint64_t length) {
      return fails(Step::setLength) ? kInjectedFault : real.setLength(file, length);
    };
    c.flush = [this, real](File& file) { return fails(Step::flush) ? kInjectedFault : real.flush(file); };
    c.close = [this, real](File& file) {
      const bool fault = fails(Step::close);
      std::string error = real.close(file);
      return fault ? kInjectedFault : error;
    };
    return c;
  }

  const std::vector<Step>& steps() const { return steps_; }
  bool faultReached() const { return faultReached_; }

  // Runs before every step is taken.
  std::function<void(Step)> beforeEachStep;

 private:
  bool fails(Step step) {
    if (beforeEachStep) beforeEachStep(step);
    steps_.push_back(step);
    const int nth = ++taken_[step];
    if (!fault_ || fault_->step != step || fault_->nth != nth) return false;
    faultReached_ = true;
    return true;
  }

  std::optional<Fault> fault_;
  std::vector<Step> steps_;
  std::map<Step, int> taken_;
  bool faultReached_ = false;
};

}  // namespace flightmode::test
