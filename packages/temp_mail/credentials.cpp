#include "temp_mail/temp_mail.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk::temp_mail {

namespace {

// Drop trailing slashes, so that paths can be appended as "/api/...".
std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The JSON reader quotes the text it last read; in a credentials file that may be part of the token.
std::string parse_reason(const std::string& message) {
  auto cut = message.find("; last read:");
  return cut == std::string::npos ? message : message.substr(0, cut);
}

[[noreturn]] void bad_file(const fs::path& path, const std::string& reason) {
  throw TempMailError("bad credentials file " + path.string() + ": " + reason);
}

// Return the stored credentials object; empty when there is no file.
core::Json read_stored(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return core::Json::object();
  std::string text;
  try {
    text = core::read_file(path);
  } catch (const core::Error& e) {
    bad_file(path, e.what());
  }
  core::Json doc;
  try {
    doc = core::parse_json(text);
  } catch (const core::Error& e) {
    bad_file(path, parse_reason(e.what()));
  }
  if (!doc.is_object()) bad_file(path, "not a JSON object");
  for (const char* key : {"base", "jwt", "site_password"}) {
    if (doc.contains(key) && !doc[key].is_null() && !doc[key].is_string()) {
      bad_file(path, std::string(key) + " is not a string");
    }
  }
  return doc;
}

std::string stored_text(const core::Json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_string()) return "";
  return std::string(core::trim(doc[key].get_ref<const std::string&>()));
}

std::string env_text(const char* name) {
  auto value = core::get_env(name);
  return value ? std::string(core::trim(*value)) : std::string();
}

// Return the first non-empty candidate.
std::string first_of(std::initializer_list<std::string> candidates) {
  for (const auto& c : candidates) {
    if (!c.empty()) return c;
  }
  return "";
}

// Create a missing credentials folder owner-only; an existing one is left as it is.
void ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) fs::create_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    core::throw_errno("create", dir, errno);
  }
}

}  // namespace

fs::path default_credentials_path() { return core::home_dir() / ".vesk" / "temp-mail.json"; }

TempMailCredentials load_credentials(const std::optional<std::string>& base, const std::optional<std::string>& jwt,
                                     const std::optional<std::string>& site_password,
                                     const std::optional<fs::path>& path) {
  const fs::path file = path ? *path : default_credentials_path();
  const core::Json stored = read_stored(file);

  TempMailCredentials credentials;
  credentials.base = without_trailing_slashes(first_of(
      {base ? std::string(core::trim(*base)) : "", env_text(ENV_BASE), stored_text(stored, "base")}));
  credentials.jwt =
      first_of({jwt ? std::string(core::trim(*jwt)) : "", env_text(ENV_JWT), stored_text(stored, "jwt")});
  credentials.site_password =
      first_of({site_password.value_or(""), env_text(ENV_SITE_PASSWORD), stored_text(stored, "site_password")});
  if (credentials.base.empty() || credentials.jwt.empty()) {
    throw TempMailError(MISSING_CREDENTIALS);
  }
  return credentials;
}

fs::path save_credentials(const TempMailCredentials& credentials, const std::optional<fs::path>& path) {
  const fs::path file = path ? *path : default_credentials_path();
  ensure_private_dir(file.parent_path());
  core::Json doc = core::Json::object();
  doc["base"] = without_trailing_slashes(credentials.base);
  doc["jwt"] = credentials.jwt;
  doc["site_password"] = credentials.site_password;
  // The temporary file is created 0600 and renamed into place, so the token is never readable by others.
  core::write_json_file(file, doc, 0600);
  return file;
}

std::string redact(std::string text, const TempMailCredentials& credentials) {
  // Very short values would blot out ordinary words, and say nothing on their own.
  constexpr size_t MIN_SECRET = 4;
  std::vector<std::string> secrets;
  for (const auto* s : {&credentials.jwt, &credentials.site_password}) {
    if (s->size() >= MIN_SECRET) secrets.push_back(*s);
  }
  // Longer first, so a secret holding the other is removed whole.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::string mark = "[redacted]";
  for (const auto& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size())) {
      text.replace(at, secret.size(), mark);
    }
  }
  return text;
}

}  // namespace vesk::temp_mail
