#include "share/commands.hpp"

#include "share/serve.hpp"
#include "share/share.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "vault/vault.hpp"

#include <functional>
#include <iostream>

namespace vesk::share {

namespace {

// The --project of the access commands, which may be left out.
std::optional<vault::Project> optional_project(const cli::Args& args) {
  auto id = args.get("project");
  if (!id) return std::nullopt;
  return vault::Project::at(*id, args.vault_root());
}

int build(const cli::Args& args) {
  std::string mode = args.text("mode");
  BuildReport report;
  fs::path dist = build_share(vault::Project::at(args.text("project"), args.vault_root()), mode, &report);
  std::cout << dist.string() << "\nMode: " << mode << "\nPrivacy assert: OK\n";
  if (mode == MODE_PUBLIC) {
    size_t total = 0;
    std::string by_tag;
    for (const auto& [tag, count] : report.left_out) {
      total += count;
      by_tag += (by_tag.empty() ? "" : ", ") + tag + " " + std::to_string(count);
    }
    std::cout << "Left out by the public allow-list: " << total << " lines" << (by_tag.empty() ? "" : " (" + by_tag + ")")
              << "\n";
  }
  return 0;
}

int deploy(const cli::Args& args) {
  std::string mode = args.text("mode");
  DeployResult result = deploy_share(vault::Project::at(args.text("project"), args.vault_root()),
                                     args.get("pages_project"), mode, !args.flag("no_rebuild"), args.flag("dry_run"),
                                     args.flag("allow_ungated"));
  if (args.flag("json")) {
    std::cout << core::dump_json(result.to_json());
    return 0;
  }
  std::string words;
  for (const auto& w : result.command) words += (words.empty() ? "" : " ") + w;
  std::cout << "command: " << words << "\npages_project: " << result.project_name << "\nurl: " << result.url
            << "\n";
  if (result.dry_run) {
    std::cout << "dry_run: true (no upload)\n";
    return 0;
  }
  std::cout << "deploy: OK\n";
  if (mode == MODE_FAMILY) {
    if (args.flag("allow_ungated")) {
      std::cout << "warning: --allow-ungated \u2014 this link is public until login is on\n";
    } else {
      std::cout << "reminder: mode=family expects Cloudflare Access on this hostname (vesk share access-plan "
                   "\u2026)\n";
    }
  }
  return 0;
}

int access_plan(const cli::Args& args) {
  std::vector<std::string> emails = args.list("email");
  if (auto file = args.get("emails_file")) {
    for (auto& entry : load_emails_file(*file)) emails.push_back(std::move(entry));
  }
  AccessPlan plan = build_access_plan(args.text("pages_project"), emails, args.get("app_name"));
  if (!args.flag("apply")) {
    std::cout << core::dump_json(access_plan_json(plan));
    return 0;
  }
  std::cout << core::dump_json(
      apply_access_plan(plan, std::nullopt, std::nullopt, args.flag("dry_run"), optional_project(args)));
  return 0;
}

int access_status_command(const cli::Args& args) {
  std::cout << core::dump_json(
      access_status(args.text("pages_project"), std::nullopt, std::nullopt, optional_project(args)));
  return 0;
}

int cf_check(const cli::Args&) {
  core::Json result = cloudflare_preflight();
  std::cout << core::dump_json(result);
  return result["ok"].get<bool>() ? 0 : 1;
}

int serve(const cli::Args& args) {
  fs::path site = site_dir(vault::Project::at(args.text("project"), args.vault_root()));
  serve_site(site, args.integer("port").value_or(8000), [&](const std::string& url) {
    std::cout << "Serving " << site.string() << " at " << url << "  (the tree: " << url
              << "tree/index.html; Ctrl-C stops)" << std::endl;
  });
  std::cerr << "stopped\n";
  return 0;
}

// Option help texts differ between the full tree and the standalone tool, which keeps only the mode's.
struct Helps {
  std::string build;
  std::string deploy;
  std::string access_plan;
  std::string access_status;
  std::string cf_check;
  bool options;  // full option helps
};

void add_commands(cli::Command& node, const Helps& h) {
  auto help = [&](const char* text) { return h.options ? std::string(text) : std::string(); };
  const std::string mode_help = h.options ? "export mode (default: family \u2014 full living dates behind Access)"
                                          : "export mode (default: family)";
  node.command("build", h.build)
      .option("--project", help("project id"))
      .required()
      .option("--mode", mode_help)
      .choices({MODE_FAMILY, MODE_PUBLIC})
      .default_value(std::string(MODE_FAMILY))
      .handler(build)
      .failures(cli::FailureStyle::message_only());
  node.command("deploy", h.deploy)
      .option("--project", help("vault project id"))
      .required()
      .option("--pages-project", help("Cloudflare Pages project name (else VESK_PAGES_PROJECT or vesk-<id>)"))
      .option("--mode", h.options ? std::string("export mode to deploy (family or public)") : mode_help)
      .choices({MODE_FAMILY, MODE_PUBLIC})
      .default_value(std::string(MODE_FAMILY))
      .flag("--no-rebuild", help("deploy existing share/dist only (still re-asserts privacy)"))
      .flag("--dry-run", help("print wrangler command; no upload"))
      .flag("--allow-ungated", help("family live: allow publish without Access (link is public until login is on)"))
      .flag("--json", "also print machine-readable JSON")
      .handler(deploy)
      .failures(cli::FailureStyle::prefixed("error: "));
  node.command("access-plan", h.access_plan)
      .option("--pages-project", help("Pages project name"))
      .required()
      .option("--project", help("vault project id \u2014 persist share/ACCESS-EMAILS.md on --apply"))
      .repeatable("--email", help("allowlisted email (repeatable)"))
      .option("--emails-file", help("path to emails file (one per line, # comments ok)"))
      .option("--app-name", help("Access application display name"))
      .flag("--apply", help("upsert Access app via Cloudflare API (GET\u2192PUT or POST)"))
      .flag("--dry-run", help("with --apply: show body only"))
      .handler(access_plan)
      .failures(cli::FailureStyle::prefixed("error: "));
  node.command("access-status", h.access_status)
      .option("--pages-project", help("Pages project name"))
      .required()
      .option("--project", help("vault project id \u2014 include local_emails from ACCESS-EMAILS.md"))
      .flag("--json", help("emit JSON (default; accepted for IPC parity)"))
      .handler(access_status_command)
      .failures(cli::FailureStyle::prefixed("error: "));
  node.command("cf-check", h.cf_check)
      .flag("--json", help("emit JSON (default; accepted for IPC parity)"))
      .handler(cf_check);
}

}  // namespace

void register_commands(cli::Command& group) {
  add_commands(group, {"export truth.ged \u2192 share/dist/ with privacy asserts",
                       "privacy-assert + wrangler pages deploy (family-site pattern)", "emit Cloudflare Access app JSON (MCP/API) for *." + pages_domain(),
                       "read Cloudflare Access gate status for a Pages hostname (JSON)",
                       "Cloudflare connect preflight (token/account or wrangler whoami)", true});
  group.command("serve", "preview the built site on this machine only (http://127.0.0.1), until Ctrl-C")
      .option("--project", "project id")
      .required()
      .integer("--port", "port to listen on (default 8000; 0 picks a free one and prints it)")
      .example("vesk share build --project case1 && vesk share serve --project case1 --port 0")
      .read_only()
      .handler(serve)
      .failures(cli::FailureStyle::message_only());
}

void add_standalone_share_commands(cli::Command& node) {
  add_commands(node, {"export truth.ged \u2192 share/dist/", "wrangler pages deploy", "Access JSON plan",
                      "Access gate status JSON", "Cloudflare connect preflight JSON", false});
}

}  // namespace vesk::share
