#include "share/share.hpp"
#include "share_test_support.hpp"

#include "core/regex.hpp"

#include <fstream>

namespace share = vesk::share;
namespace core = vesk::core;
using namespace vesk::share::testing;

namespace {

const std::string TOKEN = "tok-SECRET-7f3a";
const std::string APPS = "/client/v4/accounts/acc1/access/apps";
using Env = std::vector<std::pair<std::string, std::string>>;

// A vault and a stand-in Cloudflare API on the loopback address.
class ShareAccess : public ShareVault {
 protected:
  void SetUp() override {
    ShareVault::SetUp();
    api_dir = base / "api";
    fs::create_directories(api_dir);
    server = std::make_unique<Child>(std::vector<std::string>{
        "python3", source_dir() + "/packages/share/tests/cf_api_peer.py", api_dir.string()});
    ASSERT_TRUE(server->started());
    auto port = wait_for_file(api_dir / "port");
    ASSERT_TRUE(port) << "the stand-in API did not start";
    api_base = "http://127.0.0.1:" + *port;
    for (const char* name : {"VESK_CF_ACCOUNT_ID", "VESK_PAGES_DOMAIN", "VESK_CF_API_BASE", "CLOUDFLARE_API_TOKEN",
                             "CLOUDFLARE_ACCOUNT_ID"}) {
      scoped.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
  void TearDown() override {
    scoped.clear();
    server.reset();
    ShareVault::TearDown();
  }
  // Credentials and the API base for in-process calls.
  void use_api() {
    scoped.push_back(std::make_unique<ScopedEnv>("VESK_CF_API_BASE", api_base));
    scoped.push_back(std::make_unique<ScopedEnv>("CLOUDFLARE_API_TOKEN", TOKEN));
    scoped.push_back(std::make_unique<ScopedEnv>("CLOUDFLARE_ACCOUNT_ID", "acc1"));
  }
  Env api_env() const {
    return {{"VESK_CF_API_BASE", api_base}, {"CLOUDFLARE_API_TOKEN", TOKEN}, {"CLOUDFLARE_ACCOUNT_ID", "acc1"}};
  }
  void routes(const core::Json& table) { write(api_dir / "routes.json", table.dump()); }
  std::vector<core::Json> requests() const {
    std::vector<core::Json> out;
    std::ifstream in(api_dir / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(core::parse_json(line));
    return out;
  }
  CliRun vesk(std::vector<std::string> args, Env env) {
    env.emplace_back("VESK_DATA_DIR", data.string());
    return run_vesk(root, std::move(args), {.env = std::move(env)});
  }
  fs::path invite_list() const { return project / "share/ACCESS-EMAILS.md"; }

  // One application answer in the list.
  static core::Json app(const std::string& id, const std::string& domain, const core::Json& include) {
    core::Json a = {{"domain", domain}, {"policies", {{{"name", "p"}, {"include", include}}}}};
    if (!id.empty()) a["id"] = id;
    return a;
  }
  // An application found only through its destination.
  static core::Json dest_app(const std::string& id, const std::string& uri) {
    core::Json a = app(id, "elsewhere.example", core::Json::array());
    a["destinations"] = {{{"type", "public"}, {"uri", uri}}};
    return a;
  }
  static core::Json ok(const core::Json& result) { return {{"status", 200}, {"json", {{"success", true}, {"result", result}}}}; }

  fs::path api_dir;
  std::string api_base;
  std::unique_ptr<Child> server;
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
};

}  // namespace

TEST_F(ShareAccess, ThePlanDefinesOneSelfHostedAppWithOneEmailPolicy) {
  auto plan = share::build_access_plan(" fam-site ", {" A@X.org ", "b@y.org", "a@x.org"});
  EXPECT_EQ(plan.pages_project, "fam-site");
  EXPECT_EQ(plan.domain, "fam-site.pages.dev");
  EXPECT_EQ(plan.emails, (std::vector<std::string>{"a@x.org", "b@y.org"}));
  EXPECT_EQ(core::dump_json(plan.app_body), core::dump_json(core::parse_json(R"({
    "name": "vesk-fam-site", "type": "self_hosted", "domain": "fam-site.pages.dev",
    "destinations": [{"type": "public", "uri": "fam-site.pages.dev"}], "session_duration": "24h",
    "app_launcher_visible": true, "auto_redirect_to_identity": false,
    "policies": [{"name": "vesk-fam-site-family-emails", "decision": "allow",
                  "include": [{"email": {"email": "a@x.org"}}, {"email": {"email": "b@y.org"}}]}]})")));
  EXPECT_EQ(plan.mcp_hint,
            "Cloudflare MCP: search Access apps POST/PUT schema, then execute cloudflare.request({ method: 'POST|PUT', "
            "path: `/accounts/${accountId}/access/apps\u2026`, body: <app_body> }). Domain=fam-site.pages.dev "
            "url=https://fam-site.pages.dev");
  auto named = share::build_access_plan("fam-site", {"a@x.org"}, std::string(" Family gate "), "8h");
  EXPECT_EQ(named.app_body["name"], "Family gate");
  EXPECT_EQ(named.app_body["session_duration"], "8h");
  EXPECT_EQ(named.app_body["policies"][0]["name"], "Family gate-family-emails");

  struct Bad {
    std::vector<std::string> emails;
    std::string message;
  } bad[] = {
      {{"ok@x.org", "nope"}, "invalid email: 'nope'"},
      {{"  "}, "invalid email: '  '"},
      {{}, "at least one email required for Access allowlist"},
  };
  for (const auto& b : bad) {
    expect_error<core::InvalidValue>([&] { share::build_access_plan("fam-site", b.emails); }, b.message);
  }
}

TEST_F(ShareAccess, EmailListsSkipCommentsAndTableRemarks) {
  write(base / "emails.md", "# Vesk Access invite list\n   \n| Email | Note |\nc@x.org | cousin\n**D@x.org**\n  e@x.org  \n");
  EXPECT_EQ(share::load_emails_file(base / "emails.md"), (std::vector<std::string>{"", "c@x.org", "D@x.org", "e@x.org"}));

  // Used for a plan, the table row is an empty entry and refused; in a project's list it is skipped.
  CliRun plan = vesk({"share", "access-plan", "--pages-project", "fam-site", "--emails-file", (base / "emails.md").string()}, {});
  EXPECT_EQ(plan.status, 1);
  EXPECT_EQ(plan.err, "error: invalid email: ''\n");
  EXPECT_EQ(share::load_project_access_emails(at()), std::vector<std::string>{});
  fs::copy_file(base / "emails.md", invite_list());
  EXPECT_EQ(share::load_project_access_emails(at()), (std::vector<std::string>{"c@x.org", "d@x.org", "e@x.org"}));

  write(base / "good.txt", "c@x.org | cousin\n");
  CliRun printed = vesk({"share", "access-plan", "--pages-project", "fam-site", "--email", "Z@x.org", "--emails-file",
                         (base / "good.txt").string(), "--app-name", "Rossi family"},
                        {});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, core::dump_json(share::access_plan_json(
                             share::build_access_plan("fam-site", {"z@x.org", "c@x.org"}, std::string("Rossi family")))));
  EXPECT_EQ(core::parse_json(printed.out)["url"], "https://fam-site.pages.dev");
  EXPECT_TRUE(requests().empty());
}

TEST_F(ShareAccess, DryRunsShowTheRequestWithoutSendingIt) {
  auto plan = share::build_access_plan("fam-site", {"a@x.org"});
  core::Json expected = {{"dry_run", true},
                         {"account_id_set", false},
                         {"token_set", false},
                         {"action", "create"},
                         {"path", "/accounts/<ACCOUNT_ID>/access/apps"},
                         {"body", plan.app_body},
                         {"emails", {"a@x.org"}},
                         {"mcp_hint", plan.mcp_hint}};
  EXPECT_EQ(core::dump_json(share::apply_access_plan(plan, std::nullopt, std::nullopt, true, at())),
            core::dump_json(expected));
  EXPECT_TRUE(requests().empty());

  use_api();
  routes({{"GET " + APPS, ok(core::Json::array({app("app-9", "fam-site.pages.dev", core::Json::array())}))}});
  auto update = share::apply_access_plan(plan, std::nullopt, std::nullopt, true, at());
  EXPECT_EQ(update["action"], "update");
  EXPECT_EQ(update["path"], "/accounts/acc1/access/apps/app-9");
  EXPECT_EQ(update["account_id_set"], true);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0]["method"], "GET");

