#include "concierge/bundle_io.hpp"

#include "core/errors.hpp"

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk::concierge::detail {

void FdSink::write(std::string_view bytes) { core::write_all(fd_, bytes, path_); }

size_t MemorySource::read_at(std::uint64_t offset, char* out, size_t size) {
  if (offset >= bytes_.size()) return 0;
  size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, n);
  return n;
}

core::Fd create_private_file(const fs::path& path) {
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) core::throw_errno("create", path, errno);
  return fd;
}

void close_written(core::Fd& fd, const fs::path& path) {
  if (::close(fd.release()) != 0) core::throw_errno("write", path, errno);
}

FileSource::FileSource(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path_(path) {
  if (!fd_) {
    if (errno == ENOENT) throw core::NotFound("file not found: " + path.string());
    core::throw_errno("read", path, errno);
  }
}

size_t FileSource::read_at(std::uint64_t offset, char* out, size_t size) {
  for (;;) {
    ssize_t n = ::pread(fd_.get(), out, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) core::throw_errno("read", path_, errno);
  }
}

bool SourceReader::refill() {
  size_t n = source_.read_at(offset_, buf_, sizeof buf_);
  offset_ += n;
  pos_ = 0;
  len_ = n;
  return n > 0;
}

WorkFolder::WorkFolder(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp creates the folder 0700: the plain tar waiting there stays private.
  if (::mkdtemp(name.data()) == nullptr) {
    core::throw_errno("create a temporary folder in", base, errno);
  }
  path_ = fs::path(name.data());
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FileCleanup::~FileCleanup() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Utf8Locale::Utf8Locale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (loc) {
      locale_ = loc;
      previous_ = ::uselocale(loc);
      return;
    }
  }
}

Utf8Locale::~Utf8Locale() {
  if (!locale_) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(locale_));
}

}  // namespace vesk::concierge::detail
