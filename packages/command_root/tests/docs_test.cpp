#include "command_root/command_root.hpp"
#include "command_root/docs.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace core = vesk::core;
namespace cli = vesk::cli;
namespace fs = std::filesystem;
using vesk::command_root::bash_completion;
using vesk::command_root::build_parser;
using vesk::command_root::manual_page;
using vesk::command_root::zsh_completion;

namespace {

// Every command a person may type (hidden ones serve the scripts themselves).
void walk(const cli::Command& cmd, const std::function<void(const cli::Command&)>& visit) {
  visit(cmd);
  for (const auto& c : cmd.children())
    if (!c->is_hidden()) walk(*c, visit);
}

// The words a user types to reach a node, program name first.
std::vector<std::string> words_of(const cli::Command& cmd) {
  std::vector<std::string> words;
  for (const cli::Command* c = &cmd; c; c = c->parent()) words.insert(words.begin(), c->name());
  return words;
}

std::string shell_word(const std::string& w) { return "'" + w + "'"; }

struct Case {
  std::vector<std::string> typed;  // the command line up to the word being completed
  std::set<std::string> expected;
};

// Every case the tree implies: the options of each node, its sub-commands, the choices of each option.
std::vector<Case> cases_from_tree(const cli::Parser& parser) {
  std::vector<Case> cases;
  walk(parser.root(), [&](const cli::Command& cmd) {
    auto words = words_of(cmd);
    Case opts{words, {"--help"}};
    opts.typed.push_back("--");
    if (&cmd == &parser.root()) opts.expected.insert("--version");
    for (const auto& a : cmd.arguments()) {
      if (a.is_positional()) continue;
      opts.expected.insert(a.name);
      if (!a.negative_name.empty()) opts.expected.insert(a.negative_name);
      if (!a.choices.empty()) {
        Case ch{words, std::set<std::string>(a.choices.begin(), a.choices.end())};
        ch.typed.push_back(a.name);
        ch.typed.push_back("");
        cases.push_back(ch);
      }
    }
    cases.push_back(opts);
    if (!cmd.children().empty()) {
      Case subs{words, {}};
      subs.typed.push_back("");
      for (const auto& c : cmd.children())
        if (!c->is_hidden()) subs.expected.insert(c->name());
      cases.push_back(subs);
    }
  });
  return cases;
}

std::set<std::string> split_words(const std::string& line) {
  std::set<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.insert(w);
  return out;
}

class Docs : public vesk::testing::TempVaultTest {};

// One shell run answers every case: each case prints its completions on one line.
void check_completion(const std::string& shell, const std::string& script, const std::string& driver_head,
                      const std::string& call, const fs::path& dir) {
  auto parser = build_parser();
  auto cases = cases_from_tree(parser);
  ASSERT_GT(cases.size(), 100u);
  core::write_file_atomic(dir / "completion", script);
  std::string driver = driver_head;
  for (const auto& c : cases) {
    driver += "t";
    for (const auto& w : c.typed) driver += " " + shell_word(w);
    driver += "\n";
  }
  auto r = core::run_process({.argv = {shell, "-c", driver, "driver", (dir / "completion").string()}, .timeout_seconds = 120});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << "no answer for " << call;
    std::string typed;
    for (const auto& w : c.typed) typed += w + " ";
    EXPECT_EQ(split_words(line), c.expected) << shell << " completing: " << typed;
  }
}

TEST_F(Docs, BashCompletesEveryGroupOptionAndChoiceOfTheTree) {
  const std::string head =
      "source \"$1\"\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _vesk_complete; "
      "echo \"${COMPREPLY[*]}\"; }\n";
  check_completion("bash", bash_completion(build_parser()), head, "bash", dir);
}

