#include "core/tests/support.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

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

const std::vector<std::string> CLEARED_SETTINGS = {
    "VESK_VAULT_ROOT", "VESK_PASSPHRASE", "VESK_PASSPHRASE_STDIN", "VESK_SECRET_VALUE", "VESK_SECRET_VALUE_STDIN",
    "VESK_REPO_ROOT", "VESK_DATA_DIR", "VESK_DEMO_PASSPHRASE", "VESK_PROJECT", "VESK_LOCK_TIMEOUT",
    "TRANSKRIBUS_API_KEY", "VESK_FS_LIVE", "VESK_FS_DEVELOPER_HOST", "VESK_ANTENATI_LIVE_STUB", "VESK_PREBIND_TOKEN",
    "VESK_WRANGLER", "VESK_PAGES_PROJECT", "VESK_PAGES_DOMAIN", "VESK_CF_API_BASE", "CLOUDFLARE_API_TOKEN",
    "CLOUDFLARE_ACCOUNT_ID", "VESK_CF_ACCOUNT_ID", "VESK_OMLX_BASE", "OMLX_BASE", "VESK_OMLX_MODEL",
    "VESK_TINT_HOME", "VESK_TINT_FORCE", "VESK_TEMP_MAIL_BASE", "VESK_TEMP_MAIL_JWT",
    "VESK_TEMP_MAIL_SITE_PASSWORD", "VESK_COMUNI_CACHE", "VESK_NPM_REGISTRY"};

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

std::optional<std::string> wait_for_file(const std::filesystem::path& path, int seconds) {
  for (int i = 0; i < seconds * 40; ++i) {
    if (std::filesystem::exists(path)) return core::read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

Child::Child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace vesk::testing
