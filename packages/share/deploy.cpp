#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/process.hpp"
#include "core/text.hpp"
#include "audit/record.hpp"
#include "vault/vault.hpp"

namespace vesk::share {

core::Json DeployResult::to_json() const {
  core::Json out = core::Json::object();
  out["project_name"] = project_name;
  out["dist_dir"] = dist_dir.string();
  out["url"] = url;
  out["dry_run"] = dry_run;
  out["command"] = command;
  return out;
}

std::string resolve_pages_project(const std::optional<std::string>& name, const std::string& project_id) {
  if (name) {
    std::string given = detail::strip(detail::decode_utf8_replace(*name));
    if (!given.empty()) return given;
  }
  if (auto env = core::get_env_nonempty("VESK_PAGES_PROJECT")) {
    std::string value = detail::strip(detail::decode_utf8_replace(*env));
    if (!value.empty()) return value;
  }
  // Letters and digits of any script survive; every other character becomes one hyphen.
  static const core::Regex other(R"([^\p{L}\p{N}-])");
  std::string slug = other.replace(detail::lower(project_id), [](const core::Regex::Match&) { return std::string("-"); });
  size_t b = slug.find_first_not_of('-');
  slug = b == std::string::npos ? std::string() : slug.substr(b, slug.find_last_not_of('-') - b + 1);
  return "vesk-" + (slug.empty() ? std::string("family") : slug);
}

std::vector<std::string> wrangler_launcher() {
  if (auto env = core::get_env("VESK_WRANGLER")) {
    auto words = detail::split_words(*env);
    if (!words.empty()) return words;
  }
  if (core::find_executable("wrangler")) return {"wrangler"};
  return {"npx", "--yes", "wrangler"};
}

DeployResult deploy_share(const vault::Project& target, const std::optional<std::string>& pages_project,
                          const std::string& mode, bool rebuild, bool dry_run, bool allow_ungated) {
  require_mode(mode);
  std::string name = resolve_pages_project(pages_project, target.id());
  // Living relatives' data must not go out on an open link: check the gate before anything else.
  if (mode == MODE_FAMILY && !dry_run && !allow_ungated) require_family_access(name);

  const fs::path& project = target.ensure();
  fs::path dist = project / "share" / "dist";
  if (rebuild) {
    dist = build_share(target, mode);
  } else {
    std::error_code ec;
    if (!fs::exists(dist, ec)) {
      throw core::NotFound("share dist missing at " + dist.string() +
                           "; run with rebuild or `vesk share build` first");
    }
    assert_dist_clean(dist);
  }
  // The site that goes out is the one asked for: a family site (living people in full) never ships as public.
  const auto built = built_mode(dist);
  if (mode == MODE_PUBLIC && built != std::optional<std::string>(MODE_PUBLIC)) {
    throw core::InvalidValue("share dist at " + dist.string() + " was built in mode '" + built.value_or("unknown") +
                             "', not 'public'; run `vesk share build --mode public` first");
  }
  // Every deploy checks the exact files it uploads again, with the check written apart from the scrub.
  detail::independent_privacy_check(dist, project / "gedcom" / "truth.ged", built != std::optional<std::string>(MODE_FAMILY));

  DeployResult result;
  result.project_name = name;
  result.dist_dir = dist;
  result.url = pages_url(name);
  result.dry_run = dry_run;
  result.command = wrangler_launcher();
  for (std::string word : {std::string("pages"), std::string("deploy"), fs::absolute(dist).string(),
                           std::string("--project-name"), name, std::string("--commit-dirty=true")}) {
    result.command.push_back(std::move(word));
  }
  if (dry_run) return result;

  core::ProcessRequest request;
  request.argv = result.command;
  // wrangler reads its account and token from the environment; nothing else of ours reaches it.
  request.env_pass = {"CLOUDFLARE_*", "WRANGLER_*"};
  core::ProcessResult run = core::run_process(request);
  result.stdout_text = run.out + run.err;
  if (run.exit_code != 0) {
    int status = run.exit_code >= 0 ? run.exit_code : -run.signal;
    throw DeployError("wrangler pages deploy failed (exit " + std::to_string(status) +
                      "). Run `wrangler login` or set CLOUDFLARE_API_TOKEN.\n" + result.stdout_text);
  }

  core::Json record = core::Json::object();
  record["project_id"] = target.id();
  record["pages_project"] = name;
  record["url"] = result.url;
  record["mode"] = mode;
  record["dist"] = dist.string();
  core::write_json_file(project / "share" / "last_deploy.json", record);
  audit::record_event(project, "share.deploy", name, core::Json{{"mode", mode}, {"url", result.url}});
  return result;
}

}  // namespace vesk::share
