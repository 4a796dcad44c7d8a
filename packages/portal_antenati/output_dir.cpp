#include "portal_antenati/portal_antenati.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "portal/portal.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <cctype>

namespace vesk::portal_antenati {

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw core::RemoteOutputError(reason); }

// A URI scheme: a letter, then letters, digits, "+", "-" or ".".
bool is_uri_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool is_remote_scheme(std::string_view scheme) {
  return std::find(REMOTE_SCHEMES.begin(), REMOTE_SCHEMES.end(), scheme) != REMOTE_SCHEMES.end();
}

// Refuse texts that name a remote place rather than a folder: URLs, protocol-relative paths, CDN or bucket hosts.
void screen_text(const std::string& text) {
  if (text.empty()) refuse("output_dir must be non-empty");
  // The path is handed to the operating system, which would stop reading at a NUL.
  if (text.find('\0') != std::string::npos) refuse("output_dir must not contain NUL");
  if (text.find("://") != std::string::npos) {
    std::string scheme = portal::lower(text.substr(0, text.find(':')));
    if (is_uri_scheme(scheme)) {
      if (is_remote_scheme(scheme)) refuse("remote scheme not allowed: " + scheme + "://");
      refuse("unsupported URI scheme: " + scheme + "://");
    }
  }
  const std::string low = portal::lower(text);
  for (const auto& scheme : REMOTE_SCHEMES) {
    if (low.starts_with(scheme + "://")) refuse("remote scheme not allowed: " + scheme + "://");
  }
  if (low.starts_with("//")) refuse("protocol-relative URLs are not allowed");
  // A first component with a dot (not a leading "." or "..") reads as a host name.
  const std::string host = low.substr(0, low.find('/'));
  if (host.find('.') != std::string::npos && host.front() != '.') {
    for (const auto& marker : CDN_HOST_MARKERS) {
      if (host.find(marker) != std::string::npos) refuse("CDN-like host not allowed: " + host);
    }
    if (host.ends_with(sites::AWS_SUFFIX) || host.starts_with("s3.")) {
      refuse("remote storage host not allowed: " + host);
    }
  }
}

}  // namespace

fs::path validate_local_output_dir(const vault::Project& project, const std::string& output_dir) {
  static_assert(!ALLOW_CDN_UPLOAD, "images stay on local disk");
  const std::string text(core::trim(output_dir));
  screen_text(text);
  const fs::path& folder_of_project = project.ensure();
  fs::path folder(text);
  fs::path joined = folder.is_absolute() ? folder : folder_of_project / folder;
  // Normalise before following links, so no ".." can climb back over a link that was resolved.
  fs::path resolved = core::resolve_path(joined.lexically_normal());
  if (!core::is_within(resolved, folder_of_project)) {
    refuse("output_dir must resolve under project vault (" + folder_of_project.string() + "), got " +
           resolved.string());
  }
  return resolved;
}

fs::path image_destination(const vault::Project& project, const fs::path& resolved_dir) {
  const fs::path inbox = core::resolve_path(project.ensure() / truth::EVIDENCE_DIR);
  if (core::is_within(core::resolve_path(resolved_dir), inbox)) {
    return validate_local_output_dir(project, DEFAULT_OUTPUT_DIR);
  }
  return resolved_dir;
}

std::string screen_task_id(const std::string& task_id) {
  // The id names a file under playbook/tasks/, so it must be exactly one path segment.
  if (!truth::is_single_segment(task_id)) {
    // A NUL would cut the message short, so it is shown escaped.
    std::string shown;
    for (char c : task_id) shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
    throw core::InvalidValue("invalid task_id: '" + shown + "'");
  }
  return task_id;
}

namespace {

// Read one task file as an antenati task; `shown` names it in every message.
playbook::Task read_task(const fs::path& path, const std::string& shown) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw core::NotFound("task not found: " + shown);
  core::Json data = core::read_json_file(path);
  if (!data.is_object()) throw core::InvalidValue("malformed task " + shown + ": not a JSON object");
  if (!data.contains("portal") || data["portal"].is_null()) {
    throw core::InvalidValue("malformed task " + shown + ": missing portal");
  }
  playbook::Task task = portal::task_from_json(data, DEFAULT_OUTPUT_DIR);
  if (task.portal != "antenati") {
    throw core::InvalidValue("task " + shown + " is portal='" + task.portal + "', expected antenati");
  }
  return task;
}

}  // namespace

playbook::Task load_task(const vault::Project& project, const std::string& task_id) {
  screen_task_id(task_id);
  return read_task(project.ensure() / playbook::TASKS_DIR / (task_id + ".json"), task_id);
}

playbook::Task load_task_file(const fs::path& path) { return read_task(path, path.string()); }

void set_task_argument(AntenatiOptions& options, const std::string& value) {
  std::error_code ec;
  if (fs::is_regular_file(value, ec)) {
    options.task_file = fs::path(value);
    options.task_id.reset();
  } else {
    // Not a file: an id of the project's plan, refused as one when it has path separators.
    options.task_id = value;
  }
}

}  // namespace vesk::portal_antenati
