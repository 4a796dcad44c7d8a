#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/fs.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <ctime>

namespace vesk::share {

namespace {

std::string utc_stamp_z() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

}  // namespace

std::vector<std::string> load_emails_file(const fs::path& path) {
  std::vector<std::string> entries;
  for (const auto& raw : detail::split_text_lines(detail::decode_utf8_replace(core::read_file(path)))) {
    std::string line = detail::strip(raw);
    if (line.empty() || line.front() == '#') continue;
    // A Markdown table row or "address | remark": the address is what stands before the bar.
    if (size_t bar = line.find('|'); bar != std::string::npos) line = detail::strip(line.substr(0, bar));
    // A bold address, **like@this**.
    if (line.size() >= 2 && line.rfind("**", 0) == 0 && line.compare(line.size() - 2, 2, "**") == 0) {
      size_t b = line.find_first_not_of('*');
      line = b == std::string::npos ? std::string() : detail::strip(line.substr(b, line.find_last_not_of('*') - b + 1));
    }
    entries.push_back(line);
  }
  return entries;
}

fs::path access_emails_path(const vault::Project& project) { return project.ensure() / "share" / "ACCESS-EMAILS.md";
}

fs::path save_access_emails(const vault::Project& project, const std::vector<std::string>& emails,
                            const std::optional<std::string>& pages_project) {
  fs::path path = access_emails_path(project);
  std::vector<std::string> addresses = normalize_emails(emails);
  std::string text = "# Vesk Access invite list\n# updated: " + utc_stamp_z() + "\n";
  if (pages_project) text += "# pages_project: " + detail::strip(*pages_project) + "\n";
  text += "# Remove an email here, then re-apply login (PUT) to revoke.\n\n";
  for (const auto& address : addresses) text += address + "\n";
  fs::create_directories(path.parent_path());
  core::write_file_atomic(path, text);
  return path;
}

std::vector<std::string> load_project_access_emails(const vault::Project& project) {
  fs::path path = access_emails_path(project);
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::vector<std::string> entries = load_emails_file(path);
  try {
    return normalize_emails(entries);
  } catch (const core::InvalidValue&) {
    // A hand-edited list with a stray line still tells who is invited: keep what reads as an address.
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
      std::string address = detail::lower(detail::strip(entry));
      if (address.empty() || address.find('@') == std::string::npos) continue;
      if (std::find(kept.begin(), kept.end(), address) == kept.end()) kept.push_back(address);
    }
    return kept;
  }
}

}  // namespace vesk::share
