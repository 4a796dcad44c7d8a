#include "share/share.hpp"
#include "share_test_support.hpp"

#include "core/text.hpp"

namespace share = vesk::share;
namespace core = vesk::core;
using namespace vesk::share::testing;

namespace {

const char* const BLOCKED =
    "error: Family publish blocked: Cloudflare Access is not on for vesk-p.pages.dev with at least one invite email. "
    "Turn on login first (Share \u2192 Who can open it \u2192 Turn on login), or pass --allow-ungated (this link is "
    "public until login is on).\n";

using Env = std::vector<std::pair<std::string, std::string>>;

class ShareCli : public ShareVault {
 protected:
  void SetUp() override {
    ShareVault::SetUp();
    write_truth(family_tree());
    bin = base / "bin";
    // A stand-in for the deploy tool: it records its arguments and the token it was given.
    write_script(bin / "fake-wrangler",
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (base / "args").string() +
                     "\"\nprintf 'token=%s\\n' \"${CLOUDFLARE_API_TOKEN:-}\" > \"" + (base / "env").string() +
                     "\"\necho uploaded\necho warn >&2\nexit ${WRANGLER_FAKE_STATUS:-0}");
  }
  CliRun vesk(std::vector<std::string> args, Env env = {}) {
    env.emplace_back("VESK_DATA_DIR", data.string());
    return run_vesk(root, std::move(args), {.env = std::move(env)});
  }
  std::string dist() const { return (project / "share" / "dist").string(); }
  // The arguments the stand-in tool was started with.
  std::vector<std::string> recorded_args() const {
    const std::string text = core::read_file(base / "args");
    std::vector<std::string> out;
    for (auto line : core::split_lines(text)) out.emplace_back(line);
    return out;
  }

  fs::path bin;
};

}  // namespace

