// The system's rewrite calls with a record of every step taken, and a fault at one or more of
// them: the nth time a step is taken, it fails instead with the fault's message (a write writes
// half its bytes first, as a full disk does; a close closes the file but reports a failure).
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
  std::string message = kInjectedFault;
};

class RecordingCalls {
 public:
  explicit RecordingCalls(std::optional<Fault> fault = std::nullopt) {
    if (fault) faults_.push_back(*fault);
  }
  explicit RecordingCalls(std::vector<Fault> faults) : faults_(std::move(faults)) {}
  RecordingCalls(const RecordingCalls&) = delete;
  RecordingCalls& operator=(const RecordingCalls&) = delete;

  // The table to hand flushEdit or writeFile; it refers to this object.
  RewriteCalls calls() {
    const RewriteCalls real = systemCalls();
    RewriteCalls c;
    c.open = [this, real](const std::string& path) {
      const std::string* fault = fails(Step::open);
      return fault ? OpenResult{File(), *fault} : real.open(path);
    };
    c.allocate = [this, real](std::uint64_t size) {
      return fails(Step::allocate) ? std::unique_ptr<char[]>() : real.allocate(size);
    };
    c.read = [this, real](File& file, char* buffer, std::size_t size) {
      const std::string* fault = fails(Step::read);
      return fault ? ReadResult{0, *fault} : real.read(file, buffer, size);
    };
    c.seek = [this, real](File& file, std::uint64_t offset) {
      const std::string* fault = fails(Step::seek);
      return fault ? *fault : real.seek(file, offset);
    };
    c.write = [this, real](File& file, std::string_view bytes) {
      const std::string* fault = fails(Step::write);
      if (!fault) return real.write(file, bytes);
      real.write(file, bytes.substr(0, bytes.size() / 2));
      return *fault;
    };
    c.setLength = [this, real](File& file, std::uint64_t length) {
      const std::string* fault = fails(Step::setLength);
      return fault ? *fault : real.setLength(file, length);
    };
    c.flush = [this, real](File& file) {
      const std::string* fault = fails(Step::flush);
      return fault ? *fault : real.flush(file);
    };
    c.close = [this, real](File& file) {
      const std::string* fault = fails(Step::close);
      std::string error = real.close(file);
      return fault ? *fault : error;
    };
    return c;
  }

  const std::vector<Step>& steps() const { return steps_; }
  // Every fault was met.
  bool faultReached() const { return reached_ == faults_.size() && !faults_.empty(); }

  // Runs before every step is taken.
  std::function<void(Step)> beforeEachStep;

 private:
  // The message of the fault at this step, or nothing when it is taken as usual.
  const std::string* fails(Step step) {
    if (beforeEachStep) beforeEachStep(step);
    steps_.push_back(step);
    const int nth = ++taken_[step];
    for (const Fault& fault : faults_) {
      if (fault.step == step && fault.nth == nth) {
        ++reached_;
        return &fault.message;
      }
    }
    return nullptr;
  }

  std::vector<Fault> faults_;
  std::vector<Step> steps_;
  std::map<Step, int> taken_;
  std::size_t reached_ = 0;
};

}  // namespace flightmode::test
