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

TEST_F(AntenatiCli, LiveStubByEnvironment) {
  auto r = vesk({"portal", "antenati", "run", "--project", "p", "--mode", "live"}, {{ENV_LIVE_STUB, "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("antenati live_stub: packet=ep_ant_", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vesk::portal_antenati::testing
