#include "share/detail.hpp"
#include "share/share.hpp"

#include "audit/record.hpp"
#include "vault/vault.hpp"

namespace vesk::share {

namespace {

std::string apps_path(const std::string& account_id) {
  return "/accounts/" + detail::path_segment(account_id) + "/access/apps";
}

// The site's Access application, listed in one request.
std::optional<core::Json> find_site_app(const detail::Credentials& creds, const std::string& domain) {
  std::string path = apps_path(creds.account_id);
  core::Json answer = detail::cf_request("GET", path, creds.api_token);
  if (!answer.contains("result") || !answer["result"].is_array()) {
    // Reading a missing list as "no application" would create a second gate beside the first.
    throw CloudflareApiError("Cloudflare API GET " + path + " \u2192 result is not a list of applications");
  }
  return detail::match_site_app(answer["result"], domain);
}

bool has_id(const std::optional<core::Json>& app) {
  return app && app->contains("id") && core::is_truthy((*app)["id"]);
}

core::Json status_object(bool gated, const std::string& domain, const std::vector<std::string>& emails,
                         const core::Json& app_id, const core::Json& reason) {
  core::Json out = core::Json::object();
  out["gated"] = gated;
  out["domain"] = domain;
  out["emails"] = emails;
  out["app_id"] = app_id;
  out["reason"] = reason;
  return out;
}

}  // namespace

core::Json access_status(const std::string& pages_project, const std::optional<std::string>& account_id,
                         const std::optional<std::string>& api_token, const std::optional<vault::Project>& project) {
  std::optional<std::vector<std::string>> local;
  if (project) local = load_project_access_emails(*project);
  const std::string domain = pages_host(pages_project);
  detail::Credentials creds = detail::resolve_credentials(account_id, api_token);

  core::Json out;
  if (creds.api_token.empty() || creds.account_id.empty()) {
    out = status_object(false, domain, {}, nullptr, "missing_credentials");
  } else if (auto app = find_site_app(creds, domain); !app) {
    out = status_object(false, domain, {}, nullptr, "no_app");
  } else {
    auto emails = detail::app_emails(*app);
    core::Json id = app->contains("id") ? (*app)["id"] : core::Json(nullptr);
    bool gated = !emails.empty();
    out = status_object(gated, domain, emails, id, gated ? core::Json(nullptr) : core::Json("no_emails"));
  }
  if (local) out["local_emails"] = *local;
  return out;
}

core::Json require_family_access(const std::string& pages_project, const std::optional<std::string>& account_id,
                                 const std::optional<std::string>& api_token) {
  core::Json status = access_status(pages_project, account_id, api_token);
  if (!status["gated"].get<bool>()) {
    throw core::InvalidValue(
        "Family publish blocked: Cloudflare Access is not on for " + pages_host(pages_project) +
        " with at least one invite email. Turn on login first (Share \u2192 Who can open it \u2192 Turn on login), or "
        "pass --allow-ungated (this link is public until login is on).");
  }
  return status;
}

core::Json apply_access_plan(const AccessPlan& plan, const std::optional<std::string>& account_id,
                             const std::optional<std::string>& api_token, bool dry_run,
                             const std::optional<vault::Project>& project) {
  detail::Credentials creds = detail::resolve_credentials(account_id, api_token);
  const bool token_set = !creds.api_token.empty();
  const bool account_set = !creds.account_id.empty();

  if (dry_run) {
    std::string action = "create";
    std::optional<std::string> id;
    if (token_set && account_set) {
      try {
        auto app = find_site_app(creds, plan.domain);
        if (has_id(app)) {
          action = "update";
          id = core::json_as_text((*app)["id"]);
        }
      } catch (const core::Error&) {
        // A dry run only shows what would be sent; without a readable answer that is a create.
      }
    }
    std::string path = account_set ? apps_path(creds.account_id) : "/accounts/<ACCOUNT_ID>/access/apps";
    if (id) path += "/" + detail::path_segment(*id);
    core::Json out = core::Json::object();
    out["dry_run"] = true;
    out["account_id_set"] = account_set;
    out["token_set"] = token_set;
    out["action"] = action;
    out["path"] = path;
    out["body"] = plan.app_body;
    out["emails"] = plan.emails;
    out["mcp_hint"] = plan.mcp_hint;
    return out;
  }

  if (!token_set) throw core::InvalidValue("CLOUDFLARE_API_TOKEN required to apply Access (or use --dry-run)");
  if (!account_set) throw core::InvalidValue("CLOUDFLARE_ACCOUNT_ID (or VESK_CF_ACCOUNT_ID) required to apply Access");
  // A missing project fails here, before Cloudflare is changed, not after.
  if (project) project->ensure();

  auto app = find_site_app(creds, plan.domain);
  std::string action;
  core::Json app_id = nullptr;
  core::Json answer;
  if (has_id(app)) {
    app_id = (*app)["id"];
    // A PUT replaces the policy whole: an address dropped from the plan loses access.
    answer = detail::cf_request("PUT", apps_path(creds.account_id) + "/" + detail::path_segment(core::json_as_text(app_id)),
                                creds.api_token, plan.app_body);
    action = "updated";
  } else {
    answer = detail::cf_request("POST", apps_path(creds.account_id), creds.api_token, plan.app_body);
    action = "created";
    if (answer.contains("result") && answer["result"].is_object() && answer["result"].contains("id")) {
      app_id = answer["result"]["id"];
    } else if (app && app->contains("id")) {
      app_id = (*app)["id"];
    }
  }

  std::optional<fs::path> persisted;
  if (project) persisted = save_access_emails(*project, plan.emails, plan.pages_project);

  core::Json out = core::Json::object();
  out["dry_run"] = false;
  out["action"] = action;
  out["domain"] = plan.domain;
  out["url"] = pages_url(plan.pages_project);
  out["emails"] = plan.emails;
  out["app_id"] = app_id;
  out["result"] = answer.contains("result") ? answer["result"] : core::Json(nullptr);
  if (persisted) out["persisted"] = persisted->string();
  if (project) {
    audit::record_event(project->folder(), "share.access_apply", plan.domain,
                        core::Json{{"action", action}, {"emails", plan.emails.size()}});
  }
  return out;
}

}  // namespace vesk::share
