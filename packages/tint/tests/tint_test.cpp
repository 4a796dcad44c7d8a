#include "tint/tint.hpp"

#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/tests/support.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

namespace vesk::tint {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::ScopedEnv;

// A toolkit document for "A Sellia è comparso Giuseppe Rossi. Nel marzo 1890." (offsets in characters).
const char* TOOLKIT_OUTPUT = R"({"sentences": [
  {"tokens": [
    {"word": "A", "ner": "O", "characterOffsetBegin": 0, "characterOffsetEnd": 1},
    {"word": "Sellia", "ner": "LOC", "characterOffsetBegin": 2, "characterOffsetEnd": 8},
    {"word": "\u00e8", "ner": "O", "characterOffsetBegin": 9, "characterOffsetEnd": 10},
    {"word": "comparso", "ner": "O", "characterOffsetBegin": 11, "characterOffsetEnd": 19},
    {"word": "Giuseppe", "ner": "PER", "characterOffsetBegin": 20, "characterOffsetEnd": 28},
    {"word": "Rossi", "ner": "PER", "characterOffsetBegin": 29, "characterOffsetEnd": 34},
    {"word": ".", "ner": "O", "characterOffsetBegin": 34, "characterOffsetEnd": 35}]},
  {"tokens": [
    {"word": "Nel", "ner": "O", "characterOffsetBegin": 36, "characterOffsetEnd": 39},
    {"originalText": "marzo", "ner": "DATE", "characterOffsetBegin": 40, "characterOffsetEnd": 45},
    {"word": "1890", "ner": "DATE", "characterOffsetBegin": 46, "characterOffsetEnd": 50}]}
]})";

const std::vector<TintEntity> TOOLKIT_ENTITIES = {
    {"Sellia", "LOC", 2, 8}, {"Giuseppe Rossi", "PER", 20, 34}, {"marzo 1890", "DATE", 40, 50}};

std::function<std::optional<long long>()> fixed_ram(std::optional<long long> mb) {
  return [mb] { return mb; };
}

// Each test gets its own folder, its own TMPDIR (so leftover run folders show) and none of the
// operator's Tint settings.
class Tint : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-tint-test");
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    env.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", tmp.string()));
    for (const char* name : {"VESK_TINT_HOME", "VESK_TINT_FORCE", "VESK_TINT_JAVA", "VESK_TINT_CP", "JAVA_OPTS"}) {
      env.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    core::write_file_atomic(dir / "fixture.json", TOOLKIT_OUTPUT);
  }
  void TearDown() override {
    env.clear();
    if (!HasFailure()) fs::remove_all(dir);
  }

  void set_env(const char* name, const std::optional<std::string>& value) {
    env.emplace_back(std::make_unique<ScopedEnv>(name, value));
  }

  void executable(const fs::path& path, const std::string& body) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  // A script that records how it was called, then does `then` (by default: write the fixed output).
  std::string recording_body(const std::string& then = {}) const {
    const std::string log = (dir / "called").string();
    return "printf '%s\\n' \"$@\" > '" + log + ".args'\n"
           "printf '%s' \"$JAVA_OPTS\" > '" + log + ".opts'\n"
           "pwd > '" + log + ".cwd'\n"
           "while [ $# -gt 0 ]; do case \"$1\" in -i) in=$2; shift;; -o) out=$2; shift;; esac; shift; done\n"
           "cp \"$in\" '" + log + ".input'\n" +
           (then.empty() ? "cp '" + (dir / "fixture.json").string() + "' \"$out\"\n" : then);
  }

  // A Tint installation whose launcher script lies at `where` below it.
  fs::path fake_home(const std::string& then = {}, const std::string& where = "tint.sh") const {
    fs::path home = dir / "tint-home";
    executable(home / where, recording_body(then));
    return home;
  }

  std::string called(const std::string& what) const { return core::read_file(dir / ("called." + what)); }

  // Run folders left in TMPDIR.
  std::vector<std::string> leftovers() const { return core::list_dir_sorted(tmp); }

  core::ProcessResult vesk(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> set = {},
                           std::optional<std::string> input = std::nullopt) const {
    core::ProcessRequest request;
    request.argv = {VESK_BIN};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env_set = std::move(set);
    request.env_set.emplace_back("TMPDIR", tmp.string());
    request.stdin_data = std::move(input);
    request.cwd = dir;
    request.timeout_seconds = 60;
    return core::run_process(request);
  }

  fs::path dir;
  fs::path tmp;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