  // An unusable answer leaves a create; nothing is written either way.
  routes(core::Json::object());
  EXPECT_EQ(share::apply_access_plan(plan, std::nullopt, std::nullopt, true)["action"], "create");
  EXPECT_FALSE(fs::exists(invite_list()));
}

TEST_F(ShareAccess, ApplyUpdatesTheSitesAppAndKeepsTheInviteList) {
  routes({{"GET " + APPS,
           ok(core::Json::array({app("other", "other.pages.dev", core::Json::array()),
               app("app-9", " Fam-Site.pages.dev ", {{{"email", {{"email", "old@x.org"}}}}})}))},
          {"PUT " + APPS + "/app-9", ok({{"id", "app-9"}, {"name", "vesk-fam-site"}})}});
  CliRun r = vesk({"share", "access-plan", "--pages-project", "fam-site", "--email", "A@x.org", "--email", "b@y.org",
                   "--apply", "--project", "p"},
                  api_env());
  EXPECT_EQ(r.status, 0) << r.err;
  auto plan = share::build_access_plan("fam-site", {"a@x.org", "b@y.org"});
  EXPECT_EQ(r.out, core::dump_json({{"dry_run", false},
                                    {"action", "updated"},
                                    {"domain", "fam-site.pages.dev"},
                                    {"url", "https://fam-site.pages.dev"},
                                    {"emails", {"a@x.org", "b@y.org"}},
                                    {"app_id", "app-9"},
                                    {"result", {{"id", "app-9"}, {"name", "vesk-fam-site"}}},
                                    {"persisted", invite_list().string()}}));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["path"], APPS);
  EXPECT_TRUE(sent[0]["body"].is_null());
  EXPECT_EQ(sent[1]["method"], "PUT");
  EXPECT_EQ(sent[1]["path"], APPS + "/app-9");
  for (const auto& request : sent) {
    EXPECT_EQ(request["headers"]["authorization"], "Bearer " + TOKEN);
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    EXPECT_EQ(request["headers"]["accept"], "application/json");
  }
  EXPECT_EQ(core::dump_json(core::parse_json(sent[1]["body"].get<std::string>())), core::dump_json(plan.app_body));

