#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/tests/support.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "portal_ancestry/portal_ancestry.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vesk::portal_ancestry {
namespace {

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

// A fresh vault (under a folder of the given name) holding project "p"; kept when the test fails.
class AncestryVault : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    run_options.cwd = dir;
    run_options.timeout_seconds = 60;
    make("vault");
  }
  void make(const std::string& vault_name) {
    if (!root.empty()) fs::remove_all(root);
    vault = dir / vault_name;
    root = vault;
    project = vault::create_project("p", root.string());
  }

  std::optional<std::string> vault_root() const { return root.string(); }
  // A project of this vault, resolved (it need not exist).
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vault_root()); }

  fs::path task_file(const core::Json& task) const {
    fs::path path = dir / "task.json";
    core::write_json_file(path, task);
    return path;
  }

  std::map<std::string, std::string> files() const { return vesk::testing::snapshot(dir); }

  core::ProcessResult vesk(std::vector<std::string> args) {
    args.insert(args.begin(), {"portal", "ancestry", "run", "--project", "p"});
    return TempVaultTest::vesk(std::move(args));
  }

  fs::path root;
  fs::path project;
};

TEST(OutputGuard, TokensInAnyComponentInTokenOrder) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"training/x", "train"},
      {"inbox/constraints", "train"},
      {"/data/Finetune-Set/out", "finetune"},
      {"a/CORPUS", "corpus"},
      {"corpus/train", "train"},  // "train" is tested before "corpus"
      {"/srv/pretrained", "train"},
      {"inbox/evidence", std::nullopt},
      {"/home/x/strain.d", "train"},
      {"tra/in", std::nullopt},
  };
  for (const auto& [path, token] : cases) EXPECT_EQ(path_contains_forbidden_token(path), token) << path;

  ScopedEnv home("HOME", "/home/corpus-user");
  EXPECT_EQ(path_contains_forbidden_token("~/evidence"), "corpus");
  expect_error<TrainingPathRefusalError>([] { assert_safe_output_path("~/evidence"); },
                                         "refused: output path contains forbidden token 'corpus': "
                                         "/home/corpus-user/evidence");
  EXPECT_EQ(assert_safe_output_path("inbox/evidence"), fs::path("inbox/evidence"));
}

TEST(AncestryPacket, MembersInOrderAndFallbacks) {
  core::Json hit = load_synthetic_hits().front();
  core::Json packet = build_cassette_packet("task_anc_1", core::Json::object(), {"@I3@"}, "ep_anc_x", hit);
  std::vector<std::string> keys;
  for (const auto& [key, value] : packet.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"packet_id", "portal", "person_refs", "claim", "status", "source",
                                            "added_by", "merge", "task_id", "cassette", "mode", "doctrine",
                                            "ancestry", "synthetic"}));
  EXPECT_EQ(packet["synthetic"], true);
  EXPECT_EQ(packet["claim"], core::Json({{"fact", "RESI"},
                                         {"date", std::to_string(hit["year"].get<int>())},
                                         {"place", hit["place"]},
                                         {"note", "cassette ancestry assist for task_anc_1; synthetic " +
                                                      hit["collection"].get<std::string>()}}));
  EXPECT_EQ(packet["source"]["kind"], "url");
  EXPECT_EQ(packet["source"]["ref"], hit["url"]);
  EXPECT_EQ(packet["doctrine"],
            core::Json({{"no_ancestry_train", true}, {"no_train_on_content", true}, {"research_assist_only", true}}));
  EXPECT_EQ(packet["ancestry"], core::Json({{"record_id", hit["record_id"]}, {"collection", hit["collection"]},
                                            {"synthetic", true}}));

  core::Json bare = build_cassette_packet("t2", {{"place_hint", "Boston"}}, {}, std::nullopt, core::Json::object());
  EXPECT_EQ(bare["person_refs"], core::Json({"@UNKNOWN@"}));
  EXPECT_EQ(bare["claim"]["date"], "");
  EXPECT_EQ(bare["claim"]["place"], "Boston");
  EXPECT_EQ(bare["claim"]["note"], "cassette ancestry assist for t2; synthetic record");
  EXPECT_EQ(bare["source"]["ref"], "cassette://ancestry/t2");
  EXPECT_TRUE(bare["ancestry"]["record_id"].is_null());
  EXPECT_TRUE(core::Regex("ep_anc_[0-9a-f]{10}").full_match(bare["packet_id"].get<std::string>()));
}

using Cassette = AncestryVault;

TEST_F(Cassette, DefaultsWithoutTaskOrQuery) {
  core::Json result = run_cassette(at()).to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "task_id", "packet_id", "packet_path", "portal", "synthetic"}));
  EXPECT_TRUE(core::Regex("task_anc_[0-9a-f]{8}").full_match(result["task_id"].get<std::string>()));
  fs::path path = result["packet_path"].get<std::string>();
  EXPECT_EQ(path, project / "inbox" / "evidence" / (result["packet_id"].get<std::string>() + ".json"));
  core::Json packet = core::read_json_file(path);
  EXPECT_EQ(core::read_file(path), core::dump_json(packet));
  EXPECT_EQ(packet["ancestry"]["record_id"], load_synthetic_hits().front()["record_id"]);
  EXPECT_EQ(packet["person_refs"], core::Json({"@UNKNOWN@"}));
  EXPECT_EQ(packet["source"]["retrieved"], core::local_date_today());
}

