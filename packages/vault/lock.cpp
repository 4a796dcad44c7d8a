#include "vault/vault.hpp"

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"

#include <cctype>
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

// True for the name of a temporary file the kit makes: an atomic write's ".<target>.tmp-XXXXXX" (six or
// twelve characters) or a change's staged ".<target>.jnl-<12 hex>".
bool is_write_leftover(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  for (const char* marker : {".tmp-", ".jnl-"}) {
    const size_t mark = name.rfind(marker);
    if (mark == std::string::npos || mark == 0) continue;
    const size_t tail = name.size() - mark - 5;
    if (tail != 6 && tail != 12) continue;
    bool alnum = true;
    for (size_t i = mark + 5; i < name.size(); ++i) alnum = alnum && std::isalnum(static_cast<unsigned char>(name[i]));
    if (alnum) return true;
  }
  return false;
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
  // The folders below them that commands write into, and the journal, are held to the same rule.
  for (const char* sub : {"gedcom/history", "inbox/evidence", "playbook/tasks", "share/dist", JOURNAL}) {
    if (is_link(dir / sub)) {
      throw core::PermissionRefused("project path " + (dir / sub).string() +
                                    " is a symbolic link; vesk does not write through it");
    }
  }
}

fs::path project_lock_path(const Project& project) { return project.root() / LOCKS_DIR / (project.id() + ".lock"); }

std::optional<ProjectLock> lock_project(const Project& project, Recovery recovery) {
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
  // A link in place of the lock folder or file would have the lock create or truncate a file elsewhere.
  for (const fs::path& path : {lock_file.parent_path(), lock_file}) {
    if (is_link(path)) {
      throw core::PermissionRefused("lock path " + path.string() + " is a symbolic link; vesk does not follow it");
    }
  }
  fs::create_directories(lock_file.parent_path());
  ProjectLock lock{core::LockFile(lock_file, options, timeout)};
  // A change a dead run decided is completed before anything else reads or writes the project; only then are
  // the staged files of one it never decided leftovers.
  if (recovery == Recovery::run && fs::is_regular_file(dir / VAULT_JSON)) recover_journal(dir);
  remove_write_leftovers(dir);
  return lock;
}

}  // namespace vesk::vault