  static const core::Regex list(
      "^# Vesk Access invite list\\n# updated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\n# pages_project: fam-site\\n"
      "# Remove an email here, then re-apply login \\(PUT\\) to revoke\\.\\n\\na@x\\.org\\nb@y\\.org\\n$");
  EXPECT_TRUE(list.full_match(core::read_file(invite_list()))) << core::read_file(invite_list());
  // The token goes only into the request header.
  EXPECT_EQ(r.out.find(TOKEN), std::string::npos);
  for (const auto& [name, bytes] : snapshot(root)) EXPECT_EQ(bytes.find(TOKEN), std::string::npos) << name;
}

TEST_F(ShareAccess, AnAppWithoutAnIdIsCreatedAfresh) {
  use_api();
  // Matched through its destination URL; without an id it cannot be updated.
  routes({{"GET " + APPS, ok(core::Json::array({dest_app("", " https://FAM-SITE.pages.dev")}))}, {"POST " + APPS, ok({{"id", "new-1"}})}});
  auto plan = share::build_access_plan("fam-site", {"a@x.org"});
  auto answer = share::apply_access_plan(plan);
  EXPECT_EQ(answer["action"], "created");
  EXPECT_EQ(answer["app_id"], "new-1");
  EXPECT_FALSE(answer.contains("persisted"));
  EXPECT_EQ(requests().back()["method"], "POST");
  EXPECT_FALSE(fs::exists(invite_list()));
}

