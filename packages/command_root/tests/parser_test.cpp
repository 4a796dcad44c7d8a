#include "cli/cli.hpp"
#include "command_root/command_root.hpp"
#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace cli = vesk::cli;

namespace {

// A small tree exercising every kind of argument; handlers record what they received.
struct Fixture {
  cli::Parser parser{"tool", "a tool"};
  std::optional<cli::Args> seen;
  int result = 0;

  Fixture() {
    parser.root().option("--vault-root", "where");
    auto record = [this](const cli::Args& a) {
      seen = a;
      return result;
    };
    auto& g = parser.root().group("grp", "a group");
    g.command("leaf", "a leaf")
        .option("--project", "project id")
        .required()
        .option("--portals")
        .option("--mode")
        .choices({"cassette", "live"})
        .default_value(std::string("cassette"))
        .integer("--max-tasks")
        .default_value(12LL)
        .repeatable("--email")
        .flag("--json")
        .tristate("--flag-quarro-fail")
        .tristate("--flag-minor")
        .optional_positional("TEXT")
        .handler(record);
    g.group("inner", "nested").command("many", "gathers").positionals("PATHS").handler(record);
  }

  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome run(std::vector<std::string> argv) {
    std::ostringstream out, err;
    seen.reset();
    int status = parser.run(argv, out, err);
    return {status, out.str(), err.str()};
  }
};

}  // namespace

TEST(Parser, FullAbbreviatedAndInlineOptionForms) {
  Fixture f;
  auto o = f.run({"--vault-root=/v", "grp", "leaf", "--proj", "p1", "--max=7", "--email", "a@x", "--email=b@x",
                  "--json", "--no-flag-q", "--flag-m", "hello"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto& a = *f.seen;
  EXPECT_EQ(a.vault_root(), "/v");
  EXPECT_EQ(a.text("project"), "p1");
  EXPECT_EQ(a.integer("max_tasks"), 7);
  EXPECT_EQ(a.list("email"), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_TRUE(a.flag("json"));
  EXPECT_EQ(a.tristate("flag_quarro_fail"), false);
  EXPECT_EQ(a.tristate("flag_minor"), true);
  EXPECT_EQ(a.text("text"), "hello");
  EXPECT_EQ(a.text("mode"), "cassette");
}

TEST(Parser, DefaultsAndAbsentValues) {
  Fixture f;
  ASSERT_EQ(f.run({"grp", "leaf", "--project", "p"}).status, 0);
  const auto& a = *f.seen;
  EXPECT_FALSE(a.vault_root());
  EXPECT_FALSE(a.get("portals"));
  EXPECT_FALSE(a.get("text"));
  EXPECT_FALSE(a.flag("json"));
  EXPECT_FALSE(a.tristate("flag_minor"));
  EXPECT_EQ(a.integer("max_tasks"), 12);
  EXPECT_TRUE(a.list("email").empty());
}

TEST(Parser, HandlerResultIsTheExitStatus) {
  Fixture f;
  f.result = 1;
  EXPECT_EQ(f.run({"grp", "leaf", "--project", "p"}).status, 1);
  f.result = 0;
  EXPECT_EQ(f.run({"grp", "leaf", "--project", "p"}).status, 0);
}

TEST(Parser, UsageErrorsExitTwoBeforeAnyHandler) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{}, "tool: error: the following arguments are required: command"},
      {{"grp"}, "tool grp: error: the following arguments are required: sub-command"},
      {{"nope"}, "invalid choice: 'nope' (choose from 'grp')"},
      {{"gr", "leaf"}, "invalid choice: 'gr'"},
      {{"grp", "lea", "--project", "p"}, "invalid choice: 'lea' (choose from 'leaf', 'inner')"},
      {{"grp", "leaf"}, "the following arguments are required: --project"},
      {{"grp", "leaf", "--project"}, "argument --project: expected one argument"},
      {{"grp", "leaf", "--project", "p", "--mode", "fast"},
       "argument --mode: invalid choice: 'fast' (choose from 'cassette', 'live')"},
      {{"grp", "leaf", "--project", "p", "--max-tasks", "x"}, "argument --max-tasks: invalid int value: 'x'"},
      {{"grp", "leaf", "--project", "p", "--flag"}, "ambiguous option: --flag could match --flag-quarro-fail, --flag-minor"},
      {{"grp", "leaf", "--project", "p", "--json=yes"}, "argument --json: ignored explicit argument 'yes'"},
      {{"grp", "leaf", "--project", "p", "--bogus"}, "unrecognized arguments: --bogus"},
      {{"grp", "leaf", "--project", "p", "a", "b"}, "unrecognized arguments: b"},
      {{"grp", "leaf", "--project", "p", "--vault-root", "/v"}, "unrecognized arguments: --vault-root"},
      {{"grp", "--vault-root", "/v", "leaf", "--project", "p"}, "unrecognized arguments: --vault-root"},
      {{"grp", "inner", "many"}, "the following arguments are required: PATHS"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto o = f.run(c.argv);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_FALSE(f.seen) << "handler ran for " << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("usage: tool", 0), 0u) << o.err;
  }
}

