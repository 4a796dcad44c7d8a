#include "core/tests/support.hpp"

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace vesk::testing {

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::string base = core::get_env_nonempty("TMPDIR").value_or("/tmp");
  std::string pattern = base + "/" + std::string(prefix) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw core::SystemError("cannot make a temporary folder under " + base);
  return std::filesystem::path(pattern);
}

// Every setting the kit reads, so that a test run never picks up the operator's own.
const std::vector<std::string> CLEARED_SETTINGS = [] {
  std::vector<std::string> names;
  for (const auto& setting : core::settings()) names.emplace_back(setting.name);
  return names;
}();

core::ProcessResult run_program(std::vector<std::string> argv, const RunOptions& options) {
  core::ProcessRequest request;
  request.argv = std::move(argv);
  request.stdin_data = options.input;
  request.cwd = options.cwd;
  request.whole_environment = true;
  request.env_unset = CLEARED_SETTINGS;
  request.env_set = options.env;
  request.timeout_seconds = options.timeout_seconds;
  return core::run_process(request);
}

CliRun run_vesk(const std::filesystem::path& vault_root, std::vector<std::string> args, const RunOptions& options) {
  std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault_root.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_program(std::move(argv), options);
  return CliRun{result.exit_code, result.out, result.err};
}

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const Env& env,
                            const std::vector<TerminalAnswer>& answers, double timeout_seconds) {
  TerminalRun run;
  if (argv.empty()) return run;
  // Everything the child needs is made before the fork.
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& n : CLEARED_SETTINGS) dropped = dropped || name == n;
    for (const auto& [n, v] : env) dropped = dropped || name == n;
    if (!dropped) entries.emplace_back(entry);
  }
  for (const auto& [n, v] : env) entries.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw core::SystemError("cannot open a pseudo-terminal");
  if (pid == 0) {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  size_t next = 0;
  size_t searched_from = 0;
  std::optional<std::chrono::steady_clock::time_point> prompt_seen;
  bool open = true;
  while (open) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (next < answers.size()) {
      size_t at = run.screen.find(answers[next].prompt, searched_from);
      if (at != std::string::npos) {
        if (!prompt_seen) prompt_seen = std::chrono::steady_clock::now();
        termios t{};
        bool echo_off = ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) == 0;
        // The program hides the answer right after showing the prompt; one that never does is answered anyway.
        if (echo_off || std::chrono::steady_clock::now() - *prompt_seen > std::chrono::seconds(3)) {
          if (!echo_off) run.typed_without_echo = false;
          std::string typed = answers[next].line + "\n";
          if (::write(master, typed.data(), typed.size()) < 0) break;
          searched_from = at + answers[next].prompt.size();
          ++next;
          prompt_seen.reset();
          continue;
        }
      }
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        run.screen.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        open = false;  // EIO: the program and everything it started have let go of the terminal
      }
    }
  }
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !run.timed_out) run.status = WEXITSTATUS(status);
  return run;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = core::read_file(e.path());
  }
  return out;
}

std::map<std::string, std::string> snapshot_all(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[rel] = core::read_file(e.path());
    } else if (e.is_directory()) {
      out[rel + "/"] = "";
    }
  }
  return out;
}

std::optional<std::string> wait_for_file(const std::filesystem::path& path, int seconds) {
  for (int i = 0; i < seconds * 40; ++i) {
    if (std::filesystem::exists(path)) return core::read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The caller's environment without the cleared settings or the names the options set.
  auto dropped = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& n : CLEARED_SETTINGS) {
      if (name == n) return true;
    }
    for (const auto& [n, v] : options.env) {
      if (name == n) return true;
    }
    return false;
  };
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) envs.emplace_back(*e);
  }
  for (const auto& [n, v] : options.env) envs.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.output) {
    ::posix_spawn_file_actions_addopen(&actions, 1, options.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
  ::posix_spawn_file_actions_destroy(&actions);
}

bool Child::ended() {
  if (pid_ <= 0 || status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = status;
  return true;
}

int Child::stop(int signal) {
  if (pid_ <= 0) return -1;
  if (!ended()) {
    // Not waited for yet, it is at worst a zombie: its pid cannot have gone to another process.
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  return *status_;
}

Child::~Child() { stop(); }

}  // namespace vesk::testing
