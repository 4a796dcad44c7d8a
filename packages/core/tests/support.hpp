#pragma once

// The test kit every package's tests share: temporary folders under TMPDIR, the built programs run with one list
// of cleared settings, snapshots, environment guards and background helper processes.

#include "core/fs.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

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
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Make a new private folder under TMPDIR (else /tmp) whose name starts with the prefix.
std::filesystem::path make_temp_dir(std::string_view prefix);

// The kit's settings a caller's shell might hold: every run of a program under test clears them all.
extern const std::vector<std::string> CLEARED_SETTINGS;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// What a run of a program under test may add to its defaults.
struct RunOptions {
  Env env{};                                       // set (after the clearing)
  std::optional<std::string> input{};              // standard input (else /dev/null)
  std::optional<std::filesystem::path> cwd{};
  double timeout_seconds = 300;
};

// Run a program with captured output and none of CLEARED_SETTINGS.
core::ProcessResult run_program(std::vector<std::string> argv, const RunOptions& options = {});

// Run the built vesk with `--vault-root <vault_root>` before the arguments.
CliRun run_vesk(const std::filesystem::path& vault_root, std::vector<std::string> args,
                const RunOptions& options = {});

// Every regular file below a folder with its bytes, for "nothing changed" comparisons.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Wait for a file that a starting helper writes once it is ready; return its content.
std::optional<std::string> wait_for_file(const std::filesystem::path& path, int seconds = 10);

// A helper process started for a test (a small server), stopped with SIGTERM when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// A test with its own temporary folder (kept when the test fails) and a way to run the built program
// against a vault root inside it, with every setting that could leak in from the caller's shell unset.
class TempVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("vesk-test");
    vault = dir / "vault";
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  // Run build/vesk --vault-root <vault> args...
  core::ProcessResult vesk(std::vector<std::string> args, Env env = {}, std::optional<std::string> input = std::nullopt) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(std::move(argv), std::move(env), std::move(input));
  }

  // Run any program with the same clean settings.
  core::ProcessResult run(std::vector<std::string> argv, Env env = {}, std::optional<std::string> input = std::nullopt,
                          std::optional<std::filesystem::path> cwd = std::nullopt) {
    return run_program(std::move(argv), {.env = std::move(env), .input = std::move(input), .cwd = std::move(cwd)});
  }

  std::filesystem::path dir;
  std::filesystem::path vault;
};

}  // namespace vesk::testing
