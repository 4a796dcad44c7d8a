#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/http.hpp"
#include "core/text.hpp"


#include <algorithm>

namespace vesk::share {

namespace {

// The services' own defaults; both can be pointed elsewhere (a test server, another zone).
constexpr const char* DEFAULT_CF_API_BASE = "https://api.cloudflare.com";
constexpr const char* DEFAULT_PAGES_DOMAIN = "pages.dev";

// The first non-empty source, stripped.
std::string first_set(const std::optional<std::string>& given, std::initializer_list<const char*> variables) {
  if (given && !given->empty()) return detail::strip(*given);
  for (const char* name : variables) {
    if (auto value = core::get_env_nonempty(name)) return detail::strip(*value);
  }
  return {};
}

}  // namespace

std::string pages_domain() {
  std::string domain;
  if (auto value = core::get_env_nonempty("VESK_PAGES_DOMAIN")) domain = detail::lower(detail::strip(*value));
  while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  return domain.empty() ? DEFAULT_PAGES_DOMAIN : domain;
}

std::string pages_host(const std::string& name) { return name + "." + pages_domain(); }

std::string pages_url(const std::string& name) { return "https://" + pages_host(name); }

namespace detail {

Credentials resolve_credentials(const std::optional<std::string>& account_id,
                                const std::optional<std::string>& api_token) {
  Credentials c;
  c.api_token = first_set(api_token, {"CLOUDFLARE_API_TOKEN"});
  c.account_id = first_set(account_id, {"CLOUDFLARE_ACCOUNT_ID", "VESK_CF_ACCOUNT_ID"});
  return c;
}

std::string cf_api_base() {
  auto value = core::get_env_nonempty("VESK_CF_API_BASE");
  std::string base = value ? strip(*value) : std::string();
  if (base.empty()) return DEFAULT_CF_API_BASE;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The API token travels in every request: never in clear text beyond this machine.
  core::UrlParts parts = core::parse_url(base);
  bool ok = !parts.host.empty() &&
            (parts.scheme == "https" || (parts.scheme == "http" && core::is_loopback_host(parts.host)));
  if (!ok) {
    throw core::InvalidValue("VESK_CF_API_BASE must be an https URL (http only for a loopback host): " + base);
  }
  return base;
}

}  // namespace detail

}  // namespace vesk::share