TEST_F(Cassette, TaskValueAndTaskFile) {
  playbook::Task task;
  task.task_id = "task_anc_value";
  task.portal = "ancestry";
  task.query = {{"name", "giovanni"}};
  task.person_refs = {"@I9@"};
  task.output_dir = "inbox/evidence/anc";
  core::Json by_value = run_cassette(at(), task).to_json();
  core::Json packet = core::read_json_file(by_value["packet_path"].get<std::string>());
  EXPECT_EQ(fs::path(by_value["packet_path"].get<std::string>()).parent_path(), project / "inbox/evidence/anc");
  EXPECT_EQ(packet["task_id"], "task_anc_value");
  EXPECT_EQ(packet["person_refs"], core::Json({"@I9@"}));
  EXPECT_EQ(packet["claim"]["date"], "1920");  // the fixture's Giovanni

  // The file replaces the Task; its query and people win over the caller's, the caller's folder over its own.
  fs::path file = task_file({{"task_id", "from_file"}, {"query", {{"name", "Lucia"}}}, {"output_dir", "elsewhere"}});
  core::Json by_file = run_cassette(at(), task, file, core::Json({{"name", "Maria"}}),
                                    std::vector<std::string>{"@I1@"}, "inbox/evidence").to_json();
  core::Json from_file = core::read_json_file(by_file["packet_path"].get<std::string>());
  EXPECT_EQ(by_file["task_id"], "from_file");
  EXPECT_EQ(from_file["person_refs"], core::Json({"@UNKNOWN@"}));
  EXPECT_EQ(from_file["claim"]["date"], "1930");  // Lucia
  EXPECT_EQ(fs::path(by_file["packet_path"].get<std::string>()).parent_path(), project / "inbox/evidence");
  EXPECT_FALSE(fs::exists(project / "elsewhere"));

  expect_error<core::InvalidValue>(
      [&] {
        run_cassette(at(), std::nullopt, task_file({{"task_id", "t"}, {"portal", "fs"}}));
      },
      "task portal must be ancestry, got 'fs'");
  expect_error<core::InvalidValue>([&] { run_cassette(at(), std::nullopt, task_file({{"portal", "ancestry"}})); },
                                   "malformed task: missing task_id");
  expect_error<core::NotFound>([&] { run_cassette(at(), std::nullopt, dir / "none.json"); },
                               "task file not found: " + (dir / "none.json").string());
  expect_error<core::InvalidValue>([&] { portal_ancestry::run(at(), "live"); },
                                   "unsupported mode 'live'; allowed: ['cassette']");
}

