#pragma once

#include "vault/vault.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::share {

namespace fs = std::filesystem;

// What a request path names inside a site folder.
struct SiteFile {
  enum class Status { ok, bad_request, forbidden, not_found };
  Status status = Status::not_found;
  fs::path path;  // the file to send, canonical, when ok
  fs::path name;  // the file as requested (a link's own name), which gives the content type
};

// Resolve a request target ("/tree/index.html?x") inside the site: percent-decoded, a folder meaning its
// index.html; a ".." segment, or a link that resolves outside the site, is forbidden.
SiteFile resolve_site_path(const fs::path& site_root, std::string_view target);

// Return the Content-Type for a file by its extension; application/octet-stream when unknown.
std::string content_type_for(const fs::path& path);

// Return share/dist of an existing project; NotFound, saying how to build it, when there is none.
fs::path site_dir(const vault::Project& project);

// Serve the site folder over HTTP on 127.0.0.1:port (0: a free port) one request at a time, until SIGINT or
// SIGTERM; on_listening hears the address ("http://127.0.0.1:8000/") once requests are taken.
void serve_site(const fs::path& site_root, long long port, const std::function<void(const std::string&)>& on_listening);

}  // namespace vesk::share
