#include "intake/source.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "intake/intake.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk::intake {

namespace {

[[noreturn]] void cannot_read(const std::filesystem::path& path, int err) { core::throw_errno("read", path, err); }

}  // namespace

SourceFile::SourceFile(std::filesystem::path path) : path_(std::move(path)) {
  // Never open a device or other special file: opening one can have effects of its own.
  struct stat named {};
  if (::stat(path_.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    throw core::NotFound("not a regular file: " + path_.string());
  }
  // O_NONBLOCK keeps a FIFO put under the name from stalling the open; it changes nothing for regular files.
  fd_ = core::Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO) {
      throw core::NotFound("not a regular file: " + path_.string());
    }
    cannot_read(path_, errno);
  }
  if (::fstat(fd_.get(), &info_) != 0) cannot_read(path_, errno);
  if (!S_ISREG(info_.st_mode)) throw core::NotFound("not a regular file: " + path_.string());
}

size_t SourceFile::read(char* out, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), out, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) cannot_read(path_, errno);
  }
}

void SourceFile::rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) cannot_read(path_, errno);
}

std::string hash_source(SourceFile& source) {
  source.rewind();
  core::Sha256 hash;
  std::vector<char> buffer(CHUNK_BYTES);
  while (size_t n = source.read(buffer.data(), buffer.size())) hash.update({buffer.data(), n});
  return hash.hex_digest();
}

}  // namespace vesk::intake