TEST_F(Cassette, FoldersOutsideTheProjectAreRefused) {
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", project / "out-link");
  fs::create_directories(project / "training-set");
  fs::create_directory_symlink(project / "training-set", project / "innocent");
  const auto before = files();
  const std::string under = "output_dir must resolve under project vault (" + project.string() + "), got ";
  const std::pair<std::string, std::string> cases[] = {
      {"../escaped", under + (root / "escaped").string()},
      {(dir / "outside").string(), under + (dir / "outside").string()},
      {"out-link/x", under + (dir / "outside" / "x").string()},
  };
  for (const auto& [folder, message] : cases) {
    expect_error<core::RemoteOutputError>(
        [&] { run_cassette(at(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, folder); },
        message);
  }
  // A link inside the project that leads into a training store is refused by the guard.
  expect_error<TrainingPathRefusalError>(
      [&] { run_cassette(at(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, "innocent"); },
      "refused: output path contains forbidden token 'train': " + (project / "training-set").string());
  EXPECT_EQ(files(), before);
  // An absolute folder inside the project is fine.
  core::Json inside = run_cassette(at(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   (project / "review").string()).to_json();
  EXPECT_EQ(fs::path(inside["packet_path"].get<std::string>()).parent_path(), project / "review");
}

using AncestryCli = AncestryVault;

TEST_F(AncestryCli, RunBuildsTheQueryFromNameAndPlace) {
  auto r = vesk({"--mode", "cassette", "--name", "Bianchi", "--place", "Paterson, NJ", "--person", "@I4@", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --json the document stands alone on standard output; the summary line goes to standard error.
  core::Json result = core::parse_json(r.out);
  EXPECT_EQ(r.err, "ancestry mode=cassette task=" + result["task_id"].get<std::string>() +
                                           " packet=" + result["packet_id"].get<std::string>() + " \u2192 " +
                                           result["packet_path"].get<std::string>() + "\n");
  core::Json packet = core::read_json_file(result["packet_path"].get<std::string>());
  EXPECT_EQ(packet["person_refs"], core::Json({"@I4@"}));
  EXPECT_EQ(packet["ancestry"]["record_id"], "SYN-ANC-1920-0002");
}

TEST_F(AncestryCli, TaskIsAFileOrAPlannedTaskId) {
  fs::create_directories(project / "playbook/tasks");
  core::write_json_file(project / "playbook/tasks/task_anc_planned.json",
                        core::Json({{"task_id", "task_anc_planned"}, {"portal", "ancestry"}}));
  task_file({{"task_id", "task_anc_file"}});
  for (const auto& [task, id] : std::vector<std::pair<std::string, std::string>>{
           {"task_anc_planned", "task_anc_planned"}, {"task.json", "task_anc_file"}}) {
    auto r = vesk({"--mode", "cassette", "--task", task, "--json"});
    ASSERT_EQ(r.exit_code, 0) << task << ": " << r.err;
    EXPECT_EQ(core::parse_json(r.out)["task_id"], id) << task;
  }
}

TEST_F(AncestryCli, RunningAgainPointsToThePacketInItsFolderAndADifferentFindingStillLands) {
  struct Step {
    std::vector<std::string> args;
    std::string folder;  // below the project
    bool lands;
  };
  const Step steps[] = {
      {{}, "inbox/evidence", true},  // no task, no query: the same research each time
      {{}, "inbox/evidence", false},
      {{"--name", "Bianchi", "--person", "@I4@"}, "inbox/evidence", true},
      {{"--name", "Bianchi", "--person", "@I4@"}, "inbox/evidence", false},
      {{"--name", "Bianchi", "--person", "@I5@"}, "inbox/evidence", true},  // another person
      {{"--output-dir", "inbox/other"}, "inbox/other", true},  // a copy stands only beside its original
      {{"--output-dir", "inbox/other"}, "inbox/other", false},
  };
  std::map<std::string, std::string> first_task_of;  // packet id -> the task id it landed under
  for (const auto& step : steps) {
    SCOPED_TRACE(core::join(step.args, " "));
    const auto before = core::list_dir_sorted(project / step.folder);
    std::vector<std::string> args = {"--mode", "cassette", "--json"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    auto r = vesk(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    core::Json result = core::parse_json(r.out);
    const std::string id = result["packet_id"].get<std::string>();
    EXPECT_EQ(fs::path(result["packet_path"].get<std::string>()), project / step.folder / (id + ".json"));
    if (step.lands) {
      EXPECT_FALSE(result.contains("landed"));
      EXPECT_EQ(core::list_dir_sorted(project / step.folder).size(), before.size() + 1);
      first_task_of[id] = result["task_id"].get<std::string>();
    } else {
      EXPECT_EQ(result["landed"], false);
      EXPECT_EQ(result["identical_to"], id);
      EXPECT_EQ(first_task_of[id], result["task_id"]);
      EXPECT_NE(r.err.find("\nan identical packet is already there: " + id + "; no copy landed\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(core::list_dir_sorted(project / step.folder), before);
    }
  }
}

TEST_F(AncestryCli, GuardRefusalsExitTwoAndWriteNothing) {
  const auto before = files();
  const std::pair<std::string, std::string> cases[] = {
      {"training/x", "refused: output path contains forbidden token 'train': training/x\n"},
      {"constraints", "refused: output path contains forbidden token 'train': constraints\n"},
      {"Finetune-Set", "refused: output path contains forbidden token 'finetune': Finetune-Set\n"},
  };
  for (const auto& [folder, err] : cases) {
    auto r = vesk({"--mode", "cassette", "--output-dir", folder});
    EXPECT_EQ(r.exit_code, 2) << folder;
    EXPECT_EQ(r.err, err);
  }
  auto escape = vesk({"--mode", "cassette", "--output-dir", "../x"});
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_EQ(escape.err, "output_dir must resolve under project vault (" + project.string() + "), got " +
                            (root / "x").string() + "\n");
  auto wrong_portal = vesk({"--mode", "cassette", "--task", task_file({{"task_id", "t"}, {"portal", "fs"}}).string()});
  EXPECT_EQ(wrong_portal.exit_code, 1);
  EXPECT_EQ(wrong_portal.err, "task portal must be ancestry, got 'fs'\n");
  EXPECT_EQ(vesk({}).exit_code, 2);  // --mode is required
  EXPECT_EQ(files().size(), before.size() + 1);  // only the task file above
}

TEST_F(AncestryCli, AVaultUnderACorpusFolderRefusesEveryRun) {
  make("my-corpus");
  auto r = vesk({"--mode", "cassette"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "refused: output path contains forbidden token 'corpus': " +
                       (project / "inbox" / "evidence").string() + "\n");
  EXPECT_TRUE(core::list_dir_sorted(project / "inbox" / "evidence").empty());
}

}  // namespace
}  // namespace vesk::portal_ancestry
