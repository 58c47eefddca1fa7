// A fixture for tests that work on real files: a fresh folder per test, unique across processes
// (the same test may run in several build trees at once), and checked to be gone at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tool_run.h"

namespace flightmode::test {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(temp_.error(), "");
    dir_ = temp_.path();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  TempDir temp_;
  std::filesystem::path dir_;
};

}  // namespace flightmode::test