TEST_F(ShareAccess, ApiFailuresAreToldAndNothingLocalIsWritten) {
  const std::string two = "error: multiple Access apps match fam-site.pages.dev \u2014 clean up in Cloudflare Zero Trust\n";
  auto get = [](const core::Json& reply) { return core::Json{{"GET " + APPS, reply}}; };
  auto text = [](int status, const std::string& body) { return core::Json{{"status", status}, {"text", body}}; };
  auto answer = [](const core::Json& body) { return core::Json{{"status", 200}, {"json", body}}; };
  core::Json failed = {{"success", false}, {"errors", core::Json::array({{{"code", 10000}, {"message", "Authentication error"}}})}};
  core::Json post_fails = get(ok(core::Json::array()));
  post_fails["POST " + APPS] = text(500, "boom");
  struct Case {
    core::Json routes;
    std::string err;  // empty: checked by its beginning below
  } cases[] = {
      {get(text(403, "denied")), "error: Cloudflare API GET /accounts/acc1/access/apps \u2192 HTTP 403: denied\n"},
      {get(answer(failed)), "error: Cloudflare API error: [{\"code\":10000,\"message\":\"Authentication error\"}]\n"},
      {get(ok(core::Json::array({app("a", "fam-site.pages.dev", core::Json::array()), dest_app("b", "fam-site.pages.dev")}))),
       two},
      {post_fails, "error: Cloudflare API POST /accounts/acc1/access/apps \u2192 HTTP 500: boom\n"},
      {get(answer({{"success", true}})),
       "error: Cloudflare API GET /accounts/acc1/access/apps \u2192 result is not a list of applications\n"},
      {get(text(200, "<html>")), ""},
  };
  for (const auto& c : cases) {
    routes(c.routes);
    CliRun r = vesk({"share", "access-plan", "--pages-project", "fam-site", "--email", "a@x.org", "--apply", "--project", "p"},
                    api_env());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.rfind("error: Cloudflare API GET /accounts/acc1/access/apps \u2192 answer is not JSON: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(fs::exists(invite_list()));
  }

  routes({{"GET " + APPS, ok(core::Json::array())}, {"POST " + APPS, ok({{"id", "n"}})}});
  const size_t before = requests().size();
  struct Refusal {
    Env env;
    std::string project;
    std::string err;
  } refusals[] = {
      {{{"VESK_CF_API_BASE", api_base}, {"CLOUDFLARE_ACCOUNT_ID", "acc1"}}, "p",
       "error: CLOUDFLARE_API_TOKEN required to apply Access (or use --dry-run)\n"},
      {{{"VESK_CF_API_BASE", api_base}, {"CLOUDFLARE_API_TOKEN", TOKEN}, {"CLOUDFLARE_ACCOUNT_ID", " "}}, "p",
       "error: CLOUDFLARE_ACCOUNT_ID (or VESK_CF_ACCOUNT_ID) required to apply Access\n"},
      {api_env(), "nope", "error: project not found: nope" + root_note() + "\n"},
      {{{"VESK_CF_API_BASE", "http://example.org"}, {"CLOUDFLARE_API_TOKEN", TOKEN}, {"VESK_CF_ACCOUNT_ID", "acc1"}}, "p",
       "error: VESK_CF_API_BASE must be an https URL (http only for a loopback host): http://example.org\n"},
  };
  for (const auto& c : refusals) {
    CliRun r = vesk({"share", "access-plan", "--pages-project", "fam-site", "--email", "a@x.org", "--apply", "--project",
                     c.project},
                    c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(requests().size(), before);
  EXPECT_FALSE(fs::exists(invite_list()));
}

// Plain http carries the API token only to a literal loopback address; a host name that merely starts like one
// is a name that resolves anywhere.
TEST_F(ShareAccess, PlainHttpOnlyToALiteralLoopbackAddress) {
  routes({{"GET " + APPS, ok(core::Json::array())}});
  const std::vector<std::string> refused = {"http://127.evil.example",       "http://127.0.0.1.evil.example:8080",
                                            "http://localhost.evil.example", "http://127.0.0.1@evil.example",
                                            "http://[::2]:80",               "http://0x7f.0.0.1"};
  for (const auto& url : refused) {
    CliRun r = vesk({"share", "access-status", "--pages-project", "fam-site"},
                    {{"VESK_CF_API_BASE", url}, {"CLOUDFLARE_API_TOKEN", TOKEN}, {"CLOUDFLARE_ACCOUNT_ID", "acc1"}});
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_EQ(r.err, "error: VESK_CF_API_BASE must be an https URL (http only for a loopback host): " + url + "\n");
  }
  EXPECT_TRUE(requests().empty());
  const std::string port = api_base.substr(api_base.rfind(':'));
  for (const auto& url : std::vector<std::string>{api_base, "http://localhost" + port, "http://127.0.0.1" + port + "/"}) {
    CliRun r = vesk({"share", "access-status", "--pages-project", "fam-site"},
                    {{"VESK_CF_API_BASE", url}, {"CLOUDFLARE_API_TOKEN", TOKEN}, {"CLOUDFLARE_ACCOUNT_ID", "acc1"}});
    EXPECT_EQ(r.status, 0) << url << ": " << r.err;
  }
}

// The preflight proves the token by asking the API, and believes neither a token merely set nor one refused.
TEST_F(ShareAccess, PreflightAsksTheApiWhetherTheTokenWorks) {
  const std::string user = "GET /client/v4/user/tokens/verify";
  const std::string account = "GET /client/v4/accounts/acc1/tokens/verify";
  auto verified = [](const std::string& status) { return core::Json{{"status", 200}, {"json", {{"success", true}, {"result", {{"id", "t1"}, {"status", status}}}}}}; };
  const core::Json refused = {{"status", 401}, {"json", {{"success", false}, {"errors", {{{"code", 1000}, {"message", "Invalid API Token"}}}}}}};
  fs::path none = base / "no-wrangler";
  fs::create_directories(none);
  const std::string connected = "Cloudflare looks connected \u2014 you can turn on login or publish.";
  struct Case {
    core::Json routes;
    bool ok;
    std::string hint;  // the whole hint, or its beginning when it ends in "("
    size_t asked;
  } cases[] = {
      {{{user, verified("active")}}, true, connected, 1},
      {{{user, refused}, {account, verified("active")}}, true, connected, 2},
      {{{user, refused}}, false,
       "Cloudflare did not accept CLOUDFLARE_API_TOKEN (Cloudflare API GET /user/tokens/verify \u2192 HTTP 401: "
       "{\"success\": false, \"errors\": [{\"code\": 1000, \"message\": \"Invalid API Token\"}]}) \u2014 set a working "
       "token, or run `wrangler login`.",
       2},
      {{{user, verified("disabled")}, {account, refused}}, false,
       "Cloudflare did not accept CLOUDFLARE_API_TOKEN (the token is not active) \u2014 set a working token, or run "
       "`wrangler login`.",
       2},
  };
  for (const auto& c : cases) {
    routes(c.routes);
    const size_t before = requests().size();
    Env env = api_env();
    env.emplace_back("PATH", none.string());
    CliRun r = vesk({"share", "cf-check", "--json"}, env);
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.out;
    core::Json out = core::parse_json(r.out);
    EXPECT_EQ(out["ok"], c.ok);
    EXPECT_EQ(out["hint"], c.hint);
    EXPECT_EQ(out["token_set"], true);
    EXPECT_EQ(out["account_set"], true);
    auto seen = requests();
    ASSERT_EQ(seen.size(), before + c.asked);
    EXPECT_EQ(seen[before]["path"], "/client/v4/user/tokens/verify");
    EXPECT_EQ(seen[before]["headers"]["authorization"], "Bearer " + TOKEN);
    EXPECT_EQ(r.out.find(TOKEN), std::string::npos);
  }
}

TEST_F(ShareAccess, StatusTellsWhetherTheSiteIsGated) {
  auto status = [](bool gated, const core::Json& emails, const core::Json& id, const core::Json& reason) {
    return core::dump_json({{"gated", gated}, {"domain", "fam-site.pages.dev"}, {"emails", emails}, {"app_id", id}, {"reason", reason}});
  };
  EXPECT_EQ(core::dump_json(share::access_status("fam-site")),
            status(false, core::Json::array(), nullptr, "missing_credentials"));
  use_api();
  routes({{"GET " + APPS, ok(core::Json::array({app("other", "other.pages.dev", core::Json::array())}))}});
  EXPECT_EQ(core::dump_json(share::access_status("fam-site")), status(false, core::Json::array(), nullptr, "no_app"));
  routes({{"GET " + APPS, ok(core::Json::array({app("app-9", "fam-site.pages.dev", {{{"everyone", core::Json::object()}}})}))}});
  EXPECT_EQ(core::dump_json(share::access_status("fam-site")), status(false, core::Json::array(), "app-9", "no_emails"));
  routes({{"GET " + APPS,
           ok(core::Json::array({app("app-9", "fam-site.pages.dev",
                   {{{"email", {{"email", " A@X.org "}}}}, {{"email", "b@y.org"}}, {{"email", {{"email", "a@x.org"}}}},
                    {{"email", 5}}, {{"email", {{"email", "noat"}}}}})}))}});
  EXPECT_EQ(core::dump_json(share::access_status("fam-site")), status(true, {"a@x.org", "b@y.org"}, "app-9", nullptr));

  share::save_access_emails(at(), {"Z@x.org"}, std::nullopt);
  CliRun r = vesk({"share", "access-status", "--pages-project", "fam-site", "--project", "p", "--json"}, api_env());
  EXPECT_EQ(r.status, 0) << r.err;
  core::Json expected = core::parse_json(status(true, {"a@x.org", "b@y.org"}, "app-9", nullptr));
  expected["local_emails"] = {"z@x.org"};
  EXPECT_EQ(r.out, core::dump_json(expected));
  EXPECT_EQ(core::read_file(invite_list()).find("pages_project"), std::string::npos);
}

TEST_F(ShareAccess, AFamilyDeployGoesAheadOnlyBehindTheGate) {
  write_truth(family_tree());
  write_script(base / "bin/fake-wrangler", "exit 0");
  Env env = api_env();
  env.emplace_back("VESK_WRANGLER", (base / "bin/fake-wrangler").string());
  routes({{"GET " + APPS, ok(core::Json::array({app("app-9", "vesk-p.pages.dev", core::Json::array())}))}});
  CliRun blocked = vesk({"share", "deploy", "--project", "p"}, env);
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err.rfind("error: Family publish blocked: Cloudflare Access is not on for vesk-p.pages.dev", 0), 0u);
  EXPECT_FALSE(fs::exists(project / "share/dist"));

  routes({{"GET " + APPS, ok(core::Json::array({app("app-9", "vesk-p.pages.dev", {{{"email", {{"email", "a@x.org"}}}}})}))}});
  CliRun r = vesk({"share", "deploy", "--project", "p"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("deploy: OK")),
            "deploy: OK\nreminder: mode=family expects Cloudflare Access on this hostname (vesk share access-plan \u2026)\n");
  EXPECT_TRUE(fs::exists(project / "share/last_deploy.json"));
}
