// The vault's private work area: one locked folder per run below "<vault root>/.vesk-work". A run that is
// killed leaves its folder (a decrypted tar, a half-extracted project) behind with its lock released, so
// the next run can tell it from the folder of a run still going and remove it.

#include "concierge/bundle_io.hpp"

#include "core/errors.hpp"
#include "core/posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace vesk::concierge::detail {

namespace {

// Create the work area when missing and make sure it is a private folder of ours, not a link.
void ensure_area(const fs::path& area) {
  if (::mkdir(area.c_str(), 0700) != 0 && errno != EEXIST) core::throw_errno("create", area, errno);
  struct stat st {};
  if (::lstat(area.c_str(), &st) != 0) core::throw_errno("read", area, errno);
  if (!S_ISDIR(st.st_mode)) throw core::SystemError("the vault's work folder is not a folder: " + area.string());
  if (st.st_uid != ::geteuid()) throw core::SystemError("the vault's work folder belongs to someone else: " + area.string());
  if ((st.st_mode & 077) != 0 && ::chmod(area.c_str(), 0700) != 0) core::throw_errno("make private", area, errno);
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

}  // namespace

void remove_stale_work(const fs::path& vault_root) {
  fs::path area = vault_root / VAULT_WORK_DIR;
  for (const auto& name : entries_of(area)) {
    fs::path entry = area / name;
    core::Fd fd(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      // Not a folder (a stray file or link): nothing of a live run either.
      if (errno == ENOTDIR || errno == ELOOP) ::unlink(entry.c_str());
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      fs::remove_all(entry, ec);  // remove_all never follows links
    }
  }
}

VaultWorkFolder::VaultWorkFolder(const fs::path& vault_root, const std::string& prefix)
    : area_(vault_root / VAULT_WORK_DIR) {
  remove_stale_work(vault_root);
  // Another run may remove the area (when it empties) or, seeing a fresh folder not locked yet, the
  // folder itself: both show as a missing folder here, and a new try settles it.
  for (int attempt = 0;; ++attempt) {
    ensure_area(area_);
    std::string pattern = (area_ / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      if (errno == ENOENT && attempt < 20) continue;
      core::throw_errno("create a work folder in", area_, errno);
    }
    core::Fd fd(::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX) == 0) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
        lock_ = std::move(fd);
        path_ = fs::path(name.data());
        return;
      }
    }
    int err = errno;
    if (attempt >= 20) core::throw_errno("hold a work folder in", area_, err ? err : ENOENT);
  }
}

VaultWorkFolder::~VaultWorkFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  lock_ = core::Fd();  // the lock goes with the folder, before the area is tried
  ::rmdir(area_.c_str());  // fails, as it should, while another run still works there
}

}  // namespace vesk::concierge::detail
