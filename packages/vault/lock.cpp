#include "vault/vault.hpp"

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::vault {

namespace {

// Without a terminal to tell, a run waits this long for another writer before it gives up.
constexpr long long DEFAULT_LOCK_TIMEOUT_SECONDS = 120;

long long lock_timeout_seconds() {
  if (auto text = core::get_env_nonempty("VESK_LOCK_TIMEOUT")) {
    // Digits only (at most 9, so no overflow); anything else leaves the default.
    const std::string digits(core::trim(*text));
    if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
      long long seconds = std::stoll(digits);
      if (seconds > 0) return seconds;
    }
  }
  return DEFAULT_LOCK_TIMEOUT_SECONDS;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Take group and other access away from a folder of ours (projects made before the kit kept them private).
void make_private(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077)) {
    ::chmod(dir.c_str(), st.st_mode & 0700);
  }
}

// True for the name of an atomic write's temporary file: ".<target>.tmp-XXXXXX".
bool is_write_leftover(const std::string& name) {
  const size_t mark = name.rfind(".tmp-");
  return name.size() > 1 && name[0] == '.' && mark != std::string::npos && mark > 0 && name.size() - mark == 11;
}

// Under the lock no other run is writing this project, so a temporary file of an atomic write can only be the
// remains of a run that was killed: remove them, so that nothing packs or reads half a file.
void remove_write_leftovers(const fs::path& dir) {
  std::vector<fs::path> folders = {dir};
  for (const char* sub : PROJECT_STATE_FOLDERS) folders.push_back(dir / sub);
  for (const char* sub : {"inbox/evidence", "playbook/tasks", "gedcom/history", "share/dist"}) folders.push_back(dir / sub);
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_write_leftover(it->path().filename().string()) && it->is_regular_file(ec)) fs::remove(it->path(), ec);
    }
  }
}

}  // namespace

void check_project_not_linked(const Project& project) {
  // The folder as named, not as resolved: resolving would follow the very link this looks for.
  const fs::path dir = project.root() / project.id();
  if (is_link(dir)) {
    throw core::PermissionRefused("project folder " + dir.string() + " is a symbolic link; vesk does not follow it");
  }
  for (const char* sub : PROJECT_STATE_FOLDERS) {
    if (is_link(dir / sub)) {
      throw core::PermissionRefused("project folder " + (dir / sub).string() +
                                    " is a symbolic link; vesk does not write through it");
    }
  }
}

fs::path project_lock_path(const Project& project) { return project.root() / LOCKS_DIR / (project.id() + ".lock"); }

std::optional<ProjectLock> lock_project(const Project& project) {
  check_project_not_linked(project);
  const std::string& project_id = project.id();
  const fs::path& root = project.root();
  const fs::path dir = root / project_id;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  make_private(root);
  make_private(dir);
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  core::LockFile::Options options;
  if (!terminal) options.timeout = std::chrono::seconds(lock_timeout_seconds());
  options.on_wait = [&] {
    if (terminal) std::cerr << "waiting for another vesk on " << core::visible_text(project_id) << "\u2026" << std::endl;
  };
  std::string timeout = "another vesk is changing project " + core::visible_text(project_id) + "; gave up after " +
                        std::to_string(lock_timeout_seconds()) + " s (VESK_LOCK_TIMEOUT sets the wait)";
  const fs::path lock_file = project_lock_path(project);
  fs::create_directories(lock_file.parent_path());
  ProjectLock lock{core::LockFile(lock_file, options, timeout)};
  remove_write_leftovers(dir);
  return lock;
}

}  // namespace vesk::vault
