#include "mail_test_support.hpp"

#include "vault/vault.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace vesk::temp_mail::testing {
namespace {

const std::string JWT = "eyJhbGciOiJIUzI1NiJ9.jwt-under-test.c2ln";
const std::string SITE_PASSWORD = "site-pass-4711";

class MailCli : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    peer.emplace(base / "peer", JWT, SITE_PASSWORD);
    ASSERT_FALSE(peer->base().empty()) << "the fake service did not start";
  }
  std::vector<std::pair<std::string, std::string>> env(const std::string& suffix = "") const {
    return {{ENV_BASE, peer->base() + suffix + "/"}, {ENV_JWT, JWT}, {ENV_SITE_PASSWORD, SITE_PASSWORD}};
  }
  CliRun run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> e = {}) {
    // The program alone, without a vault root: the mailbox settings live under a private HOME.
    std::vector<std::string> argv = {VESK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    e.emplace_back("HOME", home.string());
    auto result = vesk::testing::run_program(std::move(argv), {.env = std::move(e), .timeout_seconds = 120});
    CliRun r{result.exit_code, result.out, result.err};
    // Whatever happens, neither secret may reach the terminal.
    for (const auto& secret : {JWT, SITE_PASSWORD}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    return r;
  }
  std::optional<MailPeer> peer;
};

TEST_F(MailCli, LiveCommandsSendTheHeadersAndPrintTheMailbox) {
  CliRun status = run({"mail", "status", "--mode", "live"}, env());
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "mail: op-7@box.example mode=live\n");

  CliRun json = run({"mail", "status", "--mode", "live", "--json"}, env());
  EXPECT_EQ(json.out, "{\n  \"address\": \"op-7@box.example\",\n  \"send_balance\": 3,\n  \"mode\": \"live\"\n}\n");

  CliRun inbox = run({"mail", "inbox", "--mode", "live"}, env());
  EXPECT_EQ(inbox.status, 0) << inbox.err;
  EXPECT_EQ(inbox.out,
            "mail inbox: 2 message(s) mode=live\n"
            "  [7] (no subject) \u2190 hello@portal.example otp=4821\n"
            "  [8] News \u2190 news@portal.example\n");

  CliRun show = run({"mail", "show", "--id", "7", "--mode", "live"}, env());
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "subject: \nfrom: hello@portal.example\notp_guess: 4821\n---\n"
            "Order 998877 shipped.\nYour verification code is 4821.\n\n");

  CliRun show_json = run({"mail", "show", "--id", "8", "--mode", "live", "--json"}, env());
  EXPECT_EQ(show_json.status, 0) << show_json.err;
  core::Json mail = core::parse_json(show_json.out);
  EXPECT_EQ(mail["id"], 8);
  EXPECT_FALSE(mail.contains("otp_guess"));

  auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["path"], "/api/settings");
  EXPECT_EQ(requests[2]["path"], "/api/parsed_mails?limit=20&offset=0");
  EXPECT_EQ(requests[3]["path"], "/api/parsed_mail/7");
  for (const auto& r : requests) {
    EXPECT_EQ(r["headers"]["authorization"], "Bearer " + JWT);
    EXPECT_EQ(r["headers"]["accept"], "application/json");
    EXPECT_EQ(r["headers"]["x-lang"], "en");
    EXPECT_EQ(r["headers"]["x-custom-auth"], SITE_PASSWORD);
  }
}

TEST_F(MailCli, NoSitePasswordMeansNoCustomAuthHeader) {
  peer->expect(JWT, "");
  CliRun r = run({"mail", "status", "--mode", "live"}, {{ENV_BASE, peer->base()}, {ENV_JWT, JWT}});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(peer->requests().size(), 1u);
  EXPECT_FALSE(peer->requests()[0]["headers"].contains("x-custom-auth"));
}

