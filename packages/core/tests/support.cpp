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
#include <spawn.h>
#include <sys/wait.h>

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
