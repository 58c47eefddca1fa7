// A fault at any step of an update, through the table of calls flushEdit and writeFile take:
// until the new content is on the device, any failure leaves the player's file as it was, or,
// when putting it back fails too, says so; nothing is reported as done before it is on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "config_update.h"
#include "support/recording_calls.h"
#include "support/same_bytes.h"
#include "support/temp_folder_test.h"
#include "support/tool_run.h"

namespace flightmode {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::readBytes;
using test::RecordingCalls;
using test::sameBytes;
using test::Step;
using test::stepName;
using test::utf8;
using test::writeBytes;

struct Config {
  const char* name;
  std::string bytes;
};

// CR LF lines with the settings in the middle: several reads and many writes.
std::string bigConfig() {
  std::string text;
  for (int i = 0; text.size() < (3u << 20); ++i) {
    text += "uset r_setting_" + std::to_string(i) + " \"0.5\"\r\n";
    if (i == 40000) text += "uset g_developer \"0\"\r\nuset g_console \"0\"\r\n";
  }
  return text;
}

const Config kConfigs[] = {
    // The edit appends: putting the original back must cut what the edit added.
    {"a config the edit makes longer", "uset g_lang \"zh_cn\"\nuset r_fullscreen \"1\""},
    // The edit drops every CR and the final LF.
    {"a config the edit makes shorter", "uset g_developer \"0\"\r\nuset g_console \"0\"\r\nuset r_mode \"3\"\r\n"},
    {"a config of 3 MiB", bigConfig()},
};

std::string edited(const std::string& bytes) {
  SplitResult split = splitLines(bytes);
  return editcfg(split.lines);
}

using RewriteFaultTest = test::TempFolderTest;

TEST_F(RewriteFaultTest, AFaultAtAnyStepIsAFailedUpdateWithTheOriginalBytesKeptOrTheFailedRestoreNamed) {
  struct Case {
    const char* name;
    Fault fault;
    bool bigOnly;  // the step is taken that often only on a big file
    // A second fault, while the original goes back: the file then holds neither content, and
    // the error must name both faults.
    std::optional<Fault> restoreFault = std::nullopt;
  };
  const std::string restoreFault = "the restore's fault";
  const Case cases[] = {
      {"the open", {Step::open, 1}, false},
      {"the read buffer", {Step::allocate, 1}, false},
      {"the write buffer", {Step::allocate, 2}, false},
      {"the first read", {Step::read, 1}, false},
      {"a read part-way", {Step::read, 2}, true},
      {"the seek", {Step::seek, 1}, false},
      {"the first write", {Step::write, 1}, false},
      {"a write part-way", {Step::write, 5}, true},
      {"the cut", {Step::setLength, 1}, false},
      {"the flush", {Step::flush, 1}, false},
      {"the first write, then the restore's write", {Step::write, 1}, false, Fault{Step::write, 2, restoreFault}},
      {"the flush, then the restore's cut", {Step::flush, 1}, false, Fault{Step::setLength, 2, restoreFault}},
  };
  const fs::path file = dir_ / "config.cfg";
  for (const Config& config : kConfigs) {
    for (const Case& c : cases) {
      if (c.bigOnly && config.bytes.size() < (1u << 20)) continue;
      SCOPED_TRACE(std::string(config.name) + ", a fault at " + c.name);
      ASSERT_TRUE(writeBytes(file, config.bytes));
      std::vector<Fault> faults = {c.fault};
      if (c.restoreFault) faults.push_back(*c.restoreFault);
      RecordingCalls recording(faults);
      const FlushResult result = flushEdit(utf8(file), recording.calls());
      EXPECT_TRUE(recording.faultReached());
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.error, "");
      if (c.restoreFault) {
        EXPECT_NE(result.error.find(test::kInjectedFault), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(restoreFault), std::string::npos) << result.error;
      } else {
        EXPECT_TRUE(sameBytes(readBytes(file), config.bytes));
      }
    }
  }
}

// Once the close fails, the handle is gone and nothing can go back: what the flush put on the
// device stays, and the update still does not count as done.
TEST_F(RewriteFaultTest, AFailedCloseIsAFailedUpdate) {
  const fs::path file = dir_ / "config.cfg";
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(config.name);
    ASSERT_TRUE(writeBytes(file, config.bytes));
    RecordingCalls recording(Fault{Step::close, 1});
    const FlushResult result = flushEdit(utf8(file), recording.calls());
    EXPECT_TRUE(recording.faultReached());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, test::kInjectedFault);
    EXPECT_TRUE(sameBytes(readBytes(file), edited(config.bytes)));
  }
}

TEST_F(RewriteFaultTest, WriteFileKeepsTheOriginalBytesOnAFaultToo) {
  const fs::path file = dir_ / "config.cfg";
  for (const Fault& fault : {Fault{Step::write, 1}, Fault{Step::setLength, 1}, Fault{Step::flush, 1}}) {
    SCOPED_TRACE(stepName(fault.step));
    ASSERT_TRUE(writeBytes(file, "old content, longer than the new"));
    RecordingCalls recording(fault);
    EXPECT_EQ(writeFile(utf8(file), "new content", recording.calls()), test::kInjectedFault);
    EXPECT_EQ(readBytes(file), "old content, longer than the new");
  }
}

// What a machine that stops at any moment can leave depends on the order of the steps: one
// open; all memory had before the first byte is written; the new bytes over the old with the
// cut after them, never before; the flush after both, before the close that ends the update.
TEST_F(RewriteFaultTest, AnUpdateIsOnTheDeviceBeforeItSucceeds) {
  const fs::path file = dir_ / "config.cfg";
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(config.name);
    ASSERT_TRUE(writeBytes(file, config.bytes));
    RecordingCalls recording;
    const FlushResult result = flushEdit(utf8(file), recording.calls());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(sameBytes(readBytes(file), edited(config.bytes)));

    const std::vector<Step>& steps = recording.steps();
    std::string taken;
    for (Step step : steps) taken += std::string(" ") + stepName(step);
    SCOPED_TRACE("steps:" + taken.substr(0, 300));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::open), 1);
    const auto firstWrite = std::find(steps.begin(), steps.end(), Step::write);
    ASSERT_NE(firstWrite, steps.end());
    EXPECT_EQ(std::find(firstWrite, steps.end(), Step::allocate), steps.end());
    const auto afterLastWrite = std::find(steps.rbegin(), steps.rend(), Step::write).base();
    EXPECT_EQ(std::vector<Step>(afterLastWrite, steps.end()),
              (std::vector<Step>{Step::setLength, Step::flush, Step::close}));
    for (Step early : {Step::setLength, Step::flush, Step::close}) {
      EXPECT_EQ(std::find(steps.begin(), afterLastWrite, early), afterLastWrite) << stepName(early);
    }
  }
}

}  // namespace
}  // namespace flightmode
