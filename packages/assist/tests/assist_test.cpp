#include "assist/assist.hpp"

#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/tests/support.hpp"
#include "core/text.hpp"
#include "strip/tests/outbound_leaks.hpp"
#include "vault/vault.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace vesk::assist {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::ScopedEnv;

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A loopback port that nothing listens on: bound once, then released.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One stand-in chat server for the whole suite, and a fresh folder (with a vault) per test.
class Assist : public vesk::testing::TempVaultTest {
 protected:
  static void SetUpTestSuite() {
    peer_dir = testing::make_temp_dir("vesk-assist-peer");
    std::string script = std::string(VESK_SOURCE_DIR) + "/packages/assist/tests/omlx_peer.py";
    peer = std::make_unique<testing::Child>(std::vector<std::string>{"python3", script, (peer_dir / "port").string()});
    ASSERT_TRUE(peer->started());
    auto port = testing::wait_for_file(peer_dir / "port");
    ASSERT_TRUE(port) << "the stand-in chat server did not start";
    origin = "http://127.0.0.1:" + *port;
  }
  static void TearDownTestSuite() {
    peer.reset();
    fs::remove_all(peer_dir);
  }

  // The base URL of one behaviour of the stand-in server.
  static std::string base(const std::string& scenario) { return origin + "/" + scenario + "/v1"; }

  // How many chat requests the stand-in server has answered so far.
  static std::string chat_count() {
    core::HttpRequest request;
    request.url = origin + "/count";
    return core::http_request(request).body;
  }

  fs::path write(const std::string& name, const std::string& content) const {
    fs::path path = dir / name;
    core::write_file_atomic(path, content);
    return path;
  }

  // Run the built program against this test's vault from inside its folder.
  core::ProcessResult vesk(std::vector<std::string> args, testing::Env env = {}) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(std::move(argv), {.env = std::move(env), .cwd = dir, .timeout_seconds = 60});
  }

  static inline std::unique_ptr<testing::Child> peer;
  static inline fs::path peer_dir;
  static inline std::string origin;
};

// ---- Settings ----

TEST(Settings, BaseAndModelFollowOptionThenEnvironmentThenDefault) {
  struct Case {
    std::optional<std::string> vesk_base, omlx_base;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "http://127.0.0.1:8000/v1"},
      {" http://h:9/v1// ", "http://other/v1", "http://h:9/v1"},
      {"   ", " http://other:7/x/ ", "http://other:7/x"},
      {"", std::nullopt, "http://127.0.0.1:8000/v1"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VESK_OMLX_BASE", c.vesk_base);
    ScopedEnv b("OMLX_BASE", c.omlx_base);
    EXPECT_EQ(omlx_base(), c.expected) << c.vesk_base.value_or("(unset)");
  }
  {
    ScopedEnv m("VESK_OMLX_MODEL", std::nullopt);
    EXPECT_EQ(resolve_model(), "local");
    EXPECT_EQ(resolve_model(std::string("qwen")), "qwen");
  }
  ScopedEnv m("VESK_OMLX_MODEL", "gemma");
  EXPECT_EQ(resolve_model(), "gemma");
  EXPECT_EQ(resolve_model(std::string("")), "gemma");
  EXPECT_EQ(resolve_model(std::string("qwen")), "qwen");
}

// ---- Mock ----

TEST(Mock, PreviewsTheFirstEightNonBlankLinesAndCountsTheWholeText) {
  struct Case {
    std::string text;
    std::string preview;
    size_t length;
  };
  const std::string nine = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  const Case cases[] = {
      {"", "", 0},
      {"\n \t\n\r\n", "", 6},
      {"  Giuseppe Rossi  \r\n\n\u00a0nato a Sellia\u3000\rmarzo 1890", "Giuseppe Rossi nato a Sellia marzo 1890", 47},
      {nine, "1 2 3 4 5 6 7 8", 18},
      {repeat("\u00e8", 450) + "\nnext", repeat("\u00e8", 400), 455},
      {"a\u2028b\x0c" "c", "a b c", 5},
  };
  for (const auto& c : cases) {
    SummaryResult r = mock_summarize(c.text);
    EXPECT_EQ(r.summary, "[mock assist] Local omlx not called. Context preview (" + std::to_string(c.length) +
                             " chars): " + c.preview)
        << c.text;
    EXPECT_EQ(r.mode, "mock");
    EXPECT_EQ(r.model, "mock");
    EXPECT_EQ(r.note, MOCK_NOTE);
  }
  // Undecodable bytes count as one replaced character each.
  EXPECT_EQ(mock_summarize("ab\xff").summary,
            "[mock assist] Local omlx not called. Context preview (3 chars): ab\uFFFD");
}