// ---- Entity grouping ----

TEST(Entities, RunsOfOneLabelFormEntitiesWithinASentence) {
  EXPECT_EQ(parse_tint_json(core::parse_json(TOOLKIT_OUTPUT)), TOOLKIT_ENTITIES);

  auto tok = [](const char* word, const char* ner, int begin, int end) {
    return core::Json{{"word", word}, {"ner", ner}, {"characterOffsetBegin", begin}, {"characterOffsetEnd", end}};
  };
  auto doc = [](std::vector<std::vector<core::Json>> sentences) {
    core::Json out = {{"sentences", core::Json::array()}};
    for (auto& tokens : sentences) out["sentences"].push_back({{"tokens", tokens}});
    return out;
  };
  struct Case {
    const char* name;
    core::Json document;
    std::vector<TintEntity> expected;
  };
  core::Json no_end = {{"word", "Rossi"}, {"ner", "PER"}, {"characterOffsetBegin", 6}};
  core::Json no_word = {{"ner", "PER"}, {"characterOffsetBegin", 6}, {"characterOffsetEnd", 9}};
  core::Json no_label = {{"word", "Anna"}, {"characterOffsetBegin", 0}, {"characterOffsetEnd", 4}};
  const std::vector<Case> cases = {
      {"adjacent labels differ", doc({{tok("Roma", "LOC", 0, 4), tok("Anna", "PER", 5, 9)}}),
       {{"Roma", "LOC", 0, 4}, {"Anna", "PER", 5, 9}}},
      {"PER O PER", doc({{tok("Anna", "PER", 0, 4), tok("e", "O", 5, 6), tok("Pia", "PER", 7, 10)}}),
       {{"Anna", "PER", 0, 4}, {"Pia", "PER", 7, 10}}},
      {"never across sentences", doc({{tok("Anna", "PER", 0, 4)}, {tok("Pia", "PER", 6, 9)}}),
       {{"Anna", "PER", 0, 4}, {"Pia", "PER", 6, 9}}},
      {"extension without end keeps the last end", doc({{tok("Anna", "PER", 0, 4), no_end}}),
       {{"Anna Rossi", "PER", 0, 4}}},
      {"start without end", doc({{no_end}}), {{"Rossi", "PER", 6, std::nullopt}}},
      {"a wordless token closes", doc({{tok("Anna", "PER", 0, 4), no_word, tok("Pia", "PER", 10, 13)}}),
       {{"Anna", "PER", 0, 4}, {"Pia", "PER", 10, 13}}},
      {"no ner is O", doc({{no_label}}), {}},
      {"not a toolkit document", core::Json::array(), {}},
      {"sentences not a list", core::Json{{"sentences", "x"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tint_json(c.document), c.expected) << c.name;

  EXPECT_EQ(TintEntity({"Sellia", "LOC", 2, std::nullopt}).to_json().dump(),
            R"({"text":"Sellia","label":"LOC","start":2,"end":null})");
}

TEST(Entities, MockMatchesFixedTermsCaseSensitivelyWithCharacterOffsets) {
  EXPECT_EQ(mock_entities("Il 3 marzo \u00e8 nato Marco Rossi a Milano; Marco Rossi"),
            (std::vector<TintEntity>{{"Marco Rossi", "PER", 18, 29}, {"Milano", "LOC", 32, 38}, {"marzo", "DATE", 5, 10}}));
  EXPECT_EQ(mock_entities("Marzo 1890, MILANO, sellia"), std::vector<TintEntity>{});
  EXPECT_EQ(mock_entities("A Sellia \u00e8 comparso Giuseppe Rossi."),
            (std::vector<TintEntity>{{"Giuseppe Rossi", "PER", 20, 34}, {"Sellia", "LOC", 2, 8}}));
}

// ---- Modes and memory ----

TEST_F(Tint, AutomaticModeFollowsHomeForceAndFreeMemory) {
  struct Case {
    std::optional<TintMode> explicit_mode;
    std::optional<std::string> home, force;
    std::optional<long long> free_mb;
    std::string mode;
    std::optional<std::string> reason;
    bool asks_memory;
  };
  const std::string low = "insufficient free RAM (2000 MiB < 4096); set VESK_TINT_FORCE=1 to override";
  const Case cases[] = {
      {TintMode::mock, "/x", "1", 8000, "mock", std::nullopt, false},
      {TintMode::live, std::nullopt, std::nullopt, 0, "live", std::nullopt, false},
      {std::nullopt, std::nullopt, "1", 8000, "mock", std::nullopt, false},
      {std::nullopt, "  ", "1", 8000, "mock", std::nullopt, false},
      {std::nullopt, "/x", "yes", 2000, "live", std::nullopt, false},
      {std::nullopt, "/x", " TRUE ", std::nullopt, "live", std::nullopt, false},
      {std::nullopt, "/x", "On", 2000, "live", std::nullopt, false},
      {std::nullopt, "/x", "0", 2000, "skipped", low, true},
      {std::nullopt, "/x", std::nullopt, 4095, "skipped",
       "insufficient free RAM (4095 MiB < 4096); set VESK_TINT_FORCE=1 to override", true},
      {std::nullopt, "/x", std::nullopt, std::nullopt, "skipped",
       "free RAM unknown; set VESK_TINT_FORCE=1 to run live Tint", true},
      {std::nullopt, "/x", std::nullopt, 4096, "live", std::nullopt, true},
  };
  for (const auto& c : cases) {
    ScopedEnv home("VESK_TINT_HOME", c.home);
    ScopedEnv force("VESK_TINT_FORCE", c.force);
    bool asked = false;
    ModeChoice choice = resolve_mode(c.explicit_mode, [&] {
      asked = true;
      return c.free_mb;
    });
    EXPECT_EQ(choice.mode, c.mode) << c.home.value_or("-") << " " << c.force.value_or("-");
    EXPECT_EQ(choice.skipped_reason, c.reason);
    EXPECT_EQ(asked, c.asks_memory);
  }
}

TEST_F(Tint, FreeMemoryFromMeminfoElseVmStat) {
  EXPECT_EQ(meminfo_available_mb("MemTotal: 16000000 kB\nMemAvailable:    8390655 kB\n"), 8193);
  EXPECT_EQ(meminfo_available_mb("MemTotal: 16000000 kB\n"), std::nullopt);
  EXPECT_THROW(meminfo_available_mb("MemAvailable: lots kB\n"), core::InvalidValue);
  const std::string vm_stat =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages free:      100000.\n"
      "Pages active:    5.\nPages inactive:   31072.\n";
  EXPECT_EQ(vm_stat_free_mb(vm_stat), 2048);  // 131072 pages of 16 KiB
  EXPECT_EQ(vm_stat_free_mb("Pages free: 256.\nPages inactive: 0.\n"), 1);  // default page size 4096
  EXPECT_EQ(vm_stat_free_mb("Pages free: 256.\n"), std::nullopt);

  // A fake vm_stat on the search path shows when the fallback is taken.
  fs::path bin = dir / "bin";
  executable(bin / "vm_stat", "printf '%s' '" + vm_stat + "'\n");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  const fs::path meminfo = dir / "meminfo";
  core::write_file_atomic(meminfo, "MemAvailable: 4194304 kB\n");
  EXPECT_EQ(free_ram_mb(meminfo), 4096);
  core::write_file_atomic(meminfo, "MemAvailable: ? kB\n");
  EXPECT_EQ(free_ram_mb(meminfo), std::nullopt) << "a parse error is unknown, with no fallback";
  core::write_file_atomic(meminfo, "MemFree: 1 kB\n");
  EXPECT_EQ(free_ram_mb(meminfo), 2048);
  EXPECT_EQ(free_ram_mb(dir / "no-meminfo"), 2048);
  ScopedEnv no_path("PATH", (dir / "empty").string());
  EXPECT_EQ(free_ram_mb(dir / "no-meminfo"), std::nullopt);
}

// ---- annotate ----

TEST_F(Tint, BlankTextIsRefusedAndSkippedModeAnswersFromTheMock) {
  for (const char* blank : {"", "  \n\t ", "\u00a0\u3000"}) {
    expect_error<core::InvalidValue>([&] { annotate(blank, TintMode::mock); }, "text must be non-empty");
  }
  fs::path home = fake_home();
  set_env("VESK_TINT_HOME", home.string());
  TintResult skipped = annotate("  A Sellia il 3 marzo \n", std::nullopt, std::nullopt, {.free_ram = fixed_ram(2000)});
  EXPECT_EQ(skipped.mode, "skipped");
  EXPECT_EQ(skipped.text, "A Sellia il 3 marzo");
  EXPECT_EQ(skipped.skipped_reason,
            "insufficient free RAM (2000 MiB < 4096); set VESK_TINT_FORCE=1 to override");
  EXPECT_EQ(skipped.entities, (std::vector<TintEntity>{{"Sellia", "LOC", 2, 8}, {"marzo", "DATE", 14, 19}}));
  EXPECT_FALSE(fs::exists(dir / "called.args")) << "the toolkit ran in skipped mode";

  set_env("VESK_TINT_FORCE", "yes");
  TintResult live = annotate("A Sellia", std::nullopt, std::nullopt, {.free_ram = fixed_ram(2000)});
  EXPECT_EQ(live.mode, "live");
  EXPECT_EQ(live.entities, TOOLKIT_ENTITIES);
}

TEST_F(Tint, LiveRunThroughTheLauncherScript) {
  fs::path home = fake_home();
  auto java_opts = std::make_unique<ScopedEnv>("JAVA_OPTS", " -Dfile.encoding=UTF-8 ");
  TintResult r = annotate("\n A Sellia \u00e8 comparso Giuseppe Rossi. \n", TintMode::live, home.string());
  EXPECT_EQ(r.mode, "live");
  EXPECT_EQ(r.skipped_reason, std::nullopt);
  EXPECT_EQ(r.entities, TOOLKIT_ENTITIES);
  EXPECT_EQ(called("input"), "A Sellia \u00e8 comparso Giuseppe Rossi.");
  EXPECT_EQ(called("opts"), "-Xmx2g -Dfile.encoding=UTF-8");
  EXPECT_EQ(called("cwd"), home.string() + "\n");

  const std::string recorded = called("args");
  auto args = core::split_lines(recorded);
  ASSERT_EQ(args.size(), 6u) << recorded;
  fs::path run = fs::path(args[3]).parent_path();
  EXPECT_EQ(run.parent_path(), tmp);
  EXPECT_EQ(run.filename().string().rfind("vesk-tint-", 0), 0u) << run;
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end()),
            (std::vector<std::string>{"-f", "json", "-i", (run / "in.txt").string(), "-o", (run / "out.json").string()}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the run folder was not removed";
  java_opts.reset();

  // Without tint.sh at the top, the one under src/main/scripts is used; a leading ~ is the home folder.
  fs::remove_all(home);
  fake_home({}, "src/main/scripts/tint.sh");
  ScopedEnv user_home("HOME", dir.string());
  EXPECT_EQ(annotate("Sellia", TintMode::live, std::string("~/tint-home")).entities, TOOLKIT_ENTITIES);
  EXPECT_EQ(called("opts"), "-Xmx2g");
}

TEST_F(Tint, LiveRunThroughJavaWithTheClassPath) {
  fs::path home = dir / "tint-home";
  fs::path java = dir / "jdk" / "java";
  executable(java, recording_body());
  set_env("VESK_TINT_JAVA", java.string());
  set_env("JAVA_OPTS", "-Dkeep=1");

  struct Case {
    std::string folder;  // made under the home
    std::optional<std::string> cp_env;
    std::string cp;
  };
  const Case cases[] = {
      {"lib", std::nullopt, (home / "lib").string() + "/*"},
      {"tint-runner/target/lib", std::nullopt, (home / "tint-runner/target/lib").string() + "/*"},
      {"src/main/scripts/lib", std::nullopt, (home / "src/main/scripts/lib").string() + "/*"},
      {"lib", "/opt/tint/a.jar:/opt/tint/b.jar", "/opt/tint/a.jar:/opt/tint/b.jar"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home);
    fs::create_directories(home / c.folder);
    ScopedEnv cp("VESK_TINT_CP", c.cp_env);
    EXPECT_EQ(annotate("Sellia", TintMode::live, home.string()).entities, TOOLKIT_ENTITIES) << c.folder;
    const std::string recorded = called("args");
    auto args = core::split_lines(recorded);
    ASSERT_EQ(args.size(), 10u) << recorded;
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (std::vector<std::string>{"-Xmx2g", "-cp", c.cp, "eu.fbk.dh.tint.runner.TintRunner", "-f"}))
        << c.folder;
    EXPECT_EQ(called("opts"), "-Dkeep=1") << "the java launcher gets the environment unchanged";
  }

  fs::remove_all(home);
  fs::create_directories(home);
  expect_error<TintError>([&] { annotate("Sellia", TintMode::live, home.string()); },
                          "Tint lib/ not found under " + home.string() +
                              " (set VESK_TINT_HOME to a Tint runner with lib/*, or set VESK_TINT_CP)");
  fs::create_directories(home / "lib");
  set_env("VESK_TINT_JAVA", (dir / "no-such-java").string());
  expect_error<TintError>([&] { annotate("Sellia", TintMode::live, home.string()); },
                          "java/tint.sh not found for Tint live mode (" + (dir / "no-such-java").string() + ")");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Tint, LiveFailuresAreReportedAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::string then;
    std::string message;
  };
  const std::string long_err = std::string(600, 'e');
  const Case cases[] = {
      {"non-zero exit", "echo ' some output'; echo '  Exception in thread main  ' >&2; exit 3\n",
       "TintRunner failed (rc=3): Exception in thread main"},
      {"only standard output", "echo ' partial ' ; exit 4\n", "TintRunner failed (rc=4): partial"},
      {"long error", "printf '%s' '" + long_err + "' >&2; exit 1\n", "TintRunner failed (rc=1): " + long_err.substr(0, 500)},
      {"killed", "kill -9 $$\n", "TintRunner failed (rc=-9): "},
      {"no output", "exit 0\n", "TintRunner produced no output file"},
      {"output not JSON", "echo '{' > \"$out\"\n", "TintRunner output is not valid JSON: "},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "tint-home");
    fs::path home = fake_home(c.then);
    try {
      annotate("Sellia", TintMode::live, home.string());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TintError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
      if (c.message.back() != ' ') {
        EXPECT_EQ(e.what(), c.message) << c.name;
      }
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }

  fs::remove_all(dir / "tint-home");
  fs::path home = fake_home("sleep 30\n");
  expect_error<TintError>([&] { annotate("Sellia", TintMode::live, home.string(), {.timeout_seconds = 0.5}); },
                          "TintRunner timed out after 0.5 s");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  expect_error<TintError>([&] { annotate("Sellia", TintMode::live); }, "live Tint requires VESK_TINT_HOME or tint_home=");
  expect_error<TintError>([&] { annotate("Sellia", TintMode::live, (dir / "nowhere").string()); },
                          "Tint home is not a directory: " + (dir / "nowhere").string());
}

// ---- The command ----

TEST_F(Tint, CommandPrintsTheMockResult) {
  auto r = vesk({"tint", "annotate", "  Giuseppe Rossi nacque a Sellia il 3 marzo.  ", "--mode", "mock", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "text": "Giuseppe Rossi nacque a Sellia il 3 marzo.",
  "entities": [
    {
      "text": "Giuseppe Rossi",
      "label": "PER",
      "start": 0,
      "end": 14
    },
    {
      "text": "Sellia",
      "label": "LOC",
      "start": 24,
      "end": 30
    },
    {
      "text": "marzo",
      "label": "DATE",
      "start": 36,
      "end": 41
    }
  ],
  "mode": "mock",
  "skipped_reason": null,
  "raw_path": null,
  "auto_merge": false
}
)");
  // Non-ASCII text stays as it is; standard input and files are read alike.
  core::write_file_atomic(dir / "act.txt", "Citt\u00e0 di Milano\n");
  for (auto args : {std::vector<std::string>{"tint", "annotate", "-"},
                    std::vector<std::string>{"tint", "annotate", "ignored", "--file", "act.txt"}}) {
    args.push_back("--json");
    r = vesk(args, {}, std::string("Citt\u00e0 di Milano\n"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    core::Json out = core::parse_json(r.out);
    EXPECT_EQ(out["text"], "Citt\u00e0 di Milano");
    EXPECT_NE(r.out.find("\"Citt\u00e0 di Milano\""), std::string::npos) << r.out;
  }

  r = vesk({"tint", "annotate", "Marco Rossi, Marzo"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "mode=mock entities=1\n  [PER] Marco Rossi\nnote: suggestions only \u2014 never auto-merge into truth.ged\n");
}

TEST_F(Tint, CommandModesAndFailures) {
  fs::path home = fake_home();
  // --tint-home alone does not switch to live.
  auto r = vesk({"tint", "annotate", "Sellia", "--tint-home", home.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("mode=mock entities=1\n", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(dir / "called.args"));

  r = vesk({"tint", "annotate", "Sellia"}, {{"VESK_TINT_HOME", home.string()}, {"VESK_TINT_FORCE", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "mode=live entities=3\n  [LOC] Sellia\n  [PER] Giuseppe Rossi\n  [DATE] marzo 1890\n"
            "note: suggestions only \u2014 never auto-merge into truth.ged\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  fs::path failing = dir / "failing-home";
  executable(failing / "tint.sh", "echo 'no model files' >&2; exit 2\n");
  const std::vector<Case> cases = {
      {{"tint", "annotate"}, 2, "error: provide TEXT or --file\n"},
      {{"tint", "annotate", " \t "}, 1, "text must be non-empty\n"},
      {{"tint", "annotate", "--file", "missing.txt"}, 1, "file not found: missing.txt\n"},
      {{"tint", "annotate", "x", "--mode", "live", "--tint-home", failing.string()}, 1,
       "TintRunner failed (rc=2): no model files\n"},
      {{"tint", "annotate", "x", "--mode", "live"}, 1, "live Tint requires VESK_TINT_HOME or tint_home=\n"},
  };
  for (const auto& c : cases) {
    r = vesk(c.args, {{"VESK_TINT_HOME", ""}});
    EXPECT_EQ(r.exit_code, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(vesk({"tint", "annotate", "x", "--mode", "auto"}).exit_code, 2);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::tint
