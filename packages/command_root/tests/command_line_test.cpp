// The command line as scripts and shells use it: the current project, suggestions for slips, and completion of
// ids from the vault through bash and zsh themselves.
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::testing::TempVaultTest;

namespace {

class CommandLine : public TempVaultTest {
 protected:
  void make_project(const std::string& id) {
    auto r = vesk({"project", "new", id});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
};

TEST_F(CommandLine, CurrentProjectComesFromTheEnvironmentOrAProjectFile) {
  make_project("alpha");
  make_project("beta");
  // VESK_PROJECT names the project when --project is not given.
  auto r = vesk({"status", "--json"}, {{"VESK_PROJECT", "alpha"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"project_id\": \"alpha\""), std::string::npos) << r.out;
  // An explicit --project wins.
  r = vesk({"status", "--json", "--project", "beta"}, {{"VESK_PROJECT", "alpha"}});
  EXPECT_NE(r.out.find("\"project_id\": \"beta\""), std::string::npos) << r.out;

  // A .vesk-project file in a folder above the current one.
  const fs::path work = dir / "case" / "letters" / "scans";
  fs::create_directories(work);
  core::write_file_atomic(dir / "case" / ".vesk-project", "beta\n");
  auto here = run({VESK_BIN, "--vault-root", vault.string(), "status", "--json"}, {}, std::nullopt, work);
  ASSERT_EQ(here.exit_code, 0) << here.err;
  EXPECT_NE(here.out.find("\"project_id\": \"beta\""), std::string::npos) << here.out;
  // The environment wins over the file.
  here = run({VESK_BIN, "--vault-root", vault.string(), "status", "--json"}, {{"VESK_PROJECT", "alpha"}},
             std::nullopt, work);
  EXPECT_NE(here.out.find("\"project_id\": \"alpha\""), std::string::npos) << here.out;
  // A command that changes the project takes its lock for the project the environment names.
  r = vesk({"intake", "add", (dir / "case" / ".vesk-project").string()}, {{"VESK_PROJECT", "alpha"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(vault / "alpha" / "intake-manifest.json"));
  EXPECT_FALSE(fs::exists(vault / "beta" / "intake-manifest.json"));
}

TEST_F(CommandLine, MissingProjectSaysHowToSetOne) {
  auto r = run({VESK_BIN, "--vault-root", vault.string(), "truth", "review"}, {}, std::nullopt, dir);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("the following arguments are required: --project"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("VESK_PROJECT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(".vesk-project"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CommandLine, SlipsGetTheClosestNameOnTheUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string hint;  // "" when nothing is near enough to suggest
  };
  const std::vector<Case> cases = {
      {{"stauts"}, "did you mean 'status'?"},
      {{"truth", "aprove"}, "did you mean 'approve'?"},
      {{"citizenship", "checklst"}, "did you mean 'checklist'?"},
      {{"truth", "review", "--projetc", "x"}, "did you mean '--project'?"},
      {{"project", "list", "--jsno"}, "did you mean '--json'?"},
      {{"citizenship", "status", "--project", "p", "--doc", "d", "--set", "recieved"}, "did you mean 'received'?"},
      {{"truth", "zzzzzzzz"}, ""},
  };
  for (const auto& c : cases) {
    auto r = vesk(c.args);
    std::string line = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exit_code, 2) << line << "\n" << r.err;
    if (c.hint.empty()) {
      EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.hint), std::string::npos) << line << "\n" << r.err;
    }
  }
}

// Completion asks the program for the ids, so the program's folder goes first on PATH.
class IdCompletion : public CommandLine {
 protected:
  void SetUp() override {
    CommandLine::SetUp();
    make_project("rossi");
    make_project("bianchi");
    fs::create_directories(vault / "rossi/proposals");
    core::write_file_atomic(vault / "rossi/proposals/prop_aaa111.json", "{\"status\": \"pending\"}");
    core::write_file_atomic(vault / "rossi/proposals/prop_bbb222.json", "{\"status\": \"pending\"}");
    // Decided proposals are not offered: approve and reject refuse them.
    core::write_file_atomic(vault / "rossi/proposals/prop_ccc333.json", "{\"status\": \"approved\"}");
    core::write_file_atomic(vault / "rossi/proposals/prop_ddd444.json", "{\"status\": \"rejected\"}");
    fs::create_directories(vault / "rossi/playbook/tasks");
    core::write_file_atomic(vault / "rossi/playbook/tasks/task_ant_0001.json", "{}");
    core::write_file_atomic(vault / "rossi/playbook/tasks/manifest.json", "{}");
    fs::create_directories(vault / "rossi/inbox/evidence");
    core::write_file_atomic(vault / "rossi/inbox/evidence/ep_fs_77.json", "{}");
    auto script = run({VESK_BIN, "completion", "bash"});
    ASSERT_EQ(script.exit_code, 0);
    core::write_file_atomic(dir / "vesk.bash", script.out);
    script = run({VESK_BIN, "completion", "zsh"});
    core::write_file_atomic(dir / "_vesk", script.out);
    path = fs::path(VESK_BIN).parent_path().string() + ":/usr/bin:/bin";
  }

  // Each line of `lines` is a command line ending in the word being completed; return one answer a line.
  std::vector<std::string> complete(const std::string& shell, const std::string& head,
                                    const std::vector<std::string>& lines, const vesk::testing::Env& env = {}) {
    std::string driver = head;
    for (const auto& l : lines) driver += "t " + l + "\n";
    vesk::testing::Env full = {{"PATH", path}};
    full.insert(full.end(), env.begin(), env.end());
    auto r = run({shell, "-c", driver, "driver", (dir / (shell == "bash" ? "vesk.bash" : "_vesk")).string()}, full);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string path;
};

TEST_F(IdCompletion, BashOffersIdsFromTheVault) {
  const std::string head =
      "source \"$1\"\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _vesk_complete; "
      "echo \"${COMPREPLY[*]}\"; }\n";
  const std::string root = "--vault-root '" + vault.string() + "'";
  auto answers = complete("bash", head,
                          {
                              "vesk " + root + " status --project ''",
                              "vesk " + root + " status --project=r",
                              "vesk " + root + " truth approve --project rossi ''",
                              "vesk " + root + " truth propose --project rossi ''",
                              "vesk " + root + " portal antenati run --project rossi --task ''",
                              "vesk " + root + " truth approve ''",
                          },
                          {{"VESK_PROJECT", "bianchi"}});
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], "bianchi rossi");
  EXPECT_EQ(answers[1], "--project=rossi");
  EXPECT_EQ(answers[2], "prop_aaa111 prop_bbb222");
  EXPECT_EQ(answers[3], "ep_fs_77");
  EXPECT_EQ(answers[4], "task_ant_0001") << "the plan's manifest is not a task";
  EXPECT_EQ(answers[5], "") << "VESK_PROJECT names bianchi, which has no proposals";
}

TEST_F(IdCompletion, ZshOffersIdsFromTheVault) {
  if (!core::find_executable("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string head =
      "compadd() { [[ $1 == -- ]] && shift; print -r -- \"$*\"; }\n"
      "_files() { print -r -- FILES; }\n"
      "compdef() { :; }\n"
      "source \"$1\"\n"
      "t() { local -a words; words=(\"$@\"); CURRENT=$#; _vesk; }\n";
  const std::string root = "--vault-root '" + vault.string() + "'";
  auto answers = complete("zsh", head,
                          {
                              "vesk " + root + " status --project ''",
                              "vesk " + root + " truth approve --project rossi ''",
                          });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "bianchi rossi");
  EXPECT_EQ(answers[1], "prop_aaa111 prop_bbb222");
}

}  // namespace
