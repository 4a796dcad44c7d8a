// Best-effort shredding: overwrite a file's bytes in place with random bytes, force them to storage, delete.
// Nothing is ever written or removed through a symbolic link: the tree is walked through folder
// descriptors opened without following links, files are opened the same way and overwritten only when
// they are still the very inode that was listed.

#include "concierge/concierge.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

namespace vesk::concierge {

namespace {

constexpr size_t PIECE = 65536;

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One entry of the tree, as listed; folders with their own entries.
struct Listed {
  std::string name;
  fs::path path;  // for messages only: nothing is ever opened by path below the top folder
  struct stat st {};
  std::vector<Listed> children;
};

using InodeKey = std::pair<dev_t, ino_t>;

// Every entry of an open folder, hidden ones included; folders are entered through descriptors opened
// without following links, so a folder swapped for a link meanwhile is never entered.
void list_at(int dirfd, const fs::path& shown, std::vector<Listed>& out) {
  core::Fd copy(::openat(dirfd, ".", DIR_FLAGS));
  if (!copy) core::throw_errno("list", shown, errno);
  DIR* d = ::fdopendir(copy.get());
  if (!d) core::throw_errno("list", shown, errno);
  copy.release();  // the listing owns it now, and closedir closes it
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  for (auto& name : names) {
    Listed entry;
    entry.path = shown / name;
    if (::fstatat(dirfd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      core::throw_errno("read", entry.path, errno);
    }
    if (S_ISDIR(entry.st.st_mode)) {
      core::Fd sub(::openat(dirfd, name.c_str(), DIR_FLAGS));
      if (sub) {
        list_at(sub.get(), entry.path, entry.children);
      } else if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
        core::throw_errno("list", entry.path, errno);
      }
    }
    entry.name = std::move(name);
    out.push_back(std::move(entry));
  }
}

void count_files(const std::vector<Listed>& entries, std::map<InodeKey, nlink_t>& names) {
  for (const auto& e : entries) {
    if (S_ISREG(e.st.st_mode)) ++names[{e.st.st_dev, e.st.st_ino}];
    count_files(e.children, names);
  }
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
        core::throw_errno("overwrite", path, errno);
      }
      at += w;
    }
    if (::fsync(fd) != 0) core::throw_errno("flush", path, errno);
  }
}

// Open for writing without following a link; a read-only file the operator owns is made writable.
core::Fd open_for_overwrite(int dirfd, const std::string& name, const fs::path& shown) {
  core::Fd fd(::openat(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::fchmodat(dirfd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0) {
      fd = core::Fd(::openat(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    }
  }
  if (!fd) core::throw_errno("open", shown, errno);
  return fd;
}

// Overwrite and delete the file that was listed as `seen` in an open folder. `overwrite_shared` allows
// overwriting a file with several hard links: only right when every one of them is being destroyed too.
void shred_seen(int dirfd, const std::string& name, const fs::path& shown, const struct stat& seen, int passes,
                bool overwrite_shared) {
  if (seen.st_nlink <= 1 || overwrite_shared) {
    core::Fd fd = open_for_overwrite(dirfd, name, shown);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) core::throw_errno("read", shown, errno);
    // Swapped since it was listed: leave the newcomer's bytes be.
    if (S_ISREG(now.st_mode) && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino) {
      overwrite(fd.get(), now.st_size, passes, shown);
    }
  }
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) core::throw_errno("delete", shown, errno);
}

// First sweep: overwrite and delete the files, remove the folders that empty.
void shred_entries(int dirfd, const std::vector<Listed>& entries, const std::map<InodeKey, nlink_t>& names_inside,
                   int passes) {
  for (const auto& e : entries) {
    if (S_ISREG(e.st.st_mode)) {
      bool all_names_inside = names_inside.at({e.st.st_dev, e.st.st_ino}) >= e.st.st_nlink;
      shred_seen(dirfd, e.name, e.path, e.st, passes, all_names_inside);
    } else if (S_ISDIR(e.st.st_mode)) {
      {
        core::Fd sub(::openat(dirfd, e.name.c_str(), DIR_FLAGS));
        if (!sub) continue;  // swapped for something else: the second sweep sees what it is
        shred_entries(sub.get(), e.children, names_inside, passes);
      }
      ::unlinkat(dirfd, e.name.c_str(), AT_REMOVEDIR);  // not empty yet (a link or a pipe inside): the second sweep takes it
    }
  }
}

// Second sweep: what is left (links, anything the first sweep could not remove) goes without overwriting.
void remove_entries(int dirfd, const std::vector<Listed>& entries) {
  for (const auto& e : entries) {
    if (S_ISDIR(e.st.st_mode)) {
      {
        core::Fd sub(::openat(dirfd, e.name.c_str(), DIR_FLAGS));
        if (!sub) core::throw_errno("remove", e.path, errno);
        remove_entries(sub.get(), e.children);
      }
      if (::unlinkat(dirfd, e.name.c_str(), AT_REMOVEDIR) != 0) core::throw_errno("remove", e.path, errno);
    } else if (S_ISLNK(e.st.st_mode) || S_ISREG(e.st.st_mode)) {
      if (::unlinkat(dirfd, e.name.c_str(), 0) != 0) core::throw_errno("delete", e.path, errno);
    } else {
      throw core::SystemError("cannot remove " + e.path.string() + ": not a regular file, symbolic link or folder");
    }
  }
}

// Open a folder without following a link in its last name.
core::Fd open_folder(const fs::path& path) {
  core::Fd fd(::open(path.c_str(), DIR_FLAGS));
  if (!fd) core::throw_errno("open", path, errno);
  return fd;
}

}  // namespace

void shred_file(const fs::path& path, int passes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const core::Fd folder = open_folder(parent);
  // Other hard links keep the bytes for names outside this request: those are unlinked, not overwritten.
  shred_seen(folder.get(), path.filename().string(), path, st, passes, false);
}

void shred_tree(const fs::path& folder, int passes) {
  struct stat top {};
  if (::lstat(folder.c_str(), &top) != 0) {
    if (errno == ENOENT) return;
    core::throw_errno("read", folder, errno);
  }
  if (S_ISLNK(top.st_mode)) {
    // A link named as the folder is removed; what it points to is not ours to shred.
    if (::unlink(folder.c_str()) != 0) core::throw_errno("delete", folder, errno);
    return;
  }
  if (!S_ISDIR(top.st_mode)) {
    shred_file(folder, passes);
    return;
  }

  {
    const core::Fd dir = open_folder(folder);
    std::vector<Listed> entries;
    list_at(dir.get(), folder, entries);
    std::map<InodeKey, nlink_t> names_inside;
    count_files(entries, names_inside);
    shred_entries(dir.get(), entries, names_inside, passes);
  }
  if (::rmdir(folder.c_str()) == 0) return;
  {
    const core::Fd dir = open_folder(folder);
    std::vector<Listed> entries;
    list_at(dir.get(), folder, entries);
    remove_entries(dir.get(), entries);
  }
  if (::rmdir(folder.c_str()) != 0) core::throw_errno("remove", folder, errno);
}

}  // namespace vesk::concierge
