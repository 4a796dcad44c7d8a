#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::core {

struct ProcessRequest {
  std::vector<std::string> argv{};                        // argv[0] is searched on PATH unless it has a slash
  std::optional<std::string> stdin_data{};                // absent: standard input is /dev/null
  std::optional<std::filesystem::path> cwd{};
  // The child sees only an allow-list of our environment (locale, paths, session; never tokens or passphrases),
  // these further names ("NAME" or a prefix "NAME_*"), and env_set.
  std::vector<std::string> env_pass{};
  bool whole_environment = false;  // pass everything (test harnesses that run the kit itself)
  std::vector<std::pair<std::string, std::string>> env_set{};  // added to or replacing what the child gets
  std::vector<std::string> env_unset{};
  double timeout_seconds = 0;                             // 0: no limit
  bool capture_output = true;                             // false: the child writes to our own streams
  // Give the child a pseudo-terminal as standard input and controlling terminal, and type stdin_data
  // into it: for tools that read passphrases only from a terminal. What the child shows on the
  // terminal is discarded, since it may echo what was typed.
  bool pseudo_terminal = false;
};

struct ProcessResult {
  int exit_code = -1;      // the exit status, or -1 when ended by a signal
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed because the time-out passed
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0 && !timed_out; }
};

// Run a program (never through a shell) and wait for it; throw NotFound when it cannot be found.
ProcessResult run_process(const ProcessRequest& request);

// Search PATH for an executable; a name with a slash is checked as it is.
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace vesk::core
