#include "antenati_test_support.hpp"

namespace vesk::portal_antenati::testing {
namespace {

using AntenatiCli = AntenatiVault;

TEST_F(AntenatiCli, CassetteRunPrintsTheBlobAndPacket) {
  auto r = vesk({"portal", "antenati", "run", "--project", "p", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --json the document stands alone on standard output; the summary line goes to standard error.
  core::Json result = core::parse_json(r.out);
  EXPECT_EQ(r.err, "antenati cassette: packet=" + result["packet_id"].get<std::string>() +
                                           " blob=raw/" + fixture_sha() + ".png \u2192 " +
                                           result["packet_path"].get<std::string>() + "\n");
  EXPECT_EQ(r.out, core::dump_json(result));
}

TEST_F(AntenatiCli, EveryFailureExitsOneWithErrorPrefix) {
  write_task("t0", {{"budget", {{"max_requests", 0}}}});
  const auto before = files();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--output-dir", "s3://bucket/x"}, "error: remote scheme not allowed: s3://\n"},
      {{"--output-dir", "../../elsewhere"},
       "error: output_dir must resolve under project vault (" + project.string() + "), got " +
           (dir / "elsewhere").string() + "\n"},
      {{"--task", "../../x"}, "error: invalid task_id: '../../x'\n"},
      {{"--task", "nope"}, "error: task not found: nope\n"},
      {{"--mode", "live", "--task", "t0"}, "error: budget exceeded: max_requests exceeded (0/0)\n"},
      {{"--mode", "live", "--max-bytes", "-1"}, "error: max_bytes must not be negative\n"},
      {{"--mode", "live", "--image-url", "http://antenati.cultura.gov.it/x.jpg"},
       "error: live fetch requires https:// (http://localhost and http://127.0.0.1 are allowed for tests)\n"},
  };
  for (const auto& [extra, err] : cases) {
    std::vector<std::string> args = {"portal", "antenati", "run", "--project", "p"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 1) << err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(files(), before);
}

TEST_F(AntenatiCli, RunningAgainPointsToThePacketAndADifferentFindingStillLands) {
  struct Step {
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> env;
    bool lands;
  };
  write_task("t1", {{"person_refs", {"@I1@"}}, {"output_dir", "raw"}});
  write_task("t2", {{"person_refs", {"@I2@"}}, {"output_dir", "raw"}});
  const std::vector<std::pair<std::string, std::string>> stub = {{ENV_LIVE_STUB, "1"}};
  const Step steps[] = {
      {{}, {}, true},
      {{}, {}, false},
      {{"--mode", "live"}, stub, true},  // another mode is another finding
      {{"--mode", "live"}, stub, false},  // its budget spent is no difference
      {{"--task", "t1"}, {}, true},
      {{"--task", "t1"}, {}, false},
      {{"--task", "t2"}, {}, true},  // another person
  };
  std::map<std::string, std::string> landed_by;  // the args of each landing, by packet id
  for (const auto& step : steps) {
    std::vector<std::string> args = {"portal", "antenati", "run", "--project", "p", "--json"};
    args.insert(args.end(), step.extra.begin(), step.extra.end());
    const std::string what = core::join(step.extra, " ");
    SCOPED_TRACE(what);
    const auto before = inbox();
    auto r = vesk(args, step.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    core::Json result = core::parse_json(r.out);
    const std::string id = result["packet_id"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(result["packet_path"].get<std::string>()));
    if (step.lands) {
      EXPECT_FALSE(result.contains("landed"));
      EXPECT_EQ(inbox().size(), before.size() + 1);
      landed_by[id] = what;
    } else {
      EXPECT_EQ(result["landed"], false);
      EXPECT_EQ(result["identical_to"], id);
      EXPECT_EQ(landed_by[id], what);  // the packet the same run landed before
      EXPECT_NE(r.err.find("\nan identical packet is already there: " + id + "; no copy landed\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(inbox(), before);
    }
  }
}

TEST_F(AntenatiCli, TaskIsAPlannedIdOrATaskFileAnywhere) {
  write_task("t1", {{"person_refs", {"@I1@"}}});
  fs::create_directories(dir / "elsewhere");
  auto task_file = [&](const std::string& name, const core::Json& task) {
    core::write_json_file(dir / "elsewhere" / name, task);
    return (dir / "elsewhere" / name).string();
  };
  const std::string good =
      task_file("good.json", {{"task_id", "task_ant_file"}, {"portal", "antenati"}, {"person_refs", {"@I7@"}},
                              {"query", {{"name", "Lucia"}}}});
  const std::pair<std::string, std::vector<std::string>> ok[] = {
      {"t1", {"t1", "@I1@"}},
      {good, {"task_ant_file", "@I7@"}},
      {"elsewhere/good.json", {"task_ant_file", "@I7@"}},  // relative to the working folder
  };
  for (const auto& [task, expected] : ok) {
    auto r = vesk({"portal", "antenati", "run", "--project", "p", "--task", task, "--json"});
    ASSERT_EQ(r.exit_code, 0) << task << ": " << r.err;
    core::Json packet = core::read_json_file(core::parse_json(r.out)["packet_path"].get<std::string>());
    EXPECT_EQ(packet["task_id"], expected[0]) << task;
    EXPECT_EQ(packet["person_refs"], core::Json({expected[1]})) << task;
  }

  // A file gets the messages an id gets, naming the file as given.
  const std::string not_object = task_file("list.json", core::Json::array({1}));
  const std::string no_portal = task_file("bare.json", {{"task_id", "x"}});
  const std::string fs_task = task_file("fs.json", {{"task_id", "x"}, {"portal", "fs"}});
  const std::string no_id = task_file("noid.json", {{"portal", "antenati"}});
  const std::pair<std::string, std::string> bad[] = {
      {not_object, "error: malformed task " + not_object + ": not a JSON object\n"},
      {no_portal, "error: malformed task " + no_portal + ": missing portal\n"},
      {fs_task, "error: task " + fs_task + " is portal='fs', expected antenati\n"},
      {no_id, "error: malformed task: missing task_id\n"},
  };
  const auto before = files();
  for (const auto& [task, err] : bad) {
    auto r = vesk({"portal", "antenati", "run", "--project", "p", "--task", task});
    EXPECT_EQ(r.exit_code, 1) << task;
    EXPECT_EQ(r.err, err);
  }
  EXPECT_EQ(files(), before);
  write_task("bare", {{"portal", nullptr}});
  auto r = vesk({"portal", "antenati", "run", "--project", "p", "--task", "bare"});
  EXPECT_EQ(r.err, "error: malformed task bare: missing portal\n");
  auto no_project = vesk({"portal", "antenati", "run", "--project", "q", "--task", good});
  EXPECT_EQ(no_project.err, "error: project not found: q" + root_note() + "\n");
}

TEST_F(AntenatiCli, LiveStubByEnvironment) {
  auto r = vesk({"portal", "antenati", "run", "--project", "p", "--mode", "live"}, {{ENV_LIVE_STUB, "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("antenati live_stub: packet=ep_ant_", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vesk::portal_antenati::testing
