#pragma once

// Test helpers shared by every package's tests.

#include "core/fs.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

// Run a callable that must throw E with exactly this message.
template <typename E>
void expect_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong error kind: " << e.what() << "; expected: " << message;
  }
}

// Set an environment variable for the life of the object, restoring the earlier state after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A test with its own temporary folder (kept when the test fails) and a way to run the built program
// against a vault root inside it, with every setting that could leak in from the caller's shell unset.
class TempVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-test-XXXXXX";
    dir = std::filesystem::path(::mkdtemp(tmpl));
    vault = dir / "vault";
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  // Run build/vesk --vault-root <vault> args...
  core::ProcessResult vesk(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                           std::optional<std::string> input = std::nullopt) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(std::move(argv), std::move(env), std::move(input));
  }

  // Run any program with the same clean settings.
  core::ProcessResult run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {},
                          std::optional<std::string> input = std::nullopt,
                          std::optional<std::filesystem::path> cwd = std::nullopt) {
    return core::run_process({.argv = std::move(argv),
                              .stdin_data = std::move(input),
                              .cwd = std::move(cwd),
                              .env_set = std::move(env),
                              .env_unset = {"VESK_VAULT_ROOT", "VESK_PASSPHRASE", "VESK_PASSPHRASE_STDIN",
                                            "VESK_SECRET_VALUE", "VESK_SECRET_VALUE_STDIN", "VESK_REPO_ROOT",
                                            "VESK_DATA_DIR", "VESK_DEMO_PASSPHRASE", "TRANSKRIBUS_API_KEY",
                                            "VESK_FS_LIVE", "VESK_ANTENATI_LIVE_STUB"},
                              .timeout_seconds = 300});
  }

  std::filesystem::path dir;
  std::filesystem::path vault;
};

// Every regular file below a folder with its bytes, for "nothing changed" comparisons.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = core::read_file(e.path());
  }
  return out;
}

}  // namespace vesk::testing
