#include "intake/intake.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "intake/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace vesk::intake {

std::string blob_name(const std::string& sha256, const fs::path& source) {
  return sha256 + file_suffix(source.filename().string());
}

fs::path raw_blob_path(const fs::path& project_path, const std::string& sha256, const fs::path& source) {
  return project_path / RAW_DIR / blob_name(sha256, source);
}

std::string sha256_file(const fs::path& path) {
  SourceFile source(path);
  return hash_source(source);
}

bool store_blob(SourceFile& source, const fs::path& blob, const std::string& sha256) {
  const struct stat& from = source.info();
  std::error_code ec;
  // A blob of another size cannot hold these bytes (a copy cut short by an older writer): replace it.
  if (fs::is_regular_file(blob, ec) && fs::file_size(blob, ec) == static_cast<uintmax_t>(from.st_size) && !ec) {
    return false;
  }

  const unsigned mode = static_cast<unsigned>(from.st_mode & 0777);
  core::AtomicFile copy(blob, mode);
  core::Sha256 hash;
  std::vector<char> buffer(CHUNK_BYTES);
  source.rewind();
  while (size_t n = source.read(buffer.data(), buffer.size())) {
    std::string_view piece(buffer.data(), n);
    hash.update(piece);
    copy.write(piece);
  }
  if (hash.hex_digest() != sha256) {
    throw core::InvalidValue("file changed while it was being added: " + source.path().string());
  }
  copy.commit();

  // AtomicFile reads a mode of 0 as "the usual permissions"; a source with no permission bits keeps none.
  if (mode == 0) ::chmod(blob.c_str(), 0);
  // The bytes are already safe under their name; a file system that refuses the times costs nothing more.
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  ::utimensat(AT_FDCWD, blob.c_str(), times, 0);
  return true;
}

}  // namespace vesk::intake
