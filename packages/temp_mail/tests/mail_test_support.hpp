#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "temp_mail/temp_mail.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::temp_mail::testing {

namespace fs = std::filesystem;

using vesk::testing::Child;
using vesk::testing::CliRun;
using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;
using vesk::testing::wait_for_file;

inline void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A throw-away folder, kept when the test fails so its files can be looked at.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = vesk::testing::make_temp_dir("vesk-mail-test");
    home = base / "home";
    fs::create_directories(home);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }
  fs::path base;
  fs::path home;
};

// The fake temp-mail service of mail_peer.py, expecting the given credentials.
class MailPeer {
 public:
  MailPeer(const fs::path& folder, const std::string& jwt, const std::string& site_password) : folder_(folder) {
    fs::create_directories(folder_);
    expect(jwt, site_password);
    child_.emplace(std::vector<std::string>{
        "python3", std::string(VESK_SOURCE_DIR) + "/packages/temp_mail/tests/mail_peer.py", folder_.string()});
    auto port = wait_for_file(folder_ / "port");
    if (port) base_ = "http://127.0.0.1:" + std::string(core::trim(*port));
  }
  // Change the credentials the service accepts.
  void expect(const std::string& jwt, const std::string& site_password) {
    core::Json doc = {{"jwt", jwt}, {"site_password", site_password}};
    write(folder_ / "expect.json", doc.dump());
  }
  const std::string& base() const { return base_; }
  // Every request received so far, oldest first.
  std::vector<core::Json> requests() const {
    std::vector<core::Json> out;
    if (!fs::exists(folder_ / "requests.jsonl")) return out;
    const std::string text = core::read_file(folder_ / "requests.jsonl");
    for (auto line : core::split_lines(text)) {
      out.push_back(core::parse_json(line));
    }
    return out;
  }

 private:
  fs::path folder_;
  std::optional<Child> child_;
  std::string base_;
};

}  // namespace vesk::temp_mail::testing