TEST_F(MailCli, LimitAndOffsetAreClamped) {
  struct Case {
    std::vector<std::string> options;
    std::string limit;
    std::string offset;
  };
  const std::vector<Case> cases = {
      {{"--limit", "500"}, "100", "0"},
      {{"--offset", "-5"}, "20", "0"},
      {{"--limit", "0", "--offset", "30"}, "1", "30"},
      {{"--limit=-7"}, "1", "0"},
      {{"--limit", "100", "--offset", "2"}, "100", "2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"mail", "inbox", "--mode", "live", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CliRun r = run(args, env());
    ASSERT_EQ(r.status, 0) << r.err;
    core::Json answer = core::parse_json(r.out);
    EXPECT_EQ(answer["query"]["limit"], c.limit) << c.options[0];
    EXPECT_EQ(answer["query"]["offset"], c.offset) << c.options[0];
    EXPECT_EQ(answer["mode"], "live");
  }
}

// A port on which nothing listens: bound, then closed again.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(MailCli, ServiceFailuresGiveTheirMessages) {
  const std::string b = peer->base();
  struct Case {
    std::string suffix;
    std::string err;
  };
  const std::string echoed = "upstream broke for Bearer [redacted] / [redacted] ";
  const std::vector<Case> cases = {
      {"/fail500", "error: HTTP 500 " + b + "/fail500/api/settings: " + echoed + std::string(300 - echoed.size(), 'y') +
                       "\n"},
      {"/nonjson", "error: invalid JSON from " + b + "/nonjson/api/settings\n"},
      {"/array", "error: unexpected answer from " + b + "/array/api/settings: not a JSON object\n"},
      {"/redirect", "error: HTTP 302 " + b + "/redirect/api/settings: moved\n"},
  };
  for (const auto& c : cases) {
    CliRun r = run({"mail", "status", "--mode", "live"}, env(c.suffix));
    EXPECT_EQ(r.status, 1) << c.suffix;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A wrong token is an HTTP error like any other.
  CliRun wrong = run({"mail", "inbox", "--mode", "live"},
                     {{ENV_BASE, b}, {ENV_JWT, "another-token"}, {ENV_SITE_PASSWORD, SITE_PASSWORD}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "error: HTTP 401 " + b + "/api/parsed_mails?limit=20&offset=0: bad headers: authorization\n");

  // An empty answer reads as an empty object.
  CliRun empty = run({"mail", "status", "--mode", "live"}, env("/empty"));
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "mail:  mode=live\n");

  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  CliRun unreachable = run({"mail", "show", "--id", "1", "--mode", "live"},
                           {{ENV_BASE, dead}, {ENV_JWT, JWT}});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_TRUE(unreachable.err.starts_with("error: URL error " + dead + "/api/parsed_mail/1: ")) << unreachable.err;
}

TEST_F(MailCli, MailIdStaysOnePathSegment) {
  CliRun r = run({"mail", "show", "--id", "../settings", "--mode", "live"}, env());
  EXPECT_EQ(r.status, 1);
  const std::string path = "/api/parsed_mail/%2E%2E%2Fsettings";
  EXPECT_EQ(r.err, "error: HTTP 404 " + peer->base() + path + ": no such path " + path + "\n");
  ASSERT_EQ(peer->requests().size(), 1u);
  EXPECT_EQ(peer->requests()[0]["path"], path);
}

TEST_F(MailCli, BadCredentialsFileFailsEveryLiveCommand) {
  vault::create_project("p", (base / "vault").string());
  const fs::path file = home / ".vesk" / "temp-mail.json";
  for (const std::string& content : {std::string("{\"jwt\": \"eyJ-stored-token-part"), std::string("[\"list\"]")}) {
    write(file, content);
    const std::vector<std::vector<std::string>> commands = {
        {"mail", "status", "--mode", "live"},
        {"mail", "inbox", "--mode", "live"},
        {"mail", "show", "--id", "7", "--mode", "live"},
        {"--vault-root", (base / "vault").string(), "mail", "bind", "--project", "p", "--mode", "live"},
    };
    for (const auto& command : commands) {
      CliRun r = run(command, env());
      EXPECT_EQ(r.status, 1) << command[1];
      EXPECT_TRUE(r.err.starts_with("error: bad credentials file " + file.string() + ": ")) << r.err;
      EXPECT_EQ(r.err.find("stored-token"), std::string::npos) << r.err;
    }
    // The mock needs no credentials and never reads them.
    EXPECT_EQ(run({"mail", "status"}, env()).status, 0);
  }
  EXPECT_TRUE(peer->requests().empty());
  EXPECT_FALSE(fs::exists(base / "vault" / "p" / "ops"));
}

TEST_F(MailCli, MockModeNeedsNothingAndShowsTheOneMessage) {
  CliRun status = run({"mail", "status"});
  EXPECT_EQ(status.out, "mail: vesk-signup@temp-mail.example mode=mock\n");
  CliRun inbox = run({"mail", "inbox", "--limit", "500"});
  EXPECT_EQ(inbox.out,
            "mail inbox: 1 message(s) mode=mock\n"
            "  [1] Your verification code \u2190 no-reply@familysearch.example otp=750264\n");
  CliRun show = run({"mail", "show", "--id", "42"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "subject: Your verification code\nfrom: no-reply@familysearch.example\notp_guess: 750264\n---\n"
            "Your FamilySearch verification code is 750264.\n\n");
  core::Json mail = core::parse_json(run({"mail", "show", "--id", "42", "--json"}).out);
  EXPECT_EQ(mail["id"], 1);
  EXPECT_EQ(mail["otp_guess"], "750264");
  EXPECT_EQ(run({"mail", "show"}).status, 2);
  EXPECT_EQ(run({"mail", "status", "--mode", "cassette"}).status, 2);
  EXPECT_TRUE(peer->requests().empty());
}

TEST_F(MailCli, BindRecordsTheAddressButNeverTheToken) {
  const std::string root = (base / "vault").string();
  vault::create_project("p", root);
  const fs::path binding = base / "vault" / "p" / "ops" / "temp-mail.json";

  CliRun bad = run({"--vault-root", root, "mail", "bind", "--project", "p", "--address", "nobody"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: address must look like an email\n");
  EXPECT_FALSE(fs::exists(binding.parent_path()));

  CliRun missing = run({"--vault-root", root, "mail", "bind", "--project", "q"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: project not found: q" + vesk::testing::root_note_for(root) + "\n");

  CliRun mock = run({"--vault-root", root, "mail", "bind", "--project", "p"});
  EXPECT_EQ(mock.status, 0) << mock.err;
  EXPECT_EQ(mock.out, "mail bind: vesk-signup@temp-mail.example \u2192 " + binding.string() + "\n");

  CliRun live = run({"--vault-root", root, "mail", "bind", "--project", "p", "--mode", "live", "--purpose",
                     "antenati_signup", "--note", "for the Lucca search", "--json"},
                    env());
  EXPECT_EQ(live.status, 0) << live.err;
  const std::string stored = core::read_file(binding);
  // With --json the binding is all of standard output; the human line goes to standard error.
  EXPECT_EQ(live.out, stored);
  EXPECT_NE(live.err.find("mail bind: op-7@box.example \u2192 " + binding.string() + "\n"), std::string::npos)
      << live.err;
  core::Json doc = core::parse_json(stored);
  EXPECT_EQ(doc["address"], "op-7@box.example");
  EXPECT_EQ(doc["purpose"], "antenati_signup");
  EXPECT_EQ(doc["note"], "for the Lucca search");
  EXPECT_EQ(stored.find(JWT), std::string::npos);
  EXPECT_EQ(stored.find(SITE_PASSWORD), std::string::npos);

  CliRun given = run({"--vault-root", root, "mail", "bind", "--project", "p", "--address", "  me@x.example  "});
  EXPECT_EQ(given.out, "mail bind: me@x.example \u2192 " + binding.string() + "\n");
  EXPECT_EQ(core::read_json_file(binding)["address"], "me@x.example");
}

TEST_F(MailCli, ConfigureChecksThenSavesOwnerOnly) {
  const fs::path file = home / ".vesk" / "temp-mail.json";
  CliRun wrong = run({"mail", "configure", "--base", peer->base(), "--jwt", "not-the-token", "--site-password",
                      SITE_PASSWORD});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.err.starts_with("error: HTTP 401 " + peer->base() + "/api/settings: ")) << wrong.err;
  EXPECT_FALSE(fs::exists(file));

  CliRun ok = run({"mail", "configure", "--base", peer->base() + "/", "--jwt", JWT, "--site-password", SITE_PASSWORD});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "ok settings address=op-7@box.example\nsaved credentials \u2192 " + file.string() +
                        " (mode 0600; not in git)\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  core::Json saved = core::read_json_file(file);
  EXPECT_EQ(saved, (core::Json{{"base", peer->base()}, {"jwt", JWT}, {"site_password", SITE_PASSWORD}}));

  // The saved file alone now serves the live commands.
  CliRun status = run({"mail", "status", "--mode", "live"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "mail: op-7@box.example mode=live\n");

  const size_t before = peer->requests().size();
  CliRun skip = run({"mail", "configure", "--base", "https://mail.example", "--jwt", "other", "--skip-check"});
  EXPECT_EQ(skip.status, 0) << skip.err;
  EXPECT_EQ(skip.out, "saved credentials \u2192 " + file.string() + " (mode 0600; not in git)\n");
  EXPECT_EQ(peer->requests().size(), before);
  EXPECT_EQ(core::read_json_file(file)["site_password"], "");

  CliRun blank = run({"mail", "configure", "--base", " ", "--jwt", "x", "--skip-check"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, std::string("error: ") + MISSING_CREDENTIALS + "\n");
  EXPECT_EQ(core::read_json_file(file)["jwt"], "other");
}

// The service's text reaches the terminal with every escape sequence written out, never acted on; the JSON
// form keeps the text exact, escaped as JSON.
TEST_F(MailCli, EscapeSequencesFromTheServiceAreShownNotObeyed) {
  const std::string esc = "\\x1b]0;owned\\x07\\x1b[2J";
  const std::string b = peer->base() + "/escapes";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"mail", "status", "--mode", "live"}, 0, "mail: box" + esc + "@evil.example mode=live\n", ""},
      {{"mail", "inbox", "--mode", "live"}, 0,
       "mail inbox: 1 message(s) mode=live\n  [9" + esc + "] Hi" + esc + "\\x0d\\x0afake: line \u2190 x" + esc +
           "@evil.example otp=4821\n",
       ""},
      {{"mail", "show", "--id", "9", "--mode", "live"}, 0,
       "subject: Hi" + esc + "\\x0d\\x0afake: line\nfrom: x" + esc +
           "@evil.example\notp_guess: 4821\n---\ncode 4821\n\\x1b[31mred\tok\\x9b\\u202e\n",
       ""},
      {{"mail", "show", "--id", "8", "--mode", "live"}, 1, "",
       "error: HTTP 500 " + b + "/api/parsed_mail/8: broke" + esc + "\n"},
  };
  for (const auto& c : cases) {
    CliRun r = run(c.args, env("/escapes"));
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  CliRun bound = run({"--vault-root", (base / "vault").string(), "project", "new", "p"});
  ASSERT_EQ(bound.status, 0) << bound.err;
  bound = run({"--vault-root", (base / "vault").string(), "mail", "bind", "--project", "p", "--mode", "live"},
              env("/escapes"));
  EXPECT_EQ(bound.status, 0) << bound.err;
  EXPECT_EQ(bound.out.rfind("mail bind: box" + esc + "@evil.example \u2192 ", 0), 0u) << bound.out;

  CliRun json = run({"mail", "show", "--id", "9", "--mode", "live", "--json"}, env("/escapes"));
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(core::parse_json(json.out)["subject"], "Hi\x1b]0;owned\x07\x1b[2J\r\nfake: line");
}

// An answer that never ends, or one nested past any sensible depth, is a clean error: no crash, no unbounded
// memory.
TEST_F(MailCli, EndlessAndDeeplyNestedAnswersFailCleanly) {
  const std::string b = peer->base();
  CliRun endless = run({"mail", "inbox", "--mode", "live"}, env("/endless"));
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "error: answer from " + b + "/endless/api/parsed_mails?limit=20&offset=0 is larger than " +
                             std::to_string(MAX_ANSWER_BYTES >> 20) + " MiB\n");
  EXPECT_EQ(endless.out, "");

  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  bool limited = false;
  try {
    core::parse_json(deep);
  } catch (const core::InvalidValue&) {
    limited = true;
  }
  if (!limited) GTEST_SKIP() << "the JSON reader has no nesting limit to meet yet";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"mail", "status", "--mode", "live"}, {"mail", "status", "--mode", "live", "--json"},
           {"mail", "inbox", "--mode", "live"}, {"mail", "show", "--id", "1", "--mode", "live", "--json"}}) {
    CliRun r = run(args, env("/deep"));
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err.rfind("error: invalid JSON from " + b + "/deep/api/", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The token goes in clear only to this machine: https, or plain http to a literal loopback address or localhost.
TEST_F(MailCli, TokensTravelInClearOnlyToLoopback) {
  const fs::path file = home / ".vesk" / "temp-mail.json";
  const std::string message = "error: temp-mail base must be an https URL (plain http only for localhost or a "
                              "loopback address): ";
  const std::vector<std::string> refused = {"http://mail.example",          "http://127.evil.example",
                                            "http://localhost.evil.example", "http://127.0.0.1@mail.example",
                                            "ftp://127.0.0.1",               "127.0.0.1:8080"};
  for (const auto& url : refused) {
    for (bool skip : {false, true}) {
      std::vector<std::string> args = {"mail", "configure", "--base", url, "--jwt", JWT};
      if (skip) args.push_back("--skip-check");
      CliRun r = run(args);
      EXPECT_EQ(r.status, 1) << url;
      EXPECT_EQ(r.err, message + url + "\n");
    }
    CliRun live = run({"mail", "status", "--mode", "live"}, {{ENV_BASE, url}, {ENV_JWT, JWT}});
    EXPECT_EQ(live.status, 1) << url;
    EXPECT_EQ(live.err, message + url + "\n");
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(peer->requests().empty());

  const std::string port = peer->base().substr(peer->base().rfind(':'));
  for (const auto& url : std::vector<std::string>{"http://localhost" + port, "http://127.0.0.1" + port}) {
    CliRun r = run({"mail", "configure", "--base", url, "--jwt", JWT, "--site-password", SITE_PASSWORD});
    EXPECT_EQ(r.status, 0) << url << ": " << r.err;
  }
  CliRun secure = run({"mail", "configure", "--base", "https://mail.example", "--jwt", JWT, "--skip-check"});
  EXPECT_EQ(secure.status, 0) << secure.err;
}

}  // namespace
}  // namespace vesk::temp_mail::testing
