#pragma once

#include "audit/audit.hpp"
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
  // Verification fails with a message that starts so, after this many good entries.
  void expect_failure(const std::string& message_start, long long events) const {
    auto r = audit::verify_log(log);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.events, events);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with(message_start)) << *r.error;
  }

  std::filesystem::path dir, log;
};

}  // namespace vesk::audit::testing
