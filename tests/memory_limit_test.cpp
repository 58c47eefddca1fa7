// POSIX: the built tool with less memory than an update needs, at every step between too
// little to start and enough. Whatever the limit, ETS2's config.cfg must end edited or exactly as
// it was (and the switched-on message come only with the edit): everything the update needs is
// had before the first byte is written. A fresh process has no freed memory to fall back on,
// so the limit bites at each allocation in turn.
#include <gtest/gtest.h>

#include <string_view>

#include "config_update.h"
#include "support/same_bytes.h"
#include "support/tool_messages.h"
#include "support/tool_run.h"

namespace flightmode::test {
namespace {

constexpr std::uint64_t kStep = 32u << 10;

// Where an address space limit says nothing of what the tool needs.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::string_view kWhyLimitsProveNothing =
    "AddressSanitizer reserves far more address space than these limits allow";
#elif defined(__APPLE__)
constexpr std::string_view kWhyLimitsProveNothing =
    "macOS takes an RLIMIT_AS limit but does not hold a process to it";
#else
constexpr std::string_view kWhyLimitsProveNothing;
#endif

TEST(ToolUnderMemoryLimits, LeavesTheConfigEditedWholeOrAsItWas) {
  if (!kWhyLimitsProveNothing.empty()) GTEST_SKIP() << kWhyLimitsProveNothing;
  TempDir temp;
  ASSERT_EQ(temp.error(), "");
  const fs::path documents = temp.path() / "documents";
  const fs::path config = documents / "Euro Truck Simulator 2" / "config.cfg";
  ASSERT_TRUE(writeBytes(documents / "unrelated.txt", "x"));
  ToolRun run = toolRun(temp, documents);
  ASSERT_EQ(run.error, "");

  std::string original;
  for (int i = 0; original.size() < (2u << 20); ++i) original += "uset r_setting_" + std::to_string(i) + " \"1\"\r\n";
  SplitResult split = splitLines(original);
  const std::string edited = editcfg(split.lines);

  // The least the tool needs for a run with no config.cfg, to a step: where the sweep begins.
  auto runsWithout = [&](std::uint64_t limit) {
    run.options.addressSpaceLimit = limit;
    const ChildResult result = runChild(run.options);
    return result.error.empty() && result.exitCode == 0 && result.output == kBanner + kEts2Missing + kAtsMissing + kUsage;
  };
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 30;
  ASSERT_TRUE(runsWithout(high)) << "the tool does not run in 1 GiB";
  while (high - low > kStep) {
    const std::uint64_t middle = low + (high - low) / 2;
    (runsWithout(middle) ? high : low) = middle;
  }

  int untouched = 0;
  int updated = 0;
  for (std::uint64_t limit = high; limit <= high + original.size() + (1u << 20); limit += kStep) {
    SCOPED_TRACE("address space limit " + std::to_string(limit));
    ASSERT_TRUE(writeBytes(config, original));
    run.options.addressSpaceLimit = limit;
    const ChildResult result = runChild(run.options);
    const std::optional<std::string> after = readBytes(config);
    if (after == original) {
      ++untouched;
      EXPECT_EQ(result.output.find(kEts2Enabled), std::string::npos);
    } else {
      ++updated;
      EXPECT_TRUE(sameBytes(after, edited));
      EXPECT_EQ(result.output, kBanner + kEts2Enabled + kAtsMissing + kUsage);
    }
    if (HasFailure()) break;
  }
  // Both outcomes must have been met, or the limits proved nothing.
  EXPECT_GT(untouched, 0);
  EXPECT_GT(updated, 0);
}

// A config.cfg linked to a device that never ends and is full of line breaks: read, it would
// take all the memory the tool may have before anything refused it. It must be refused before
// it is read, the other game still handled; the limit only keeps a tool that reads it from
// taking the machine's memory.
TEST(ToolUnderMemoryLimits, RefusesAnEndlessDeviceBeforeReadingIt) {
  if (!kWhyLimitsProveNothing.empty()) GTEST_SKIP() << kWhyLimitsProveNothing;
  constexpr std::uint64_t kLimit = 512u << 20;
  TempDir temp;
  ASSERT_EQ(temp.error(), "");
  const fs::path documents = temp.path() / "documents";
  const fs::path config = documents / "Euro Truck Simulator 2" / "config.cfg";
  const fs::path ats = documents / "American Truck Simulator" / "config.cfg";
  ASSERT_TRUE(writeBytes(ats, ""));
  fs::create_directories(config.parent_path());
  fs::create_symlink("/dev/urandom", config);
  ToolRun run = toolRun(temp, documents);
  ASSERT_EQ(run.error, "");
  run.options.addressSpaceLimit = kLimit;
  const ChildResult result = runChild(run.options);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output, kBanner + kAtsEnabled + kUsage);
  // What reading it costs: a tool that reads on fills most of the limit with its bytes.
  EXPECT_LT(result.peakMemory, kLimit / 8) << "the device was read";
}

}  // namespace
}  // namespace flightmode::test
