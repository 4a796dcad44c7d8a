#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "temp_mail/temp_mail.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vesk::temp_mail::testing {

namespace fs = std::filesystem;

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

inline void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A throw-away folder, kept when the test fails so its files can be looked at.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-mail-test-XXXXXX";
    base = fs::path(::mkdtemp(tmpl));
    home = base / "home";
    fs::create_directories(home);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }
  fs::path base;
  fs::path home;
};

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Run the built program with a private HOME and none of the kit's settings inherited.
inline CliRun run_vesk(const fs::path& home, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  core::ProcessRequest request;
  request.argv = {VESK_BIN};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env_set = std::move(env);
  request.env_set.emplace_back("HOME", home.string());
  request.env_unset = {"VESK_VAULT_ROOT", ENV_BASE, ENV_JWT, ENV_SITE_PASSWORD};
  request.timeout_seconds = 120;
  auto result = core::run_process(request);
  return CliRun{result.exit_code, result.out, result.err};
}

// A helper process started for a test (the fake service), stopped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = 0;
};

// Wait for a file that a starting server writes once it listens; return its content.
inline std::optional<std::string> wait_for_file(const fs::path& path, int seconds = 10) {
  for (int i = 0; i < seconds * 40; ++i) {
    if (fs::exists(path)) return core::read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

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
