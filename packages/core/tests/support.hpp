#pragma once

// The test kit every package's tests share: temporary folders under TMPDIR, the built programs run with one list
// of cleared settings, snapshots, environment guards and background helper processes.

#include "core/fs.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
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

// The same with every link ("-> target", never followed) and folder ("name/" with no bytes): for writes that might
// leave only a link or an empty folder behind.
std::map<std::string, std::string> snapshot_all(const std::filesystem::path& root);

// The name under which the program looks for its comuni list in the folder VESK_COMUNI_CACHE names.
inline constexpr const char* COMUNI_LIST_FILE = "lista-comuni-2.3.23.json";

// Wait for a file that a starting helper writes once it is ready; return its content.
std::optional<std::string> wait_for_file(const std::filesystem::path& path, int seconds = 10);

// What a background process adds to the caller's environment (which loses CLEARED_SETTINGS) and where its output goes.
struct ChildOptions {
  Env env{};
  std::optional<std::filesystem::path> output{};  // standard output and error into this file (else the caller's)
};

// A process started in the background for a test (a small server, a run to kill at a chosen moment); standard
// input is /dev/null. Stopped with SIGTERM when the object goes, unless it was stopped or has ended before.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has ended, without waiting.
  bool ended();
  // Send the signal unless it has ended, wait for it, and return its wait status (-1 if it never started).
  int stop(int signal = SIGTERM);

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// What a program run on a pseudo-terminal showed, and how it ended.
struct TerminalRun {
  int status = -1;        // the exit status; -1 when a signal or the time limit ended it
  std::string screen;     // everything it wrote to the terminal (standard output and error together)
  // True when every answer was typed while the terminal did not echo (a prompt for a secret hides it).
  bool typed_without_echo = true;
  bool timed_out = false;
};

// One prompt a terminal run waits for and the line typed in answer.
struct TerminalAnswer {
  std::string prompt;
  std::string line;
};

// Run a program with a pseudo-terminal as its standard input, output and error and as its controlling terminal,
// with none of CLEARED_SETTINGS and then `env`. For each answer in turn, wait until the screen shows its prompt
// (after the previous one) and the program has settled the terminal, then type the line and a line feed; after
// the last, read until the program ends.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const Env& env,
                            const std::vector<TerminalAnswer>& answers, double timeout_seconds = 120);

// What a command adds to "project not found: <id>" when it ran with --vault-root VAULT.
inline std::string root_note_for(const std::filesystem::path& vault) {
  return " (vault root " + core::resolve_path(vault).string() + ", from --vault-root)";
}

// A test with its own temporary folder (kept when the test fails) and a way to run the built program
// against a vault root inside it, with every setting that could leak in from the caller's shell unset.
class TempVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("vesk-test");
    vault = dir / "vault";
  }
  void TearDown() override {
    comuni_env_.reset();
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }

  // Run build/vesk --vault-root <vault> args...
  core::ProcessResult vesk(std::vector<std::string> args, Env env = {}, std::optional<std::string> input = std::nullopt) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(std::move(argv), std::move(env), std::move(input));
  }

  // Run any program with the same clean settings and run_options; the call's env comes after theirs.
  core::ProcessResult run(std::vector<std::string> argv, Env env = {}, std::optional<std::string> input = std::nullopt,
                          std::optional<std::filesystem::path> cwd = std::nullopt) {
    RunOptions options = run_options;
    options.env.insert(options.env.end(), env.begin(), env.end());
    if (input) options.input = std::move(input);
    if (cwd) options.cwd = std::move(cwd);
    return run_program(std::move(argv), options);
  }

  // Make <dir>/comuni the comuni cache of every later run and of this process (for library calls): empty, so the
  // built-in rows are used, or holding a copy of the given list. Returns the folder.
  std::filesystem::path use_comuni_cache(const std::optional<std::filesystem::path>& list = std::nullopt) {
    std::filesystem::path cache = dir / "comuni";
    std::filesystem::create_directories(cache);
    if (list) std::filesystem::copy_file(*list, cache / COMUNI_LIST_FILE);
    run_options.env.emplace_back("VESK_COMUNI_CACHE", cache.string());
    comuni_env_.emplace("VESK_COMUNI_CACHE", cache.string());
    return cache;
  }

  // What a command adds to "project not found: <id>" when it ran against this test's vault.
  std::string root_note() const { return root_note_for(vault); }

  std::filesystem::path dir;
  std::filesystem::path vault;
  // What every run of this test adds: settings, standard input, working folder, time limit.
  RunOptions run_options{};

 private:
  std::optional<ScopedEnv> comuni_env_;
};

}  // namespace vesk::testing
