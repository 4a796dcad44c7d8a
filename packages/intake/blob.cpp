#include "intake/intake.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/progress.hpp"
#include "intake/source.hpp"
#include "vault/vault.hpp"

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

StoredBlob store_blob(SourceFile& source, const fs::path& raw_dir, const fs::path& source_name,
                      core::Progress* progress) {
  const struct stat& from = source.info();
  // The owner's bits only: a blob is the client's file, whatever the source let others do with it.
  const unsigned mode = static_cast<unsigned>(from.st_mode & 0700);
  const std::string suffix = file_suffix(source_name.filename().string());
  core::AtomicFile copy(raw_dir / ("incoming" + suffix), mode);
  core::Sha256 hash;
  std::vector<char> buffer(CHUNK_BYTES);
  std::uintmax_t size = 0;
  source.rewind();
  while (size_t n = source.read(buffer.data(), buffer.size())) {
    std::string_view piece(buffer.data(), n);
    hash.update(piece);
    copy.write(piece);
    size += n;
    if (progress) progress->add(n);
  }
  StoredBlob stored;
  stored.sha256 = hash.hex_digest();
  stored.path = raw_dir / (stored.sha256 + suffix);
  std::error_code ec;
  if (fs::is_regular_file(stored.path, ec) && fs::file_size(stored.path, ec) == size && !ec) return stored;

  // Staged when a change of the project is open: the blob lands with the manifest that names it.
  const fs::path written = vault::write_target(stored.path);
  copy.retarget(written);
  copy.commit();
  stored.copied = true;
  // AtomicFile reads a mode of 0 as "the usual permissions"; a source with no permission bits keeps none.
  if (mode == 0) ::chmod(written.c_str(), 0);
  // The bytes are already safe under their name; a file system that refuses the times costs nothing more.
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  ::utimensat(AT_FDCWD, written.c_str(), times, 0);
  return stored;
}

}  // namespace vesk::intake
