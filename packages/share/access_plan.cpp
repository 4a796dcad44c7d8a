#include "share/detail.hpp"
#include "share/share.hpp"

#include <algorithm>

namespace vesk::share {

std::vector<std::string> normalize_emails(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& raw : entries) {
    std::string address = detail::lower(detail::strip(detail::decode_utf8_replace(raw)));
    if (address.empty() || address.find('@') == std::string::npos) {
      throw core::InvalidValue("invalid email: '" + detail::decode_utf8_replace(raw) + "'");
    }
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  if (out.empty()) throw core::InvalidValue("at least one email required for Access allowlist");
  return out;
}

AccessPlan build_access_plan(const std::string& pages_project, const std::vector<std::string>& emails,
                             const std::optional<std::string>& app_name, const std::string& session_duration) {
  AccessPlan plan;
  plan.pages_project = detail::strip(detail::decode_utf8_replace(pages_project));
  plan.emails = normalize_emails(emails);
  plan.domain = pages_host(plan.pages_project);

  std::string name = app_name ? detail::strip(detail::decode_utf8_replace(*app_name)) : std::string();
  if (name.empty()) name = detail::strip("vesk-" + plan.pages_project);

  core::Json include = core::Json::array();
  for (const auto& address : plan.emails) include.push_back({{"email", {{"email", address}}}});
  core::Json policy = core::Json::object();
  policy["name"] = name + "-family-emails";
  policy["decision"] = "allow";
  policy["include"] = include;
  core::Json destination = core::Json::object();
  destination["type"] = "public";
  destination["uri"] = plan.domain;

  core::Json body = core::Json::object();
  body["name"] = name;
  body["type"] = "self_hosted";
  body["domain"] = plan.domain;
  body["destinations"] = core::Json::array({destination});
  body["session_duration"] = session_duration;
  body["app_launcher_visible"] = true;
  body["auto_redirect_to_identity"] = false;
  body["policies"] = core::Json::array({policy});
  plan.app_body = body;

  plan.mcp_hint =
      "Cloudflare MCP: search Access apps POST/PUT schema, then execute cloudflare.request({ method: 'POST|PUT', "
      "path: `/accounts/${accountId}/access/apps\u2026`, body: <app_body> }). Domain=" +
      plan.domain + " url=" + pages_url(plan.pages_project);
  return plan;
}

core::Json access_plan_json(const AccessPlan& plan) {
  core::Json out = core::Json::object();
  out["domain"] = plan.domain;
  out["url"] = "https://" + plan.domain;
  out["emails"] = plan.emails;
  out["app_body"] = plan.app_body;
  out["mcp_hint"] = plan.mcp_hint;
  return out;
}

}  // namespace vesk::share