TEST_F(Docs, ZshCompletesEveryGroupOptionAndChoiceOfTheTree) {
  if (!core::find_executable("zsh")) GTEST_SKIP() << "zsh is not installed";
  // compadd and _files belong to the completion system; stand-ins print what would be offered.
  const std::string head =
      "compadd() { [[ $1 == -- ]] && shift; print -r -- \"$*\"; }\n"
      "_files() { print -r -- FILES; }\n"
      "compdef() { :; }\n"
      "source \"$1\"\n"
      "t() { local -a words; words=(\"$@\"); CURRENT=$#; _vesk; }\n";
  check_completion("zsh", zsh_completion(build_parser()), head, "zsh", dir);
}

TEST_F(Docs, BashCompletionStepsOverOptionValuesAndCompletesInlineChoices) {
  core::write_file_atomic(dir / "completion", bash_completion(build_parser()));
  const std::string driver =
      "source \"$1\"\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _vesk_complete; "
      "echo \"${COMPREPLY[*]}\"; }\n"
      // A global option's value that happens to be a group name is not taken for the group.
      "t vesk --vault-root portal po\n"
      "t vesk portal fs run --mode=c\n"
      "t vesk portal fs run --project x --m\n";
  auto r = core::run_process({.argv = {"bash", "-c", driver, "driver", (dir / "completion").string()}});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, "portal\n--mode=cassette\n--mode\n");
}

// Project folders come from clients' bundles too, so their names are untrusted: pressing Tab must never run what
// a name holds, in either shell, and only names of the id alphabet are offered.
TEST_F(Docs, CompletionNeverEvaluatesVaultIds) {
  const std::vector<std::string> hostile = {"p$(touch PWNED1)", "p`touch PWNED2`", "p${IFS}x", "p'q\"", "p*", "p\nq"};
  for (const std::string& name : std::vector<std::string>{"plain-case", hostile[0], hostile[1], hostile[2], hostile[3],
                                                          hostile[4], hostile[5]}) {
    fs::create_directories(vault / name);
    core::write_file_atomic(vault / name / "vault.json", "{\"project_id\": \"x\"}\n");
  }
  fs::create_directories(dir / "bin");
  fs::create_symlink(VESK_BIN, dir / "bin" / "vesk");
  core::write_file_atomic(dir / "completion.bash", bash_completion(build_parser()));
  core::write_file_atomic(dir / "completion.zsh", zsh_completion(build_parser()));
  const std::string path = (dir / "bin").string() + ":" + core::get_env("PATH").value_or("/usr/bin:/bin");
  const std::string bash_driver =
      "source \"$1\"\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _vesk_complete; "
      "printf '%s\\n' \"${COMPREPLY[@]}\"; }\n"
      "t vesk --vault-root \"$2\" status --project ''\n"
      "t vesk --vault-root \"$2\" status --project p\n";
  auto r = run({"bash", "-c", bash_driver, "driver", (dir / "completion.bash").string(), vault.string()},
               {{"PATH", path}}, std::nullopt, dir);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, "plain-case\nplain-case\n");
  if (core::find_executable("zsh")) {
    const std::string zsh_driver =
        "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\"; }\n"
        "_files() { print -r -- FILES; }\n"
        "compdef() { :; }\n"
        "source \"$1\"\n"
        "t() { local -a words; words=(\"$@\"); CURRENT=$#; _vesk; }\n"
        "t vesk --vault-root \"$2\" status --project ''\n";
    auto z = run({"zsh", "-c", zsh_driver, "driver", (dir / "completion.zsh").string(), vault.string()},
                 {{"PATH", path}}, std::nullopt, dir);
    ASSERT_TRUE(z.ok()) << z.err;
    EXPECT_NE(z.out.find("plain-case"), std::string::npos) << z.out;
  }
  EXPECT_FALSE(fs::exists(dir / "PWNED1"));
  EXPECT_FALSE(fs::exists(dir / "PWNED2"));
}

