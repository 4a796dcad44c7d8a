#include "portal_antenati/portal_antenati.hpp"

#include "core/crypto.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "portal/portal.hpp"

#include <fstream>
#include <vector>

namespace vesk::portal_antenati {

namespace {

// Open a file for reading in binary; a failure is a SystemError naming it.
std::ifstream open_input(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::SystemError("cannot read " + path.string());
  return in;
}

// Read a file in pieces, handing each to a sink.
template <typename Sink>
void read_pieces(const fs::path& path, Sink&& sink) {
  std::ifstream in = open_input(path);
  std::vector<char> buffer(FIXTURE_HASH_READ_SIZE);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got > 0) sink(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  if (in.bad()) throw core::SystemError("cannot read " + path.string());
}

// The blob record of a file name in a folder, with its path relative to the project folder.
BlobRecord make_record(const std::string& digest, const std::string& filename, const fs::path& dest_dir,
                       const fs::path& project_dir) {
  const fs::path dest = core::resolve_path(dest_dir);
  const fs::path project = core::resolve_path(project_dir);
  if (!core::is_within(dest, project)) {
    throw core::RemoteOutputError("output_dir must resolve under project vault (" + project.string() + "), got " +
                                  dest.string());
  }
  fs::path relative = (dest / filename).lexically_relative(project);
  return {digest, filename, relative.generic_string()};
}

std::string normalised_suffix(const std::string& suffix) {
  // The suffix ends up in a file name, so it may not carry a path.
  if (suffix.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    throw core::InvalidValue("invalid blob suffix: '" + suffix + "'");
  }
  if (suffix.empty() || suffix.front() == '.') return suffix;
  return "." + suffix;
}

}  // namespace

core::Json BlobRecord::to_json() const {
  core::Json j = core::Json::object();
  j["sha256"] = sha256;
  j["filename"] = filename;
  j["local_path"] = local_path;
  return j;
}

core::Json load_synthetic_manifest(const std::optional<fs::path>& path) {
  fs::path file;
  if (path) {
    file = *path;
  } else if (auto found = core::find_data_path(MANIFEST_FIXTURE)) {
    file = *found;
  } else {
    throw core::NotFound(std::string("synthetic IIIF manifest not found: ") + MANIFEST_FIXTURE);
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw core::NotFound("synthetic IIIF manifest not found: " + file.string());
  core::Json manifest = core::read_json_file(file);
  if (!manifest.is_object()) throw core::InvalidValue("IIIF manifest must be a JSON object");
  return manifest;
}

std::string manifest_id_of(const core::Json& manifest) {
  for (const char* key : {"@id", "id"}) {
    if (manifest.is_object() && manifest.contains(key) && core::is_truthy(manifest[key])) {
      return core::json_as_text(manifest[key]);
    }
  }
  return SYNTHETIC_MANIFEST_ID;
}

std::string first_image_ref(const core::Json& manifest) {
  if (!manifest.is_object()) throw core::InvalidValue("IIIF manifest must be a JSON object");
  // The first element of a non-empty array member, or nothing.
  auto first = [](const core::Json& object, const char* key) -> const core::Json* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->empty()) return nullptr;
    return &it->front();
  };
  const core::Json* sequence = first(manifest, "sequences");
  if (!sequence) throw core::InvalidValue("IIIF manifest missing sequences");
  const core::Json* canvas = first(*sequence, "canvases");
  if (!canvas) throw core::InvalidValue("IIIF manifest missing canvases");
  const core::Json* image = first(*canvas, "images");
  if (!image) throw core::InvalidValue("IIIF manifest missing canvas images");
  if (image->is_object()) {
    auto resource = image->find("resource");
    if (resource != image->end() && resource->is_object()) {
      for (const char* key : {"@id", "id"}) {
        if (resource->contains(key) && core::is_truthy((*resource)[key])) return core::json_as_text((*resource)[key]);
      }
    }
  }
  throw core::InvalidValue("IIIF manifest missing image @id");
}

BlobRecord write_local_blob(const fs::path& source, const fs::path& dest_dir, const fs::path& project_dir) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw core::NotFound("blob source not found: " + source.string());
  core::Sha256 hash;
  read_pieces(source, [&](std::string_view piece) { hash.update(piece); });
  const std::string digest = hash.hex_digest();
  const std::string filename = digest + normalised_suffix(source.extension().string());
  BlobRecord record = make_record(digest, filename, dest_dir, project_dir);

  fs::create_directories(dest_dir);
  const fs::path target = dest_dir / filename;
  if (fs::exists(target, ec)) return record;  // same name, same bytes: nothing to rewrite
  const auto perms = static_cast<unsigned>(fs::status(source).permissions() & fs::perms::mask);
  core::AtomicFile file(target, perms);
  read_pieces(source, [&](std::string_view piece) { file.write(piece); });
  if (file.commit_exclusive()) fs::last_write_time(target, fs::last_write_time(source), ec);
  return record;
}

BlobRecord write_bytes_blob(std::string_view bytes, const fs::path& dest_dir, const fs::path& project_dir,
                            const std::string& suffix) {
  const std::string digest = core::sha256_hex(bytes);
  const std::string filename = digest + normalised_suffix(suffix);
  BlobRecord record = make_record(digest, filename, dest_dir, project_dir);
  fs::create_directories(dest_dir);
  const fs::path target = dest_dir / filename;
  std::error_code ec;
  if (fs::exists(target, ec)) return record;
  core::AtomicFile file(target);
  file.write(bytes);
  file.commit_exclusive();
  return record;
}

std::string suffix_for_url(const std::string& url) {
  std::string path = core::parse_url(url).path;
  if (path.empty() && url.find("://") == std::string::npos) path = url;
  path = path.substr(0, path.find_first_of("?#"));
  path = portal::lower(path);
  for (const char* suffix : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".jp2", ".webp"}) {
    if (path.ends_with(suffix)) return std::string(suffix) == ".jpeg" ? ".jpg" : suffix;
  }
  return ".bin";
}

}  // namespace vesk::portal_antenati
