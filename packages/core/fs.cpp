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

// The kit's one wording of a system failure: "cannot <what> <path>: <reason>".
[[noreturn]] void fail(std::string_view what, const fs::path& path, int err) { throw_errno(what, path, err); }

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

std::string read_file(const fs::path& path) { return read_file_limited(path, ReadLimits{UINT64_MAX, false}); }

void read_chunks(const fs::path& path, const std::function<void(std::string_view)>& piece, const ReadLimits& limits) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; a regular file ignores the flag.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (limits.regular_only ? O_NONBLOCK : 0));
  if (raw < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw NotFound("file not found: " + path.string());
    fail("read", path, errno);
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("read", path, errno);
  if (limits.regular_only && !S_ISREG(st.st_mode)) throw InvalidValue(path.string() + " is not a regular file");
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limits.max_bytes) {
    throw InvalidValue(path.string() + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  std::string buf(65536, '\0');
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // A file that grows while it is read is held to the same limit.
    if (total > limits.max_bytes) {
      throw InvalidValue(path.string() + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    piece(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
}

std::string read_file_limited(const fs::path& path, const ReadLimits& limits) {
  std::string out;
  // Sized once from the file, so a large file is neither regrown nor copied while it is read.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= limits.max_bytes) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  read_chunks(path, [&](std::string_view piece) { out.append(piece); }, limits);
  return out;
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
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
  fd_ = Fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd_) fail("create a temporary file for", target_, errno);
  temp_ = fs::path(name.data());
  mode_t wanted = mode ? static_cast<mode_t>(mode) : default_file_mode();
  if (::fchmod(fd_.get(), wanted) != 0) {
    int err = errno;
    fd_ = Fd();
    ::unlink(temp_.c_str());
    temp_.clear();
    fail("set permissions of", fs::path(name.data()), err);
  }
}

AtomicFile::~AtomicFile() {
  fd_ = Fd();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
  flushed_ = false;
  write_all(fd_.get(), bytes, temp_);
}

void AtomicFile::flush() {
  if (flushed_) return;
  if (::fsync(fd_.get()) != 0) fail("flush", temp_, errno);
  flushed_ = true;
}

void AtomicFile::retarget(fs::path target) {
  // rename() is only atomic within one folder, where the temporary file already is.
  if (target.parent_path() != target_.parent_path()) {
    throw InvalidValue("cannot move a pending file to another folder: " + target.string());
  }
  target_ = std::move(target);
}

void AtomicFile::close_temp() {
  flush();
  fd_.close(temp_);
}

void AtomicFile::commit() {
  close_temp();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("replace", target_, errno);
  temp_.clear();
  fsync_dir(target_.parent_path());
}

bool AtomicFile::commit_exclusive() {
  close_temp();
  // link() refuses an existing target, so two writers can never both win.
  if (::link(temp_.c_str(), target_.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("create", target_, errno);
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
  Fd fd = open_fd(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  write_all(fd.get(), bytes, path);
  if (::fsync(fd.get()) != 0) fail("flush", path, errno);
  fd.close(path);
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