// A run builds only the group its command line names: that group must read exactly as in the whole tree, and
// lines that name no group exactly get the whole tree.
TEST(LazyTree, AGroupBuiltAloneIsTheGroupOfTheWholeTree) {
  const cli::Parser whole = build_parser();
  for (const auto& group : whole.root().children()) {
    SCOPED_TRACE(group->name());
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{group->name()}, {"--vault-root", "/v", group->name(), "x"},
          {"--vault=/v", group->name()}, {"--vault-r", "/v", group->name(), "--help"}}) {
      const cli::Parser alone = vesk::command_root::build_parser_for(argv);
      EXPECT_EQ(alone.help_text(alone.root()), whole.help_text(whole.root()));
      const cli::Command* mine = nullptr;
      for (const auto& c : alone.root().children()) {
        if (c->name() == group->name()) mine = c.get();
      }
      ASSERT_NE(mine, nullptr);
      std::vector<std::string> want, got;
      walk(*group, [&](const cli::Command& c) { want.push_back(whole.help_text(c)); });
      walk(*mine, [&](const cli::Command& c) { got.push_back(alone.help_text(c)); });
      EXPECT_EQ(got, want);
    }
  }
  for (const std::vector<std::string>& argv : {std::vector<std::string>{}, {"--help"}, {"statsu"}, {"-x", "status"}}) {
    const cli::Parser p = vesk::command_root::build_parser_for(argv);
    ASSERT_EQ(p.root().children().size(), whole.root().children().size());
    for (size_t i = 0; i < whole.root().children().size(); ++i) {
      EXPECT_EQ(p.root().children()[i]->children().size(), whole.root().children()[i]->children().size());
    }
  }
}

TEST(Manual, HasAnEntryForEveryCommandAndOption) {
  auto parser = build_parser();
  const std::string page = manual_page(parser, "2026-01-01");
  auto roff = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  walk(parser.root(), [&](const cli::Command& cmd) {
    if (!cmd.children().empty()) return;
    std::string path;
    for (const auto& w : words_of(cmd)) path += (path.empty() ? "" : " ") + w;
    auto at = page.find(".TP\n\\fB" + roff(path) + "\\fR");
    ASSERT_NE(at, std::string::npos) << path;
    auto next = page.find("\n.TP\n\\fB" + roff("vesk "), at + 1);
    const std::string entry = page.substr(at, next == std::string::npos ? std::string::npos : next - at);
    for (const auto& a : cmd.arguments()) {
      EXPECT_NE(entry.find(a.is_positional() ? a.metavar : roff(a.name)), std::string::npos) << path << " " << a.name;
    }
  });
  EXPECT_EQ(page.rfind(".TH VESK 1 \"2026-01-01\" \"vesk ", 0), 0u);
}

TEST_F(Docs, ManualRendersWithoutErrors) {
  if (!core::find_executable("groff")) GTEST_SKIP() << "groff is not installed";
  core::write_file_atomic(dir / "vesk.1", manual_page(build_parser(), "2026-01-01"));
  auto r = core::run_process({.argv = {"groff", "-man", "-Tutf8", "-ww", "-rHY=0", (dir / "vesk.1").string()}});
  ASSERT_TRUE(r.ok()) << r.err;
  // Overlong words may not fit a line; anything else (bad escapes, unknown macros) is a fault.
  std::istringstream warnings(r.err);
  std::string w;
  while (std::getline(warnings, w)) EXPECT_TRUE(w.find("cannot adjust line") != std::string::npos || w.find("can't break line") != std::string::npos) << w;
  EXPECT_NE(r.out.find("portal"), std::string::npos);
  EXPECT_EQ(r.out.find("\\["), std::string::npos) << "an escape was printed literally";
}

// Every group, command and option of the tree explains itself in --help.
TEST(Help, EveryNodeAndOptionHasHelpText) {
  auto parser = build_parser();
  walk(parser.root(), [&](const cli::Command& cmd) {
    if (&cmd != &parser.root()) {
      EXPECT_FALSE(cmd.help().empty()) << cmd.path();
    }
    for (const auto& a : cmd.arguments()) EXPECT_FALSE(a.help.empty()) << cmd.path() << " " << a.name;
  });
}

}  // namespace
