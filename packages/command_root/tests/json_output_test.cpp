// Every command that offers --json, run for real: its standard output is one JSON document and nothing else, so
// `vesk … --json | jq` works; the human lines go to standard error.
#include "command_root/command_root.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>

namespace core = vesk::core;
namespace cli = vesk::cli;
namespace fs = std::filesystem;

namespace {

struct Invocation {
  std::vector<std::string> args;  // after the command's path; "{P}" and the other names in braces are filled in
  bool succeeds = true;           // false: this setting has no service or browser to reach, the run fails
};

// How each command is run here. A command that offers --json and has no line here fails the test: add one.
const std::map<std::string, Invocation>& invocations() {
  static const std::map<std::string, Invocation> table = {
      {"status", {{"--project", "{P}"}}},
      {"project list", {{}}},
      {"htr submit", {{"--project", "{P}", "--image", "{IMAGE}"}}},
      {"concierge pack", {{"--project", "{P}", "--output", "{BUNDLE}", "--fernet", "--passphrase", "pw-12345678"}}},
      {"concierge import", {{"--bundle", "{BUNDLE}", "--project", "copy", "--passphrase", "pw-12345678"}}},
      {"concierge destroy", {{"--project", "copy", "--confirm", "DESTROY"}}},
      {"playbook plan", {{"--project", "{P}"}}},
      {"find plan", {{"--project", "{P}"}}},
      {"find open", {{"--url", "https://example.org/"}, false}},
      {"share deploy", {{"--project", "{P}", "--dry-run"}}},
      {"share access-status", {{"--pages-project", "rossi-family"}}},
      {"share cf-check", {{}, false}},
      {"portal fs run", {{"--project", "{P}", "--task", "{TASK_FS}"}}},
      {"portal antenati run", {{"--project", "{P}"}}},
      {"portal ancestry run", {{"--project", "{P}", "--mode", "cassette"}}},
      {"wire demo", {{"--project", "second-demo", "--auto-approve"}}},
      {"tint annotate", {{"nato a Calitri il 3 marzo 1901"}}},
      {"ai tools", {{}}},
      {"job run", {{"--project", "{P}"}}},
      {"job export", {{"--project", "{P}", "--kind", "share"}}},
      {"mail status", {{}}},
      {"mail inbox", {{}}},
      {"mail show", {{"--id", "1"}}},
      {"mail bind", {{"--project", "{P}"}}},
      {"assist summarize", {{"--project", "{P}"}}},
      {"citizenship checklist", {{"--project", "{P}"}}},
      {"citizenship applicant", {{"--project", "{P}", "@I6@"}}},
      {"citizenship line", {{"--project", "{P}"}}},
      {"citizenship lines", {{"--project", "{P}"}}},
      {"find place show", {{"--project", "{P}", "Calitri, Avellino"}}},
      {"citizenship pathways", {{}}},
      {"citizenship status", {{"--project", "{P}"}}},
      {"citizenship doc set", {{"--project", "{P}", "--person", "@I6@", "--doc", "BIRTH", "--state", "requested"}}},
      {"citizenship doc list", {{"--project", "{P}"}}},
      {"audit log", {{"--project", "{P}"}}},
      // No restic repository at that address: the run fails, with nothing on standard output.
      {"vault backups", {{"--repo", "{BUNDLE}.no-repository"}, false}},
      {"truth review", {{"--project", "{P}"}}},
      {"truth history", {{"--project", "{P}"}}},
      {"truth packets", {{"--project", "{P}"}}},
      {"truth packet", {{"--project", "{P}", "{PACKET}"}}},
      {"truth people", {{"--project", "{P}"}}},
      {"truth show", {{"--project", "{P}", "@I1@"}}},
  };
  return table;
}

void walk(const cli::Command& cmd, const std::function<void(const cli::Command&)>& visit) {
  if (cmd.children().empty()) visit(cmd);
  for (const auto& c : cmd.children()) walk(*c, visit);
}

std::string first_file(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

class JsonOutput : public vesk::testing::TempVaultTest {};

TEST_F(JsonOutput, EveryCommandThatOffersJsonPrintsOneDocumentAndNothingElse) {
  auto demo = vesk({"wire", "demo", "--auto-approve"});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  const fs::path project = vault / "rossi-demo";
  std::map<std::string, std::string> fill = {
      {"{P}", "rossi-demo"},
      {"{IMAGE}", first_file(project / "htr", "act_birth")},
      {"{BUNDLE}", (dir / "case.fernet").string()},
      {"{TASK_FS}", first_file(project / "playbook/tasks", "task_fs_")},
      {"{PACKET}", fs::path(first_file(project / "inbox/evidence", "ep_")).stem().string()},
  };
  for (const auto& [k, v] : fill) ASSERT_FALSE(v.empty()) << "the demo left nothing for " << k;

  // The table's order is the run order (pack before import before destroy), so walk the tree to check coverage
  // and then run in the table's order.
  std::vector<std::string> offered;
  auto parser = vesk::command_root::build_parser();
  walk(parser.root(), [&](const cli::Command& cmd) {
    if (!cmd.has_option("--json")) return;
    std::string path = cmd.path().substr(parser.root().name().size() + 1);
    offered.push_back(path);
    EXPECT_TRUE(invocations().count(path)) << "no invocation for `" << path << "`: add one to the table";
  });
  ASSERT_GT(offered.size(), 25u);

  const std::vector<std::string> order = {"concierge pack", "concierge import", "concierge destroy"};
  std::vector<std::string> run_order = order;
  for (const auto& path : offered)
    if (std::find(order.begin(), order.end(), path) == order.end()) run_order.push_back(path);

  for (const auto& path : run_order) {
    auto it = invocations().find(path);
    if (it == invocations().end()) continue;
    std::vector<std::string> args;
    std::istringstream words(path);
    for (std::string w; words >> w;) args.push_back(w);
    for (std::string a : it->second.args) {
      for (const auto& [k, v] : fill) {
        if (auto at = a.find(k); at != std::string::npos) a.replace(at, k.size(), v);
      }
      args.push_back(a);
    }
    args.push_back("--json");
    auto r = vesk(args);
    SCOPED_TRACE("vesk " + path + " --json\nstdout: " + r.out.substr(0, 400) + "\nstderr: " + r.err.substr(0, 400));
    if (it->second.succeeds) {
      EXPECT_EQ(r.exit_code, 0);
    } else {
      EXPECT_NE(r.exit_code, 0);
    }
    if (r.exit_code == 0 || !r.out.empty()) {
      // parse_json takes one document and refuses anything after it.
      EXPECT_NO_THROW(core::parse_json(r.out));
    }
  }
}

}  // namespace
