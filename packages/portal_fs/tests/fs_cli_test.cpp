#include "fs_test_support.hpp"

namespace vesk::portal_fs::testing {
namespace {

using FsCli = FsVault;

TEST_F(FsCli, RunPrintsOneLineThenTheResult) {
  fs::path task = task_file(fs_task({{"query", {{"name", "lucia"}}}}));
  auto r = vesk({"portal", "fs", "run", "--project", "p", "--task", task.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --json the document stands alone on standard output; the summary line goes to standard error.
  core::Json result = core::parse_json(r.out);
  EXPECT_EQ(r.err,
            "fs mode=cassette task=task_fs_0000beef packet=" + result["packet_id"].get<std::string>() +
                " ark=ark:/61903/1:1:SYN1-0003 \u2192 " + result["packet_path"].get<std::string>() + "\n");
  EXPECT_EQ(r.out, core::dump_json(result));
  EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(FsCli, TaskIsAFileOrAPlannedTaskId) {
  fs::create_directories(project / "playbook/tasks");
  core::write_json_file(project / "playbook/tasks/task_fs_0000beef.json", fs_task({{"query", {{"name", "lucia"}}}}));
  fs::create_directories(dir / "sub");
  task_file(fs_task({{"task_id", "task_fs_file"}}), "sub/task_fs_0000beef.json");
  const std::pair<std::string, std::string> cases[] = {
      {"task_fs_0000beef", "task_fs_0000beef"},              // an id of the project's plan
      {"sub/task_fs_0000beef.json", "task_fs_file"},        // a path, as before
      {(dir / "sub/task_fs_0000beef.json").string(), "task_fs_file"},
  };
  for (const auto& [task, id] : cases) {
    auto r = vesk({"portal", "fs", "run", "--project", "p", "--task", task, "--json"});
    ASSERT_EQ(r.exit_code, 0) << task << ": " << r.err;
    EXPECT_EQ(core::parse_json(r.out)["task_id"], id) << task;
  }
  auto missing = vesk({"portal", "fs", "run", "--project", "p", "--task", "task_fs_none"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "task file not found: task_fs_none\n");
}

TEST_F(FsCli, RunningATaskAgainPointsToItsPacketAndADifferentFindingStillLands) {
  const fs::path task = task_file(fs_task({{"query", {{"name", "lucia"}}}, {"person_refs", {"@I1@"}}}));
  for (const std::string mode : {"cassette", "live"}) {
    SCOPED_TRACE(mode);
    const auto before = inbox();
    auto first = vesk({"portal", "fs", "run", "--project", "p", "--task", task.string(), "--mode", mode, "--json"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const core::Json landed = core::parse_json(first.out);
    EXPECT_FALSE(landed.contains("landed"));
    EXPECT_EQ(inbox().size(), before.size() + 1);
    const auto after_first = inbox();

    // Run again, the same finding (another day's date, another budget spent would not matter either).
    auto again = vesk({"portal", "fs", "run", "--project", "p", "--task", task.string(), "--mode", mode});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const std::string id = landed["packet_id"].get<std::string>();
    EXPECT_NE(again.out.find(" packet=" + id + " "), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("\nan identical packet is already there: " + id + "; no copy landed\n"),
              std::string::npos)
        << again.out;
    auto json = vesk({"portal", "fs", "run", "--project", "p", "--task", task.string(), "--mode", mode, "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const core::Json pointed = core::parse_json(json.out);
    EXPECT_EQ(pointed["packet_id"], id);
    EXPECT_EQ(pointed["packet_path"], landed["packet_path"]);
    EXPECT_EQ(pointed["landed"], false);
    EXPECT_EQ(pointed["identical_to"], id);
    EXPECT_EQ(inbox(), after_first);
  }

  // Another person's search finds another packet, which lands.
  const fs::path other = task_file(fs_task({{"query", {{"name", "lucia"}}}, {"person_refs", {"@I2@"}}}), "o.json");
  auto r = vesk({"portal", "fs", "run", "--project", "p", "--task", other.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(core::parse_json(r.out).contains("landed"));
  EXPECT_EQ(inbox().size(), 3u);
}

TEST_F(FsCli, LiveModeWithTheFlagIsBlocked) {
  fs::path task = task_file(fs_task());
  auto r = vesk({"portal", "fs", "run", "--project", "p", "--task", task.string(), "--mode", "live", "--json"},
                {{ENV_LIVE, "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("fs mode=live task=task_fs_0000beef packet=ep_fs_", 0), 0u) << r.err;
  core::Json result = core::parse_json(r.out);
  EXPECT_EQ(result["client_mode"], "live_blocked");
}

TEST_F(FsCli, FailuresAndTheirExitStatus) {
  struct Case {
    core::Json task;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {fs_task({{"budget", {{"max_requests", 0}}}}), "error: budget exceeded: max_requests exceeded (0/0)\n", 2},
      {fs_task({{"budget", {{"max_minutes", 0}}}}), "error: budget exceeded: max_minutes exceeded (0.00/0)\n", 2},
      {fs_task({{"portal", "antenati"}}), "task portal must be fs, got 'antenati'\n", 1},
      {core::Json("just text"), "task must be a dict, Task, or path to task.json\n", 1},
  };
  for (const auto& c : cases) {
    fs::path task = task_file(c.task);
    auto r = vesk({"portal", "fs", "run", "--project", "p", "--task", task.string()});
    EXPECT_EQ(r.exit_code, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  auto missing = vesk({"portal", "fs", "run", "--project", "p", "--task", "nope.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "task file not found: nope.json\n");
  auto no_project = vesk({"portal", "fs", "run", "--project", "q", "--task", task_file(fs_task()).string()});
  EXPECT_EQ(no_project.exit_code, 1);
  EXPECT_EQ(no_project.err, "project not found: q" + root_note() + "\n");
  EXPECT_TRUE(inbox().empty());
  // A sub-command is required and the mode is one of two.
  EXPECT_EQ(vesk({"portal", "fs"}).exit_code, 2);
  EXPECT_EQ(vesk({"portal", "fs", "run", "--project", "p", "--task", "x", "--mode", "replay"}).exit_code, 2);
}

}  // namespace
}  // namespace vesk::portal_fs::testing
