#include "playbook_test_support.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"

#include <sys/stat.h>

namespace vesk::playbook::testing {
namespace {

class Cli : public PlaybookVault {
 protected:
  // A stand-in for the system URL opener that records its arguments; never a real browser.
  std::vector<std::pair<std::string, std::string>> fake_opener(int status = 0) {
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    marker = dir / "opened.txt";
    fs::path script = bin / extract::url_opener_command().front();
    core::write_file_atomic(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + marker.string() + "'\nexit " +
                                        std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
    return {{"PATH", bin.string() + ":" + core::get_env("PATH").value_or("/usr/bin:/bin")}};
  }
  fs::path marker;
};

TEST_F(Cli, FindPlanWritesBothFilesAndReports) {
  intake_note("notes.txt", "Subject: Maria Rossi\nBorn 12 March 1890\nComune: Villafinta (SY)\n");
  auto r = vesk({"find", "plan", "--project", "p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::path md = project / "playbook" / "FIND.md";
  fs::path json = project / "playbook" / "find-plan.json";
  EXPECT_EQ(r.err, "find plan: 1 subject(s) \u2192 " + md.string() + "\n  json: " + json.string() + "\n");
  EXPECT_EQ(r.out, "");
  core::Json plan = core::read_json_file(json);
  EXPECT_EQ(core::read_file(md), expected_page("find_one_subject.md", plan["planned"]));

  r = vesk({"find", "plan", "--proj", "p", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, core::read_file(json));
}

TEST_F(Cli, FindPlanWithoutSubjects) {
  auto r = vesk({"find", "plan", "--project", "p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("find plan: 0 subject(s) \u2192 ", 0), 0u) << r.err;
  core::Json plan = core::read_json_file(project / "playbook" / "find-plan.json");
  EXPECT_EQ(core::read_file(project / "playbook" / "FIND.md"), expected_page("find_no_subjects.md", plan["planned"]));
}

TEST_F(Cli, FindOpenRefusesWithoutStartingTheOpener) {
  auto env = fake_opener();
  const auto before = snapshot(root);
  struct Case {
    std::string url, message;
  };
  const Case cases[] = {
      {"http://antenati.cultura.gov.it/", "only https:// URLs allowed, got: http://antenati.cultura.gov.it/"},
      {"ftp://www.familysearch.org/", "only https:// URLs allowed, got: ftp://www.familysearch.org/"},
      {"https://evil.example.com/familysearch.org", "research URL host not allowlisted: evil.example.com"},
      {"https://notfamilysearch.org/", "research URL host not allowlisted: notfamilysearch.org"},
      {"https:///path", "invalid https host: https:///path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = vesk({"find", "open", "--url", c.url}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(marker)) << "the opener was started";
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Cli, FindOpenHandsAnAllowedUrlToTheOpener) {
  auto env = fake_opener();
  const std::string url = "https://antenati.cultura.gov.it/search-registry/?localita=Bari&tipologia=Nati";
  auto r = vesk({"find", "open", "--url", "  " + url + " "}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, url + "\n");
  r = vesk({"find", "open", "--url", url, "--json"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\": true, \"url\": \"" + url + "\"}\n");
  std::vector<std::string> opened = lines_of(core::read_file(marker));
  EXPECT_EQ(opened, (std::vector<std::string>{url, url}));

  // An opener that fails is an error.
  auto failing = fake_opener(3);
  r = vesk({"find", "open", "--url", url}, failing);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

TEST_F(Cli, PlaybookPlanReportsCountAndFolder) {
  auto r = vesk({"playbook", "plan", "--project", "p", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::path tasks_dir = project / "playbook" / "tasks";
  EXPECT_EQ(r.err, "planned 3 tasks \u2192 " + tasks_dir.string() + "\n");
  core::Json printed = core::parse_json(r.out);
  ASSERT_EQ(printed.size(), 3u);
  core::Json manifest = core::read_json_file(tasks_dir / "manifest.json");
  for (size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(manifest["task_ids"][i], printed[i]["task_id"]);
    EXPECT_EQ(core::read_file(tasks_dir / (printed[i]["task_id"].get<std::string>() + ".json")),
              core::dump_json(printed[i]));
  }

  r = vesk({"playbook", "plan", "--project", "p", "--portals", "antenati"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "planned 0 tasks \u2192 (none)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(core::read_json_file(tasks_dir / "manifest.json")["task_ids"], core::Json::array());

  r = vesk({"playbook", "plan", "--project", "p", "--portals", " htr , bogus"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "planned 1 tasks \u2192 " + tasks_dir.string() + "\n");
}

TEST_F(Cli, PlaybookRunLandsCassettesAndNeverTouchesTheTree) {
  write(truth_ged(), tree_with(2));
  const std::string tree_before = core::read_file(truth_ged());

  auto r = vesk({"playbook", "run", "--project", "p", "--only", "fs,htr"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "cassette run: 4 evidence packets in inbox/evidence/");
  static const core::Regex line_form("^  (fs|htr) (task_(fs|htr)_[0-9a-f]{8}) \u2192 (.+/inbox/evidence/ep_cass_[0-9a-f]{10}\\.json)$");
  const std::vector<std::string> order = {"fs", "htr", "fs", "htr"};
  for (size_t i = 1; i < lines.size(); ++i) {
    auto m = line_form.search(lines[i]);
    ASSERT_TRUE(m) << lines[i];
    EXPECT_EQ(std::string(m->str(1)), order[i - 1]);
    core::Json packet = core::read_json_file(std::string(m->str(4)));
    EXPECT_EQ(packet["merge"], "HUMAN_GATE_REQUIRED");
    EXPECT_EQ(packet["task_id"], std::string(m->str(2)));
    EXPECT_TRUE(fs::exists(project / "playbook" / "tasks" / (std::string(m->str(2)) + ".json")));
  }
  EXPECT_EQ(core::read_file(truth_ged()), tree_before);

  r = vesk({"playbook", "run", "--project", "p", "--portals=cassettes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).at(0), "cassette run: 8 evidence packets in inbox/evidence/");
  // The four tasks the first run did find the same again: they point to its packets and land no copies.
  size_t pointed = 0;
  for (const auto& line : lines_of(r.out)) pointed += line.find("(already there; no copy landed)") != std::string::npos;
  EXPECT_EQ(pointed, 4u) << r.out;
  EXPECT_EQ(snapshot(project / "inbox" / "evidence").size(), 8u);
  EXPECT_EQ(core::read_file(truth_ged()), tree_before);
}

TEST_F(Cli, PlaybookRunRefusesLivePortalsAndWritesNothing) {
  const auto before = snapshot(root);
  auto r = vesk({"playbook", "run", "--project", "p", "--portals", "fs"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: only --portals cassette supported in M5 (live adapters are M6\u2013M9)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(snapshot(root), before);
  EXPECT_FALSE(fs::exists(project / "playbook"));
}

TEST_F(Cli, MissingProjectAndUsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"playbook", "plan", "--project", "nope"},
                                                                 {"playbook", "run", "--project", "nope"},
                                                                 {"find", "plan", "--project", "nope"}}) {
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "project not found: nope" + root_note() + "\n");
  }
  EXPECT_EQ(vesk({"playbook", "plan"}).exit_code, 2);
  EXPECT_EQ(vesk({"find", "open"}).exit_code, 2);
}

}  // namespace
}  // namespace vesk::playbook::testing
