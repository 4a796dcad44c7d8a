#include "core/fs.hpp"

#include "core/errors.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vesk::core {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw SystemError(what + " " + path.string() + ": " + errno_text(err));
}

mode_t default_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}


void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw NotFound("file not found: " + path.string());
    fail("cannot read", path, errno);
  }
  std::string out;
  // Size the buffer from the file once, so large files are neither copied nor faulted in twice.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fail("cannot read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

AtomicFile::AtomicFile(fs::path target, unsigned mode) : target_(std::move(target)) {
  fs::path dir = target_.parent_path();
  std::string pattern = (dir / ("." + target_.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) fail("cannot create a temporary file for", target_, errno);
  temp_ = fs::path(name.data());
  mode_t wanted = mode ? static_cast<mode_t>(mode) : default_file_mode();
  if (::fchmod(fd_, wanted) != 0) {
    int err = errno;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
    fail("cannot set permissions of", temp_, err);
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
  flushed_ = false;
  write_all(fd_, bytes, temp_);
}

void AtomicFile::flush() {
  if (flushed_) return;
  if (::fsync(fd_) != 0) fail("cannot flush", temp_, errno);
  flushed_ = true;
}

void AtomicFile::retarget(fs::path target) {
  // rename() is only atomic within one folder, where the temporary file already is.
  if (target.parent_path() != target_.parent_path()) {
    throw InvalidValue("cannot move a pending file to another folder: " + target.string());
  }
  target_ = std::move(target);
}

void AtomicFile::commit() {
  flush();
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail("cannot close", temp_, errno);
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("cannot replace", target_, errno);
  temp_.clear();
  fsync_dir(target_.parent_path());
}

bool AtomicFile::commit_exclusive() {
  flush();
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail("cannot close", temp_, errno);
  }
  fd_ = -1;
  // link() refuses an existing target, so two writers can never both win.
  if (::link(temp_.c_str(), target_.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("cannot create", target_, errno);
  }
  ::unlink(temp_.c_str());
  temp_.clear();
  fsync_dir(target_.parent_path());
  return true;
}

void write_file_atomic(const fs::path& path, std::string_view content, unsigned mode) {
  AtomicFile file(path, mode);
  file.write(content);
  file.commit();
}

void append_file_durable(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot open", path, errno);
  try {
    write_all(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    fail("cannot flush", path, err);
  }
  ::close(fd);
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path expand_user(const fs::path& path) {
  const std::string& s = path.native();
  if (s == "~") return home_dir();
  if (s.starts_with("~/")) return home_dir() / s.substr(2);
  return path;
}

fs::path resolve_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  return out;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::vector<std::string> list_dir_sorted(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::core
