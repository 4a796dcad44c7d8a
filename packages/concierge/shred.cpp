// Best-effort shredding: overwrite a file's bytes in place with random bytes, force them to storage, delete.
// Nothing is ever written through a symbolic link: files are opened without following a final link and
// only when they are still the very inode that was listed, and folder listings never enter links.

#include "concierge/concierge.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace vesk::concierge {

namespace {

constexpr size_t PIECE = 65536;

[[noreturn]] void fail_errno(const std::string& what, const fs::path& path, int err) {
  throw core::SystemError(what + " " + path.string() + ": " + std::strerror(err));
}

struct Listed {
  fs::path path;
  size_t depth = 0;
  struct stat st {};
};

using InodeKey = std::pair<dev_t, ino_t>;

// Every entry below a folder, hidden ones included, without entering symbolic links.
void list_below(const fs::path& dir, size_t depth, std::vector<Listed>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) fail_errno("cannot list", dir, errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  for (const auto& name : names) {
    Listed entry;
    entry.path = dir / name;
    entry.depth = depth;
    if (::lstat(entry.path.c_str(), &entry.st) != 0) {
      if (errno == ENOENT) continue;
      fail_errno("cannot read", entry.path, errno);
    }
    bool is_dir = S_ISDIR(entry.st.st_mode);
    fs::path sub = entry.path;
    out.push_back(std::move(entry));
    if (is_dir) list_below(sub, depth + 1, out);
  }
}

std::vector<Listed> deepest_first(const fs::path& folder) {
  std::vector<Listed> entries;
  list_below(folder, 1, entries);
  std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.depth > b.depth; });
  return entries;
}

void overwrite(int fd, off_t size, int passes, const fs::path& path) {
  std::vector<uint8_t> noise(PIECE);
  for (int pass = 0; pass < std::max(1, passes); ++pass) {
    off_t at = 0;
    while (at < size) {
      size_t n = static_cast<size_t>(std::min<off_t>(size - at, static_cast<off_t>(PIECE)));
      core::random_bytes(noise.data(), n);
      ssize_t w = ::pwrite(fd, noise.data(), n, at);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail_errno("cannot overwrite", path, errno);
      }
      at += w;
    }
    if (::fsync(fd) != 0) fail_errno("cannot flush", path, errno);
  }
}

// Open for writing without following a final link; a read-only file the operator owns is made writable.
int open_for_overwrite(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0) {
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  if (fd < 0) fail_errno("cannot open", path, errno);
  return fd;
}

// Overwrite and delete the file that was listed as `seen`. `overwrite_shared` allows overwriting a file
// with several hard links: only right when every one of them is being destroyed too.
void shred_seen(const fs::path& path, const struct stat& seen, int passes, bool overwrite_shared) {
  if (seen.st_nlink <= 1 || overwrite_shared) {
    int fd = open_for_overwrite(path);
    try {
      struct stat now {};
      if (::fstat(fd, &now) != 0) fail_errno("cannot read", path, errno);
      // Swapped since it was listed (for a link, or a file reached through a swapped folder): leave it be.
      if (S_ISREG(now.st_mode) && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino) {
        overwrite(fd, now.st_size, passes, path);
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_errno("cannot delete", path, errno);
}

}  // namespace

void shred_file(const fs::path& path, int passes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Other hard links keep the bytes for names outside this request: those are unlinked, not overwritten.
  shred_seen(path, st, passes, false);
}

void shred_tree(const fs::path& folder, int passes) {
  struct stat top {};
  if (::lstat(folder.c_str(), &top) != 0) {
    if (errno == ENOENT) return;
    fail_errno("cannot read", folder, errno);
  }
  if (S_ISLNK(top.st_mode)) {
    // A link named as the folder is removed; what it points to is not ours to shred.
    if (::unlink(folder.c_str()) != 0) fail_errno("cannot delete", folder, errno);
    return;
  }
  if (!S_ISDIR(top.st_mode)) {
    shred_file(folder, passes);
    return;
  }

  auto entries = deepest_first(folder);
  std::map<InodeKey, nlink_t> names_inside;
  for (const auto& e : entries) {
    if (S_ISREG(e.st.st_mode)) ++names_inside[{e.st.st_dev, e.st.st_ino}];
  }
  for (const auto& e : entries) {
    if (S_ISREG(e.st.st_mode)) {
      bool all_names_inside = names_inside[{e.st.st_dev, e.st.st_ino}] >= e.st.st_nlink;
      shred_seen(e.path, e.st, passes, all_names_inside);
    } else if (S_ISDIR(e.st.st_mode)) {
      ::rmdir(e.path.c_str());  // not empty yet (a link or a pipe inside): the second sweep takes it
    }
  }
  if (::rmdir(folder.c_str()) == 0) return;

  // Second sweep: what is left (links, anything the first sweep could not remove) goes without overwriting.
  for (const auto& e : deepest_first(folder)) {
    if (S_ISLNK(e.st.st_mode) || S_ISREG(e.st.st_mode)) {
      if (::unlink(e.path.c_str()) != 0) fail_errno("cannot delete", e.path, errno);
    } else if (S_ISDIR(e.st.st_mode)) {
      if (::rmdir(e.path.c_str()) != 0) fail_errno("cannot remove", e.path, errno);
    } else {
      throw core::SystemError("cannot remove " + e.path.string() + ": not a regular file, symbolic link or folder");
    }
  }
  if (::rmdir(folder.c_str()) != 0) fail_errno("cannot remove", folder, errno);
}

}  // namespace vesk::concierge
