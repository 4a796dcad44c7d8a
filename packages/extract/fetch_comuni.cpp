#include "extract/extract.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/http.hpp"
#include "core/progress.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "extract/detail.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>

namespace vesk::extract {

namespace {

// The tarball is under a megabyte; anything far larger is not the package.
constexpr size_t MAX_TARBALL_BYTES = 64u << 20;
constexpr size_t MAX_MEMBER_BYTES = 64u << 20;
constexpr double NPM_CONFIG_TIMEOUT_SECONDS = 30;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

}  // namespace

std::string npm_registry_base() {
  if (auto base = core::get_env_nonempty("VESK_NPM_REGISTRY")) return std::string(core::trim(*base));
  const std::string hint = "set VESK_NPM_REGISTRY to the registry's base URL";
  core::ProcessRequest request;
  request.argv = {"npm", "config", "get", "registry"};
  request.timeout_seconds = NPM_CONFIG_TIMEOUT_SECONDS;
  core::ProcessResult result;
  try {
    result = core::run_process(request);
  } catch (const core::NotFound&) {
    throw core::NotFound("npm not found to ask for the package registry; " + hint);
  }
  std::string base(core::trim(result.out));
  if (!result.ok() || base.empty() || base == "undefined" || base == "null") {
    throw core::NotFound("npm names no package registry; " + hint);
  }
  return base;
}

std::string pinned_tarball_url() {
  std::string base = npm_registry_base();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + CODICE_FISCALE_JS_TARBALL;
}

std::string sha512_integrity(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr) != 1) {
    throw core::CryptoError("SHA-512 failed");
  }
  return "sha512-" + core::base64_encode(digest, size);
}

std::string lista_comuni_from_tarball(std::string_view tarball, const std::string& url) {
  ArchivePtr reader(archive_read_new(), archive_read_free);
  if (!reader) throw core::SystemError("cannot start reading tarball " + detail::quoted(url));
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  auto fail = [&](const char* what) {
    const char* reason = archive_error_string(a);
    return core::InvalidValue(std::string(what) + " tarball " + detail::quoted(url) + ": " +
                              (reason ? reason : "unreadable archive"));
  };
  if (archive_read_open_memory(a, tarball.data(), tarball.size()) != ARCHIVE_OK) throw fail("cannot open");

  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    for (char& c : name)
      if (c == '\\') c = '/';
    if (!name.ends_with("lista-comuni.js") || archive_entry_filetype(entry) != AE_IFREG) continue;

    std::string content;
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n < 0) throw fail("cannot read");
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
      if (content.size() > MAX_MEMBER_BYTES) throw core::InvalidValue("lista-comuni.js too large in tarball " + detail::quoted(url));
    }
    if (content.empty()) break;
    if (!core::is_valid_utf8(content)) {
      throw core::InvalidValue("lista-comuni.js in tarball " + detail::quoted(url) + " is not valid UTF-8");
    }
    return content;
  }
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN && rc != ARCHIVE_EOF) throw fail("cannot read");
  throw core::NotFound("lista-comuni.js not found in tarball " + detail::quoted(url));
}

fs::path fetch_pinned_comuni(const std::optional<fs::path>& destination, const std::optional<std::string>& tarball_url,
                             double timeout_seconds) {
  const std::string url = tarball_url ? *tarball_url : pinned_tarball_url();
  const fs::path cache_file = destination ? *destination : cached_json_path();

  core::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string("vesk-extract/") + CODICE_FISCALE_JS_VERSION}};
  request.timeout_seconds = timeout_seconds;
  request.max_bytes = MAX_TARBALL_BYTES;
  // Registries may hand tarballs to a mirror; the integrity check below vouches for whatever answers.
  request.allow_redirect = [](const std::string& target) { return core::parse_url(target).scheme == "https"; };
  core::Progress progress("download", 0);
  size_t shown = 0;
  request.on_progress = [&](size_t received, size_t expected) {
    progress.set_total(expected);
    progress.add(received - shown);
    shown = received;
  };
  core::HttpResponse response = core::http_request(request);
  progress.finish();
  if (response.status != 200) {
    throw core::LiveFetchError("tarball fetch failed: HTTP " + std::to_string(response.status) + " for " +
                               detail::quoted(url));
  }

  // Whatever the registry, the bytes must be the ones published for the pinned version.
  std::string integrity = sha512_integrity(response.body);
  if (integrity != CODICE_FISCALE_JS_INTEGRITY) {
    throw core::CryptoError("integrity mismatch for " + detail::quoted(url) + ": expected " +
                            CODICE_FISCALE_JS_INTEGRITY + ", got " + integrity + "; nothing written");
  }
  ComuneList rows = parse_lista_comuni_js(lista_comuni_from_tarball(response.body, url));

  // Only now touch the disk, so a failed download leaves no trace and an existing cache intact.
  fs::create_directories(cache_file.parent_path().empty() ? fs::path(".") : cache_file.parent_path());
  write_comuni_cache(rows, cache_file, url);
  return cache_file;
}

}  // namespace vesk::extract