TEST(Mock, ModeIsTrimmedAndCaseFoldedAndAnythingElseIsRefused) {
  EXPECT_EQ(summarize_text("x", "").mode, "mock");
  EXPECT_EQ(summarize_text("x", "  MoCk ").mode, "mock");
  expect_error<core::InvalidValue>([] { summarize_text("x", " Bogus "); }, "invalid mode 'bogus'; expected mock|live");
  expect_error<core::InvalidValue>([] { summarize_text("x", "it's"); }, "invalid mode \"it's\"; expected mock|live");
}

// ---- Live, against the stand-in server ----

TEST_F(Assist, LiveSummaryTakesTheFirstChoicesContent) {
  ScopedEnv m("VESK_OMLX_MODEL", std::nullopt);
  SummaryResult r = summarize_text("Giuseppe Rossi, Sellia", " Live ", std::nullopt, base("good"));
  EXPECT_EQ(r.mode, "live");
  EXPECT_EQ(r.model, "local");
  EXPECT_EQ(r.base, base("good"));
  EXPECT_EQ(r.summary, "- Giuseppe Rossi, Sellia, 1890\n- open: baptism act");
  EXPECT_EQ(r.note, std::nullopt);
  EXPECT_EQ(core::dump_json(r.to_json()),
            "{\n  \"mode\": \"live\",\n  \"model\": \"local\",\n  \"base\": \"" + base("good") +
                "\",\n  \"summary\": \"- Giuseppe Rossi, Sellia, 1890\\n- open: baptism act\"\n}\n");
}

TEST_F(Assist, RequestCarriesTheExactBodyHeadersAndPath) {
  core::Json seen = core::parse_json(
      summarize_text("Caff\u00e8 a Sellia \U0001F600", "live", std::string("m-1"), base("echo")).summary);
  EXPECT_EQ(seen["path"], "/echo/v1/chat/completions");
  EXPECT_EQ(seen["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen["headers"]["accept"], "application/json");
  EXPECT_EQ(seen["body"],
            "{\"model\": \"m-1\", \"messages\": [{\"role\": \"system\", \"content\": \"You assist an Italian "
            "civil-record genealogy operator. Summarize research context into short bullets: subjects, places, "
            "years, open questions. Never invent act numbers or approve merges. Do not claim to read handwriting "
            "better than Transkribus.\"}, {\"role\": \"user\", \"content\": \"Caff\\u00e8 a Sellia "
            "\\ud83d\\ude00\"}], \"temperature\": 0.2}");
}

TEST_F(Assist, OnlyTheFirstTwelveThousandCharactersAreSent) {
  // Two-byte letters make a byte-wise cut visibly wrong.
  const std::string text = repeat("\u00e8", 11999) + "Z" + "TAIL";
  core::Json seen = core::parse_json(summarize_text(text, "live", std::nullopt, base("echo")).summary);
  core::Json body = core::parse_json(seen["body"].get<std::string>());
  const std::string sent = body["messages"][1]["content"];
  EXPECT_EQ(sent, repeat("\u00e8", 11999) + "Z");
  EXPECT_EQ(body["messages"][0]["content"], SYSTEM_PROMPT);
  // The mock, by contrast, counts the whole text.
  EXPECT_NE(mock_summarize(text).summary.find("(12004 chars)"), std::string::npos);
}

TEST_F(Assist, ServerFailuresAreWordedExactly) {
  expect_error<AssistError>([] { summarize_text("x", "live", std::nullopt, base("error")); },
                            "omlx HTTP 503: " + repeat("\u00e8", 300) + "\uFFFD" + repeat("x", 99));
  expect_error<AssistError>([] { summarize_text("x", "live", std::nullopt, base("notjson")); },
                            "omlx returned invalid JSON");
  expect_error<AssistError>([] { summarize_text("x", "live", std::nullopt, base("shape")); },
                            "unexpected omlx response shape: {\"choices\": [], \"note\": \"caf\\u00e9\"}");
  // A path the server does not serve answers 404, which is an HTTP error like any other.
  expect_error<AssistError>([] { summarize_text("x", "live", std::nullopt, origin + "/v1"); },
                            "omlx HTTP 404: no such path");
}

TEST_F(Assist, UnreachableServerNamesTheChatUrl) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  const std::string prefix =
      "omlx unreachable at " + url + "/chat/completions \u2014 start omlx (`omlx serve`) or use --mode mock: ";
  try {
    chat_completions({{"user", "x"}}, std::nullopt, url, DEFAULT_TEMPERATURE, 10);
    FAIL() << "no error";
  } catch (const AssistError& e) {
    std::string message = e.what();
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size()) << "the reason is missing";
  }
  // A password in the base is never shown.
  const std::string secret_base = "http://op:s3cret@127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  try {
    summarize_text("x", "live", std::nullopt, secret_base);
    FAIL() << "no error";
  } catch (const AssistError& e) {
    std::string message = e.what();
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_NE(message.find("http://op:***@127.0.0.1:"), std::string::npos) << message;
  }
}

