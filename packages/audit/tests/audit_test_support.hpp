#pragma once

#include "core/fs.hpp"
#include "core/tests/support.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::audit::testing {

// A log in its own temporary folder (kept when the test fails), read and written back line by line.
class AuditLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-audit");
    log = dir / "audit" / "audit.log.jsonl";
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = core::read_file(log);
    for (auto l : core::split_lines(text)) out.emplace_back(l);
    return out;
  }
  void write_lines(const std::vector<std::string>& ls) const {
    std::string text;
    for (const auto& l : ls) text += l + "\n";
    core::write_file_atomic(log, text);
  }

  std::filesystem::path dir, log;
};

}  // namespace vesk::audit::testing