TEST_F(ShareCli, BuildPrintsTheSiteAndFailuresPrintTheirMessageAlone) {
  CliRun ok = vesk({"share", "build", "--project", "p"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, dist() + "\nMode: family\nPrivacy assert: OK\n");
  EXPECT_EQ(ok.err, "");

  fs::remove(project / "gedcom/truth.ged");
  CliRun missing = vesk({"share", "build", "--project", "p", "--mode", "public"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "truth.ged not found for project p\n");
  EXPECT_EQ(vesk({"share", "build", "--project", "p", "--mode", "open"}).status, 2);
  EXPECT_EQ(vesk({"share", "build", "--project", "nope"}).err, "project not found: nope" + root_note() + "\n");
}

TEST_F(ShareCli, DryRunRebuildsWithoutTheGateAndUploadsNothing) {
  // Two launcher words; no credentials and an unreachable API: the gate would block a live deploy.
  Env env = {{"VESK_WRANGLER", "  sh  " + (bin / "fake-wrangler").string() + " "},
             {"VESK_CF_API_BASE", "http://127.0.0.1:1"}};
  CliRun r = vesk({"share", "deploy", "--project", "p", "--dry-run"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "command: sh " + (bin / "fake-wrangler").string() + " pages deploy " + dist() +
                       " --project-name vesk-p --commit-dirty=true\npages_project: vesk-p\nurl: https://vesk-p.pages.dev\n"
                       "dry_run: true (no upload)\n");
  EXPECT_TRUE(fs::exists(project / "share/dist/build.json"));
  EXPECT_FALSE(fs::exists(project / "share/last_deploy.json"));
  EXPECT_FALSE(fs::exists(base / "args"));

  CliRun json = vesk({"share", "deploy", "--project", "p", "--dry-run", "--json", "--pages-project", " fam "}, env);
  EXPECT_EQ(json.out, core::dump_json({{"project_name", "fam"},
                                       {"dist_dir", dist()},
                                       {"url", "https://fam.pages.dev"},
                                       {"dry_run", true},
                                       {"command",
                                        {"sh", (bin / "fake-wrangler").string(), "pages", "deploy", dist(),
                                         "--project-name", "fam", "--commit-dirty=true"}}}));
}

TEST_F(ShareCli, LiveDeployRunsTheLauncherAndRecordsTheDeploy) {
  Env env = {{"VESK_WRANGLER", (bin / "fake-wrangler").string()}, {"CLOUDFLARE_API_TOKEN", "tok-123"}};
  CliRun r = vesk({"share", "deploy", "--project", "p", "--allow-ungated"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "command: " + (bin / "fake-wrangler").string() + " pages deploy " + dist() +
                       " --project-name vesk-p --commit-dirty=true\npages_project: vesk-p\nurl: https://vesk-p.pages.dev\n"
                       "deploy: OK\nwarning: --allow-ungated \u2014 this link is public until login is on\n");
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"pages", "deploy", dist(), "--project-name", "vesk-p",
                                                       "--commit-dirty=true"}));
  EXPECT_EQ(core::read_file(base / "env"), "token=tok-123\n");
  EXPECT_EQ(core::read_file(project / "share/last_deploy.json"),
            core::dump_json({{"project_id", "p"},
                             {"pages_project", "vesk-p"},
                             {"url", "https://vesk-p.pages.dev"},
                             {"mode", "family"},
                             {"dist", dist()}}));

  // Public mode needs no gate and prints neither the warning nor the reminder; names and domain are settings.
  env.emplace_back("VESK_PAGES_PROJECT", " env-site ");
  env.emplace_back("VESK_PAGES_DOMAIN", "Pages.Example.TEST");
  CliRun pub = vesk({"share", "deploy", "--project", "p", "--mode", "public"}, env);
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(pub.out.substr(pub.out.find("pages_project:")),
            "pages_project: env-site\nurl: https://env-site.pages.example.test\ndeploy: OK\n");
  EXPECT_EQ(core::read_json_file(project / "share/last_deploy.json")["mode"], "public");
  EXPECT_EQ(core::read_json_file(project / "share/dist/build.json")["mode"], "public");
}

TEST_F(ShareCli, DeployFailuresAreReportedAndLeaveNoRecord) {
  Env env = {{"VESK_WRANGLER", (bin / "fake-wrangler").string()}};
  CliRun blocked = vesk({"share", "deploy", "--project", "p"}, env);
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, BLOCKED);
  EXPECT_FALSE(fs::exists(project / "share/dist"));  // nothing built before the gate said no

  CliRun missing = vesk({"share", "deploy", "--project", "p", "--no-rebuild", "--allow-ungated"}, env);
  EXPECT_EQ(missing.err, "error: share dist missing at " + dist() + "; run with rebuild or `vesk share build` first\n");

  env.emplace_back("WRANGLER_FAKE_STATUS", "3");
  CliRun failed = vesk({"share", "deploy", "--project", "p", "--allow-ungated"}, env);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "error: wrangler pages deploy failed (exit 3). Run `wrangler login` or set CLOUDFLARE_API_TOKEN.\n"
            "uploaded\nwarn\n\n");
  EXPECT_FALSE(fs::exists(project / "share/last_deploy.json"));

  // Without a rebuild the site on disk is asserted again before anything runs.
  fs::remove(base / "args");
  write(project / "share/dist/notes/leak.txt", "see /Users/op/x\n");
  CliRun leak = vesk({"share", "deploy", "--project", "p", "--no-rebuild", "--mode", "public"}, env);
  EXPECT_EQ(leak.err,
            "error: Share dist privacy assert FAILED \u2014 build blocked:\n  notes/leak.txt:L1: absolute /Users/ path: "
            "see /Users/op/x\n");
  EXPECT_FALSE(fs::exists(base / "args"));

  CliRun absent = vesk({"share", "deploy", "--project", "p", "--mode", "public"},
                       {{"VESK_WRANGLER", (base / "no-such-tool").string()}});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "error: program not found: " + (base / "no-such-tool").string() + "\n");
}

TEST_F(ShareCli, WithoutWranglerTheDeployGoesThroughNpx) {
  fs::path only = base / "only-npx";
  write_script(only / "npx", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (base / "args").string() + "\"");
  CliRun r = vesk({"share", "deploy", "--project", "p", "--mode", "public"}, {{"PATH", only.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("command: npx --yes wrangler pages deploy " + dist(), 0), 0u) << r.out;
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--yes", "wrangler", "pages", "deploy", dist(),
                                                       "--project-name", "vesk-p", "--commit-dirty=true"}));
}

