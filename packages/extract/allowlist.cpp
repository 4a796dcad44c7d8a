#include "extract/extract.hpp"

#include "core/text.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "extract/detail.hpp"


namespace vesk::extract {

namespace {

std::vector<std::string> read_allowlist() {
  fs::path path = core::data_path(RESEARCH_HOSTS_FILE);
  core::Json data = core::read_json_file(path);
  if (!data.is_object() || !data.contains("hosts") || !data["hosts"].is_array()) {
    throw core::InvalidValue("research host allowlist must be a JSON object with a \"hosts\" array: " + path.string());
  }
  std::vector<std::string> hosts;
  for (const auto& entry : data["hosts"]) {
    std::string host = detail::ascii_lower(core::trim_unicode(core::json_as_text(entry)));
    if (!host.empty()) hosts.push_back(std::move(host));
  }
  return hosts;
}

bool is_url_space(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

const std::vector<std::string>& research_https_hosts() {
  // Read once per process; a failed read is reported to this caller and tried again by the next.
  static std::optional<std::vector<std::string>> hosts;
  if (!hosts) hosts = read_allowlist();
  return *hosts;
}

bool research_https_host_allowed(std::string_view host) {
  std::string h = detail::ascii_lower(core::trim_unicode(host));
  if (h.empty() || h.find('@') != std::string::npos || h.find(':') != std::string::npos) return false;
  for (const auto& entry : research_https_hosts()) {
    if (h == entry) return true;
    std::string suffix = "." + entry;
    if (h.ends_with(suffix)) return true;
  }
  return false;
}

std::string validate_research_https_url(std::string_view url) {
  std::string trimmed(core::trim_unicode(url));
  if (detail::ascii_lower(std::string_view(trimmed).substr(0, 8)) != "https://") {
    throw core::InvalidValue("only https:// URLs allowed, got: " + std::string(url));
  }
  // Browsers end the authority at a backslash too and drop blanks and control characters, so
  // "https://evil.example\@allowed.host/" would open evil.example; refuse anything they would read otherwise.
  std::string_view rest = std::string_view(trimmed).substr(8);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  for (char ch : authority) {
    if (ch == '\\' || is_url_space(static_cast<unsigned char>(ch))) {
      throw core::InvalidValue("invalid https host: " + trimmed);
    }
  }
  std::string host = core::parse_url(trimmed).host;
  if (host.empty()) throw core::InvalidValue("invalid https host: " + trimmed);
  if (!research_https_host_allowed(host)) throw core::InvalidValue("research URL host not allowlisted: " + host);
  return trimmed;
}

}  // namespace vesk::extract
