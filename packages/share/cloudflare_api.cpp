#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/http.hpp"

namespace vesk::share::detail {

namespace {

constexpr double API_TIMEOUT_SECONDS = 60;
// The largest answer read from the API: lists of Access applications are a few hundred kilobytes at most.
constexpr size_t MAX_ANSWER_BYTES = 16u << 20;

std::string compact(const core::Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string path_segment(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    // Dots alone would walk up the path; they are encoded too.
    if (unreserved && !(c == '.' && (text == "." || text == ".."))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    }
  }
  return out;
}

core::Json cf_request(const std::string& method, const std::string& path, const std::string& api_token,
                      const std::optional<core::Json>& body) {
  core::HttpRequest request;
  request.method = method;
  request.url = cf_api_base() + "/client/v4" + path;
  request.headers = {{"Authorization", "Bearer " + api_token},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"}};
  if (body) request.body = compact(*body);
  request.timeout_seconds = API_TIMEOUT_SECONDS;
  request.max_bytes = MAX_ANSWER_BYTES;
  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& e) {
    throw core::SystemError("Cloudflare API " + method + " " + path + " failed: " + e.what());
  }
  if (response.status < 200 || response.status > 299) {
    throw CloudflareApiError("Cloudflare API " + method + " " + path + " \u2192 HTTP " +
                             std::to_string(response.status) + ": " + decode_utf8_replace(response.body));
  }
  core::Json answer;
  try {
    answer = core::parse_json(response.body);
  } catch (const core::InvalidValue& e) {
    throw CloudflareApiError("Cloudflare API " + method + " " + path + " \u2192 answer is not JSON: " + e.what());
  }
  if (!answer.is_object() || !answer.contains("success") || !core::is_truthy(answer["success"])) {
    core::Json errors = answer.is_object() && answer.contains("errors") ? answer["errors"] : core::Json(nullptr);
    throw CloudflareApiError("Cloudflare API error: " + compact(errors));
  }
  return answer;
}

std::optional<core::Json> match_site_app(const core::Json& apps, const std::string& domain) {
  const std::string host = lower(domain);
  auto clean = [](const core::Json& v) { return v.is_string() ? lower(strip(v.get<std::string>())) : std::string(); };
  std::vector<core::Json> matches;
  if (apps.is_array()) {
    for (const auto& app : apps) {
      if (!app.is_object()) continue;
      bool hit = app.contains("domain") && clean(app["domain"]) == host;
      if (!hit && app.contains("destinations") && app["destinations"].is_array()) {
        for (const auto& dest : app["destinations"]) {
          if (!dest.is_object() || !dest.contains("uri")) continue;
          std::string uri = clean(dest["uri"]);
          if (uri == host || (uri.size() > host.size() && uri.compare(uri.size() - host.size() - 1, std::string::npos,
                                                                      "/" + host) == 0)) {
            hit = true;
            break;
          }
        }
      }
      if (hit) matches.push_back(app);
    }
  }
  if (matches.size() > 1) {
    throw CloudflareApiError("multiple Access apps match " + domain + " \u2014 clean up in Cloudflare Zero Trust");
  }
  if (matches.empty()) return std::nullopt;
  return matches.front();
}

std::vector<std::string> app_emails(const core::Json& app) {
  std::vector<std::string> out;
  if (!app.is_object() || !app.contains("policies") || !app["policies"].is_array()) return out;
  for (const auto& policy : app["policies"]) {
    if (!policy.is_object() || !policy.contains("include") || !policy["include"].is_array()) continue;
    for (const auto& rule : policy["include"]) {
      if (!rule.is_object() || !rule.contains("email")) continue;
      const auto& member = rule["email"];
      core::Json value = member.is_object() && member.contains("email") ? member["email"] : member;
      if (!value.is_string()) continue;
      std::string address = lower(strip(value.get<std::string>()));
      if (address.empty() || address.find('@') == std::string::npos) continue;
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
  }
  return out;
}

}  // namespace vesk::share::detail