TEST_F(ShareCli, PreflightTellsHowToConnect) {
  fs::path none = base / "empty-path";
  fs::create_directories(none);
  fs::path with = base / "with-wrangler";
  write_script(with / "wrangler", "[ \"$1\" = whoami ] || exit 9\nif [ -n \"$WRANGLER_WHOAMI_OK\" ]; then\n"
                                  "  printf '  You are logged in as op@example.org  \\n'\nelse\n"
                                  "  echo 'Not logged in.' >&2; exit 1\nfi");
  auto preflight = [](bool ok, const std::string& hint, bool token, bool account, bool present, bool wr_ok,
                      const core::Json& detail) {
    return core::dump_json({{"ok", ok},
                            {"hint", hint},
                            {"token_set", token},
                            {"account_set", account},
                            {"wrangler_present", present},
                            {"wrangler_ok", wr_ok},
                            {"wrangler_detail", detail}});
  };
  const std::string connected = "Cloudflare looks connected \u2014 you can turn on login or publish.";
  struct Case {
    Env env;
    int status;
    std::string json;
  } cases[] = {
      {{{"PATH", none.string()}},
       1,
       preflight(false,
                 "Connect Cloudflare: run `wrangler login` in a terminal, or set CLOUDFLARE_API_TOKEN and "
                 "CLOUDFLARE_ACCOUNT_ID.",
                 false, false, false, false, nullptr)},
      // A token and an account set prove nothing until the API accepts the token; here nothing answers.
      {{{"PATH", none.string()}, {"CLOUDFLARE_API_TOKEN", " t "}, {"VESK_CF_ACCOUNT_ID", "a"},
        {"VESK_CF_API_BASE", "http://127.0.0.1:1"}},
       1,
       preflight(false, "Cloudflare did not accept CLOUDFLARE_API_TOKEN (Cloudflare API GET /user/tokens/verify failed: ",
                 true, true, false, false, nullptr)},
      {{{"PATH", none.string()}, {"CLOUDFLARE_API_TOKEN", "t"}, {"CLOUDFLARE_ACCOUNT_ID", "   "}},
       1,
       preflight(false,
                 "Connect Cloudflare: set CLOUDFLARE_API_TOKEN and CLOUDFLARE_ACCOUNT_ID (or run `wrangler login`).",
                 true, false, false, false, nullptr)},
      {{{"PATH", with.string()}},
       1,
       preflight(false, "Connect Cloudflare: run `wrangler login`, or set CLOUDFLARE_API_TOKEN and CLOUDFLARE_ACCOUNT_ID.",
                 false, false, true, false, "Not logged in.")},
      {{{"PATH", with.string()}, {"WRANGLER_WHOAMI_OK", "1"}},
       0,
       preflight(true, connected, false, false, true, true, "You are logged in as op@example.org")},
  };
  for (const auto& c : cases) {
    CliRun r = vesk({"share", "cf-check", "--json"}, c.env);
    EXPECT_EQ(r.status, c.status) << c.json;
    // A refusal's reason comes from the HTTP library; only its beginning is fixed.
    core::Json expected = core::parse_json(c.json);
    const std::string hint = expected["hint"];
    if (hint.ends_with(": ") && r.status == 1) {
      core::Json got = core::parse_json(r.out);
      const std::string said = got["hint"];
      EXPECT_EQ(said.rfind(hint, 0), 0u) << said;
      got["hint"] = hint;
      EXPECT_EQ(core::dump_json(got), c.json);
      continue;
    }
    EXPECT_EQ(r.out, c.json);
  }
}

TEST(SharePagesProject, NamesComeFromTheOptionTheEnvironmentOrTheProjectId) {
  ScopedEnv unset("VESK_PAGES_PROJECT", std::nullopt);
  struct Case {
    std::optional<std::string> given;
    std::string project;
    std::string name;
  } cases[] = {
      {std::nullopt, "Rossi_2026", "vesk-rossi-2026"},
      {std::nullopt, "a__b", "vesk-a--b"},
      {std::nullopt, "!!!", "vesk-family"},
      {std::nullopt, "-Caf\u00c9 d\u00e9j\u00e0-", "vesk-caf\u00e9-d\u00e9j\u00e0"},
      {std::string("  given  "), "x", "given"},
      {std::string("   "), "x", "vesk-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(share::resolve_pages_project(c.given, c.project), c.name) << c.project;
  ScopedEnv env("VESK_PAGES_PROJECT", " from-env ");
  EXPECT_EQ(share::resolve_pages_project(std::nullopt, "x"), "from-env");
  EXPECT_EQ(share::resolve_pages_project(std::string("opt"), "x"), "opt");
}

TEST_F(ShareCli, TheStandaloneToolRunsTheSameCommandsWithShortHelps) {
  CliRun built = run_cli({VESK_SHARE_BIN, "--vault-root", root.string(), "build", "--project", "p"},
                             {{"VESK_DATA_DIR", data.string()}});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, dist() + "\nMode: family\nPrivacy assert: OK\n");

  CliRun help = run_cli({VESK_SHARE_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"vesk share site CLI", "export truth.ged \u2192 share/dist/\n", "wrangler pages deploy\n",
                           "Access JSON plan", "Access gate status JSON", "Cloudflare connect preflight JSON"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  CliRun deploy_help = run_cli({VESK_SHARE_BIN, "deploy", "--help"});
  EXPECT_NE(deploy_help.out.find("export mode (default: family)"), std::string::npos);
  EXPECT_EQ(deploy_help.out.find("vault project id"), std::string::npos);

  CliRun full = run_cli({VESK_BIN, "share", "access-plan", "--help"}, {{"VESK_PAGES_DOMAIN", "example.test"}});
  EXPECT_NE(full.out.find("emit Cloudflare Access app JSON (MCP/API) for *.example.test"), std::string::npos);
}