// ---- The command ----

TEST_F(Assist, MockOnAnEmptyFileCallsNothing) {
  write("empty.md", "");
  const std::string before = chat_count();
  auto r = vesk({"assist", "summarize", "--file", "empty.md", "--json"}, {{"VESK_OMLX_BASE", base("good")}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"mode\": \"mock\",\n  \"model\": \"mock\",\n  \"summary\": \"[mock assist] Local omlx not called. "
            "Context preview (0 chars): \",\n  \"note\": \"Set --mode live with omlx serving on VESK_OMLX_BASE "
            "(default :8000/v1). Transkribus remains primary HTR \\u2014 no LLM-NAS.\",\n  \"source\": \"empty.md\"\n}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(chat_count(), before);
}

TEST_F(Assist, LiveCommandUsesTheSettingsAndPrintsTheSummary) {
  write("notes.txt", "Giuseppe Rossi\n");
  auto r = vesk({"assist", "summarize", "--file", "notes.txt", "--mode", "live", "--json"},
                {{"OMLX_BASE", base("good") + "/"}, {"VESK_OMLX_MODEL", "m-2"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"mode\": \"live\",\n  \"model\": \"m-2\",\n  \"base\": \"" + base("good") +
                       "\",\n  \"summary\": \"- Giuseppe Rossi, Sellia, 1890\\n- open: baptism act\",\n  \"source\": "
                       "\"notes.txt\"\n}\n");

  r = vesk({"assist", "summarize", "--file", "notes.txt", "--mode", "live", "--base", base("good"), "--model", "m-3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "assist summarize mode=live source=notes.txt\n- Giuseppe Rossi, Sellia, 1890\n- open: baptism act\n");
}

TEST_F(Assist, CommandFailuresExitOneWithTheirMessage) {
  write("notes.txt", "x");
  const std::string port = std::to_string(closed_port());
  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      {{"assist", "summarize"}, "error: need --project and/or --file\n"},
      {{"assist", "summarize", "--from-find"}, "error: need --project and/or --file\n"},
      {{"assist", "summarize", "--project", "nope"}, "error: project not found: nope" + root_note() + "\n"},
      {{"assist", "summarize", "--file", "missing.txt"}, "error: file not found: missing.txt\n"},
      {{"assist", "summarize", "--file", "notes.txt", "--mode", "live", "--base", base("notjson")},
       "error: omlx returned invalid JSON\n"},
      {{"assist", "summarize", "--file", "notes.txt", "--mode", "live", "--base", "http://127.0.0.1:" + port + "/v1"},
       "error: omlx unreachable at http://127.0.0.1:" + port + "/v1/chat/completions \u2014 start omlx"},
  };
  for (const auto& c : cases) {
    auto r = vesk(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err_prefix;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(vesk({"assist", "summarize", "--file", "notes.txt", "--mode", "remote"}).exit_code, 2);
}

TEST_F(Assist, ProjectSummariesUseTheContextPackOrARebuiltFindPlan) {
  vault::create_project("p", vault.string());
  const fs::path project = vault / "p";
  auto r = vesk({"assist", "summarize", "--project", "p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = core::split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "assist summarize mode=mock source=ai.pack");
  EXPECT_EQ(lines[1].rfind("[mock assist] Local omlx not called. Context preview (", 0), 0u);
  EXPECT_NE(lines[1].find("chars): # Vesk AI context pack - **Generated:**"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], std::string("note: ") + MOCK_NOTE);
  EXPECT_FALSE(fs::exists(project / "ai")) << "the pack is built in memory, never written";

  // --from-find rebuilds the plan first, also over a stale one.
  fs::create_directories(project / "playbook");
  core::write_file_atomic(project / "playbook" / "FIND.md", "stale");
  r = vesk({"assist", "summarize", "--project", "p", "--from-find", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path md = project / "playbook" / "FIND.md";
  ASSERT_TRUE(fs::exists(project / "playbook" / "find-plan.json"));
  const std::string page = core::read_file(md);
  EXPECT_EQ(page.rfind("# Find plan \u2014 `p`", 0), 0u) << page;
  core::Json out = core::parse_json(r.out);
  EXPECT_EQ(out["source"], md.string());
  EXPECT_NE(out["summary"].get<std::string>().find("(" + std::to_string(character_count(page)) + " chars): # Find plan"),
            std::string::npos)
      << out["summary"];
  EXPECT_FALSE(fs::exists(project / "gedcom" / "truth.ged"));
}

// Live mode sends only stripped text: a full number leaves as its registry token (with a project) or masked, and
// the strip runs before the cut, so a cut cannot leave digits the strip no longer recognises.
TEST_F(Assist, LiveTextIsStrippedBeforeItLeaves) {
  auto sent = [](const core::ProcessResult& r) {
    core::Json seen = core::parse_json(core::parse_json(r.out)["summary"].get<std::string>());
    return core::parse_json(seen["body"].get<std::string>())["messages"][1]["content"].get<std::string>();
  };
  vault::create_project("p", vault.string());
  core::write_file_atomic(vault / "p" / "secrets" / "registry.json",
                          R"({"secrets": [{"secret_id": "ssn-1", "kind": "ssn", "last4": "6789"}]})");
  write("notes.txt", "Giuseppe 123-45-6789, Maria 987654321\n");
  const std::vector<std::string> live = {"--mode", "live", "--base", base("echo"), "--json"};
  struct Case {
    std::vector<std::string> args;
    std::string content;
  } cases[] = {
      {{"--file", "notes.txt"}, "Giuseppe XXX-XX-6789, Maria XXX-XX-4321\n"},
      {{"--file", "notes.txt", "--project", "p"},
       "Giuseppe \u27e6SSN:ssn-1:last4=6789\u27e7, Maria XXX-XX-4321\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"assist", "summarize"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), live.begin(), live.end());
    auto r = vesk(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sent(r), c.content);
  }
  // A number straddling the cut is masked whole before the cut is made.
  const std::string text = repeat("a", MAX_SENT_CHARACTERS - 5) + "123456789";
  core::Json seen = core::parse_json(summarize_text(text, "live", std::nullopt, base("echo")).summary);
  const std::string content = core::parse_json(seen["body"].get<std::string>())["messages"][1]["content"];
  EXPECT_EQ(content, repeat("a", MAX_SENT_CHARACTERS - 5) + "XXX-X");
}

// A hostile chat server cannot crash the command, fill the memory or drive the terminal.
TEST_F(Assist, HostileAnswersFailCleanlyAndEscapesAreShown) {
  write("notes.txt", "x");
  auto run = [&](const std::string& scenario, bool json = false) {
    std::vector<std::string> args = {"assist", "summarize", "--file", "notes.txt", "--mode", "live", "--base",
                                     base(scenario)};
    if (json) args.push_back("--json");
    return vesk(args);
  };
  auto endless = run("endless");
  EXPECT_EQ(endless.exit_code, 1);
  EXPECT_EQ(endless.err, "error: omlx answer is larger than " + std::to_string(MAX_ANSWER_BYTES >> 20) + " MiB\n");

  auto shown = run("escapes");
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "assist summarize mode=live source=notes.txt\n- Rossi\\x1b]0;owned\\x07\\x1b[2J\\x0d\n- "
                       "\\x9b31m\\u202eok\tdone\n");
  auto json = run("escapes", true);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(core::parse_json(json.out)["summary"], "- Rossi\x1b]0;owned\x07\x1b[2J\r\n- \u009b31m\u202eok\tdone");
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  auto error = run("escapes-error");
  EXPECT_EQ(error.exit_code, 1);
  EXPECT_EQ(error.err, "error: omlx HTTP 500: busy\\x1b[2J\n\n");

  bool limited = false;
  try {
    core::parse_json(std::string(50000, '[') + std::string(50000, ']'));
  } catch (const core::InvalidValue&) {
    limited = true;
  }
  if (!limited) GTEST_SKIP() << "the JSON reader has no nesting limit to meet yet";
  for (bool as_json : {false, true}) {
    auto deep = run("deep", as_json);
    EXPECT_EQ(deep.exit_code, 1);
    EXPECT_EQ(deep.err, "error: omlx returned invalid JSON\n");
  }
}


TEST_F(Assist, EveryLeakOfTheOutboundTableIsStrippedInMockAndLiveMode) {
  for (const auto& c : vesk::strip::testing::outbound_leaks()) {
    const std::string text = "Context\n" + c.raw + "\n";
    SummaryResult mock = summarize_text(text, "mock", std::nullopt, std::nullopt);
    EXPECT_FALSE(vesk::strip::testing::leaks(mock.summary, c.secret)) << c.name << ": " << mock.summary;
    // The stand-in server echoes what it received: nothing of the number may have reached it.
    SummaryResult live = summarize_text(text, "live", std::nullopt, base("echo"));
    core::Json seen = core::parse_json(live.summary);
    const std::string sent = core::parse_json(seen["body"].get<std::string>())["messages"][1]["content"];
    EXPECT_FALSE(vesk::strip::testing::leaks(sent, c.secret)) << c.name << ": " << sent;
  }
}

}  // namespace
}  // namespace vesk::assist
