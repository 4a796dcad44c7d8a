#include "portal_antenati/portal_antenati.hpp"

#include "core/errors.hpp"
#include "core/http.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vesk::portal_antenati {

namespace {

const char* const HTTPS_REQUIRED =
    "live fetch requires https:// (http://localhost and http://127.0.0.1 are allowed for tests)";

bool is_loopback(const std::string& host) { return host == sites::LOOPBACK_NAME || host == sites::LOOPBACK_ADDRESS; }

// URL parsers disagree on credentials, backslashes and blanks, so a URL carrying any of them could be
// judged by one host and fetched from another: such URLs are never taken as naming an allowed host.
bool unambiguous(const std::string& url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F || c == '\\';
      })) {
    return false;
  }
  size_t start = url.find("://");
  if (start == std::string::npos) return false;
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = std::string_view(url).substr(start, end == std::string::npos ? end : end - start);
  return authority.find('@') == std::string_view::npos;
}

// The reason a URL may not be fetched, or nothing; the same rule holds for every redirect target.
std::optional<std::string> fetch_refusal(const std::string& url) {
  core::UrlParts parts = core::parse_url(url);
  if (parts.scheme == "https") {
    if (!host_allowed(url)) return "host not allowlisted for live fetch: " + parts.host;
    return std::nullopt;
  }
  if (parts.scheme == "http" && is_loopback(parts.host) && unambiguous(url)) return std::nullopt;
  return std::string(HTTPS_REQUIRED);
}

}  // namespace

bool host_allowed(const std::string& url) {
  if (!unambiguous(url)) return false;
  const std::string host = core::parse_url(url).host;
  if (host.empty()) return false;
  return std::any_of(ALLOWED_LIVE_HOST_SUFFIXES.begin(), ALLOWED_LIVE_HOST_SUFFIXES.end(),
                     [&](const std::string& allowed) { return host == allowed || host.ends_with("." + allowed); });
}

std::string fetch_https_bytes(const std::string& url, size_t max_bytes, double timeout, const std::string& user_agent) {
  if (auto reason = fetch_refusal(url)) throw core::LiveFetchError(*reason);
  std::string redirect_reason;
  core::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", user_agent}, {"Accept", "*/*"}};
  request.timeout_seconds = timeout;
  request.max_bytes = max_bytes;
  request.allow_redirect = [&](const std::string& next) {
    auto reason = fetch_refusal(next);
    if (reason) redirect_reason = *reason;
    return !reason;
  };
  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& e) {
    switch (e.kind()) {
      case core::HttpFailure::Kind::too_large:
        throw core::LiveFetchError("response exceeds max_bytes=" + std::to_string(max_bytes));
      case core::HttpFailure::Kind::redirect_refused:
        throw core::LiveFetchError("URL error for " + url + ": " + e.what() + " (" + redirect_reason + ")");
      case core::HttpFailure::Kind::unreachable:
      case core::HttpFailure::Kind::unavailable:
        throw core::LiveFetchError("URL error for " + url + ": " + e.what());
      case core::HttpFailure::Kind::io:
        break;
    }
    throw core::LiveFetchError("I/O error fetching " + url + ": " + e.what());
  }
  if (response.status < 200 || response.status >= 300) {
    throw core::LiveFetchError("HTTP " + std::to_string(response.status) + " for " + url);
  }
  return std::move(response.body);
}

bool live_stub_enabled() {
  auto value = core::get_env(ENV_LIVE_STUB);
  if (!value) return false;
  std::string_view v = core::trim(*value);
  return v == "1" || v == "true" || v == "yes";
}

}  // namespace vesk::portal_antenati