TEST(Parser, HelpAtEveryLevelExitsZero) {
  for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"grp", "--help"}, {"grp", "inner", "-h"}, {"grp", "leaf", "--he"},
           {"grp", "leaf", "--mode", "bogus", "-h"}}) {
    Fixture f;
    auto o = f.run(argv);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("usage: tool", 0), 0u);
    EXPECT_FALSE(f.seen);
  }
  Fixture f;
  auto leaf = f.run({"grp", "leaf", "-h"}).out;
  for (const char* expected : {"--project PROJECT", "project id", "{cassette,live}", "--flag-minor, --no-flag-minor",
                               "[TEXT]"})
    EXPECT_NE(leaf.find(expected), std::string::npos) << expected << "\n" << leaf;
}

TEST(Parser, VersionOnlyAtTheTopAndOnlyWhenOffered) {
  Fixture f;
  EXPECT_EQ(f.run({"--version"}).status, 2);  // not offered: an unknown option
  f.parser.set_version("tool 9.9.9");
  for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{{"--version"}, {"--vers"}, {"--version", "grp"}}) {
    auto o = f.run(argv);
    EXPECT_EQ(o.status, 0) << argv[0];
    EXPECT_EQ(o.out, "tool 9.9.9\n");
  }
  // Below the top it is an ordinary unknown option; "--v" is ambiguous with --vault-root.
  EXPECT_EQ(f.run({"grp", "leaf", "--project", "p", "--version"}).status, 2);
  auto ambiguous = f.run({"--v"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_NE(ambiguous.err.find("ambiguous option: --v could match --vault-root, --version"), std::string::npos);
  EXPECT_NE(f.run({"-h"}).out.find("--version"), std::string::npos);
  EXPECT_FALSE(f.seen);
}

TEST(Parser, DoubleDashAndDashValues) {
  Fixture f;
  ASSERT_EQ(f.run({"grp", "leaf", "--project", "p", "--", "--json"}).status, 0);
  EXPECT_EQ(f.seen->text("text"), "--json");
  EXPECT_FALSE(f.seen->flag("json"));
  ASSERT_EQ(f.run({"grp", "leaf", "-", "--project", "p", "--max-tasks", "-3"}).status, 0);
  EXPECT_EQ(f.seen->text("text"), "-");
  EXPECT_EQ(f.seen->integer("max_tasks"), -3);
  ASSERT_EQ(f.run({"grp", "inner", "many", "a", "b", "c"}).status, 0);
  EXPECT_EQ(f.seen->list("paths").size(), 3u);
}

TEST(Parser, FailuresInsideHandlersBecomeStatusOneWithTheirMessage) {
  cli::Parser p("tool", "");
  p.root().command("a").handler([](const cli::Args&) -> int { throw vesk::core::NotFound("project not found: x"); });
  p.root().command("b").handler([](const cli::Args&) -> int { throw vesk::core::ExitRequest(1, "stop here"); });
  p.root().command("c").handler([](const cli::Args&) -> int { throw std::runtime_error("boom"); });
  std::ostringstream out, err;
  EXPECT_EQ(p.run({"a"}, out, err), 1);
  EXPECT_EQ(p.run({"b"}, out, err), 1);
  EXPECT_EQ(p.run({"c"}, out, err), 1);
  EXPECT_EQ(err.str(), "project not found: x\nstop here\ntool: error: boom\n");
}

TEST(Parser, ComposedTreeListsGroupsInOrderAndEveryLeafHasAHandler) {
  auto parser = vesk::command_root::build_parser();
  std::vector<std::string> groups;
  for (const auto& g : parser.root().children()) groups.push_back(g->name());
  const std::vector<std::string> expected = {"status", "project", "vault",  "intake", "strip",       "htr",   "concierge", "playbook",
                                            "find",    "share",  "portal", "wire",        "tint",  "ai",        "job",
                                            "mail",    "assist", "citizenship", "audit", "truth", "completion"};
  EXPECT_EQ(groups, expected);
  std::function<void(const cli::Command&)> walk = [&](const cli::Command& c) {
    if (c.children().empty()) {
      EXPECT_TRUE(c.bound_handler()) << c.path();
    }
    for (const auto& child : c.children()) walk(*child);
  };
  walk(parser.root());
}
