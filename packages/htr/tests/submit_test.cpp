#include "htr_test_support.hpp"

#include "core/tests/support.hpp"
#include "core/crypto.hpp"
#include "core/time.hpp"
#include "truth/truth.hpp"

namespace vesk::htr::testing {
namespace {

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

const char* const ALTO_TWO_LINES = R"(<alto><Layout><TextBlock ID="b1" HPOS="1" VPOS="2" WIDTH="3" HEIGHT="4">
  <TextLine ID="t1"><String CONTENT="Rossi"/><SP/><String CONTENT="Maria"/></TextLine>
  <TextLine ID="t2"><String CONTENT="nata"/></TextLine>
</TextBlock></Layout></alto>)";

class Submit : public HtrFolder {
 protected:
  void SetUp() override {
    HtrFolder::SetUp();
    image = dir / "scans" / "act.png";
    write_ramp_png(image, 30, 20);
    write(dir / "scans" / "act.txt", "Atto n. 7\n");
  }

  std::vector<std::string> inbox_files() const { return core::list_dir_sorted(inbox()); }
  // The prepared copy lives in the project, named by the source's content; nothing is written beside the source.
  fs::path prepped() const {
    return project / "htr" / "prepared" / core::sha256_hex(core::read_file(image)).substr(0, 12) / "act.png.prepped.png";
  }
  bool beside_source() const { return fs::exists(image.string() + ".prepped.png"); }

  fs::path image;
  ScopedEnv no_key{ENV_API_KEY, std::nullopt};
};

std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(Submit, LandsOnePacketWithThePreparedImageAndTheFixtureTranscript) {
  SubmitOptions options;
  options.person_refs = {"@I1@"};
  SubmissionResult result = submit_image(at(), image, options);

  EXPECT_EQ(result.mode, "mock");
  EXPECT_EQ(result.packet_id, "ep_" + result.job_id);
  EXPECT_EQ(result.packet_path, inbox() / (result.packet_id + ".json"));
  EXPECT_EQ(result.transcript, "Atto n. 7");
  EXPECT_EQ(result.credits_charged, 1);
  EXPECT_EQ(result.credits_remaining, 99);
  EXPECT_EQ(keys_of(result.to_json()),
            (std::vector<std::string>{"job_id", "packet_id", "packet_path", "mode", "transcript", "credits_charged",
                                      "credits_remaining"}));

  core::Json packet = core::read_json_file(result.packet_path);
  EXPECT_NO_THROW(truth::validate_evidence_packet(packet));
  EXPECT_EQ(keys_of(packet), (std::vector<std::string>{"packet_id", "portal", "person_refs", "claim", "status",
                                                       "source", "added_by", "merge", "htr", "synthetic"}));
  // A mock transcript is rehearsal data and says so.
  EXPECT_EQ(packet["synthetic"], true);
  EXPECT_EQ(packet["portal"], "htr");
  EXPECT_EQ(packet["person_refs"], core::Json::array({"@I1@"}));
  EXPECT_EQ(packet["claim"], core::Json::parse(R"({"fact": "NOTE", "transcript": "Atto n. 7"})"));
  EXPECT_EQ(packet["status"], "CANDIDATE");
  EXPECT_EQ(packet["source"]["kind"], "paper");
  EXPECT_EQ(packet["source"]["ref"], "transkribus:" + result.job_id);
  EXPECT_EQ(packet["source"]["retrieved"], core::local_date_today());
  EXPECT_EQ(packet["source"]["local_path"], image.string());  // the source, not the prepared copy
  EXPECT_EQ(packet["added_by"], "agent");
  EXPECT_EQ(packet["merge"], "HUMAN_GATE_REQUIRED");
  EXPECT_FALSE(packet.contains("task_id"));

  const core::Json& detail = packet["htr"];
  EXPECT_EQ(keys_of(detail), (std::vector<std::string>{"job_id", "provider", "mode", "transcript", "credits_charged",
                                                       "credits_remaining", "llm_nas", "preprocess"}));
  EXPECT_EQ(detail["llm_nas"], false);
  EXPECT_EQ(detail["transcript"], "Atto n. 7");
  EXPECT_EQ(detail["preprocess"]["path"], prepped().string());
  EXPECT_EQ(detail["preprocess"]["width"], 2250);
  EXPECT_EQ(detail["preprocess"]["height"], 1500);
  EXPECT_EQ(detail["preprocess"]["upscaled"], true);
  EXPECT_EQ(read_png_header(prepped()).colour_type, 0);
  EXPECT_FALSE(beside_source());
}

TEST_F(Submit, LayoutLinesReplaceTheTranscriptAndAnEmptyLayoutKeepsIt) {
  SubmitOptions options;
  options.layout_path = dir / "act.alto.xml";
  write(*options.layout_path, ALTO_TWO_LINES);
  SubmissionResult result = submit_image(at(), image, options);
  EXPECT_EQ(result.transcript, "Rossi Maria\nnata");
  core::Json packet = core::read_json_file(result.packet_path);
  EXPECT_EQ(packet["claim"]["transcript"], "Rossi Maria\nnata");
  EXPECT_EQ(packet["htr"]["transcript"], "Rossi Maria\nnata");
  EXPECT_EQ(keys_of(packet["htr"]).back(), "layout_format");
  EXPECT_EQ(packet["htr"]["layout_format"], "ALTO");
  EXPECT_EQ(packet["htr"]["regions"], core::Json::parse(R"([{"id": "b1", "type": "block",
      "coords": "1,2 4,2 4,6 1,6", "line_count": 2}])"));
  EXPECT_EQ(packet["htr"]["lines"][1], core::Json::parse(R"({"id": "t2", "region_id": "b1", "text": "nata",
      "coords": null})"));

  write(*options.layout_path, "<PcGts><Page/></PcGts>");
  result = submit_image(at(), image, options);
  EXPECT_EQ(result.transcript, "Atto n. 7");
  packet = core::read_json_file(result.packet_path);
  EXPECT_EQ(packet["htr"]["regions"], core::Json::array());
  EXPECT_EQ(packet["htr"]["lines"], core::Json::array());
  EXPECT_EQ(packet["htr"]["layout_format"], "PAGE");
}

TEST_F(Submit, SourcePathIsNormalisedButNotResolved) {
  SubmitOptions options;
  options.preprocess = false;
  const fs::path given = dir.string() + "//scans/./act.png";
  SubmissionResult result = submit_image(at(), given, options);
  core::Json packet = core::read_json_file(result.packet_path);
  EXPECT_EQ(packet["source"]["local_path"], image.string());
  EXPECT_FALSE(packet["htr"].contains("preprocess"));
  EXPECT_EQ(packet["person_refs"], core::Json::array({"@UNKNOWN@"}));
  EXPECT_FALSE(fs::exists(image.string() + ".prepped.png"));
  EXPECT_EQ(normalised_path_text("a/../b/"), "a/../b");
  EXPECT_EQ(normalised_path_text("./"), ".");
}

TEST_F(Submit, FailuresAfterPreparationWriteNoPacket) {
  const fs::path prepped = this->prepped();
  SubmitOptions options;
  options.router = std::make_shared<MockCreditRouter>(0);
  expect_error<InsufficientCreditsError>([&] { submit_image(at(), image, options); },
                                         "insufficient credits: need 1, have 0");
  EXPECT_TRUE(fs::exists(prepped));
  EXPECT_TRUE(inbox_files().empty());

  fs::remove(prepped);
  options.router = nullptr;
  options.layout_path = dir / "missing.xml";
  expect_error<core::NotFound>([&] { submit_image(at(), image, options); },
                               "layout XML not found: " + options.layout_path->string());
  EXPECT_TRUE(fs::exists(prepped));
  EXPECT_TRUE(inbox_files().empty());

  options.layout_path.reset();
  expect_error<core::NotFound>([&] { submit_image(at("nobody"), image, options); }, "project not found: nobody");
  expect_error<core::NotFound>([&] { submit_image(at(), dir / "none.png", options); },
                               "image not found: " + (dir / "none.png").string());
  EXPECT_TRUE(inbox_files().empty());
}

TEST_F(Submit, WriterRefusesPacketsOutsideTheHtrForm) {
  HTRJobResult job;
  job.job_id = "mock_0123456789ab";
  job.transcript = "t";
  job.mode = "mock";
  core::Json good = build_evidence_packet(job, image);
  struct Case {
    std::string key;
    core::Json value;
    std::string message;
  };
  const Case cases[] = {
      {"merge", "AUTO", "HTR packets must set merge=HUMAN_GATE_REQUIRED"},
      {"portal", "fs", "HTR packets must set portal=htr"},
      {"packet_id", "../escape", ""},
      {"person_refs", core::Json::array(), "person_refs must be a non-empty list"},
  };
  for (const auto& c : cases) {
    core::Json packet = good;
    packet[c.key] = c.value;
    try {
      write_evidence_packet(at(), packet);
      ADD_FAILURE() << "written with " << c.key;
    } catch (const core::InvalidValue& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
  core::Json unmerged = good;
  unmerged.erase("merge");
  EXPECT_THROW(write_evidence_packet(at(), unmerged), core::InvalidValue);
  EXPECT_TRUE(inbox_files().empty());
  EXPECT_FALSE(fs::exists(project / "inbox" / "escape.json"));

  // A caller's own id is kept, and writing it again replaces the file.
  core::Json named = build_evidence_packet(job, image, {}, std::string("ep_custom"));
  EXPECT_EQ(write_evidence_packet(at(), named), inbox() / "ep_custom.json");
  named["claim"]["transcript"] = "second";
  write_evidence_packet(at(), named);
  EXPECT_EQ(inbox_files(), std::vector<std::string>{"ep_custom.json"});
  EXPECT_EQ(core::read_json_file(inbox() / "ep_custom.json")["claim"]["transcript"], "second");
}

class SubmitCommand : public Submit {};

TEST_F(SubmitCommand, PrintsTheJobLineAndOptionalJson) {
  auto r = vesk({"htr", "submit", "--project", "p", "--image", "scans/act.png", "--person", "@I2@", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(inbox_files().size(), 1u);
  const fs::path packet_path = inbox() / inbox_files()[0];
  core::Json packet = core::read_json_file(packet_path);
  const std::string job_id = packet["htr"]["job_id"];
  const std::string line = "htr job=" + job_id + " mode=mock packet=ep_" + job_id + " \u2192 " + packet_path.string();
  core::Json expected = core::Json::object();
  expected["job_id"] = job_id;
  expected["packet_id"] = "ep_" + job_id;
  expected["packet_path"] = packet_path.string();
  expected["mode"] = "mock";
  expected["transcript"] = "Atto n. 7";
  expected["credits_charged"] = 1;
  expected["credits_remaining"] = 99;
  // With --json the document stands alone on standard output; the job line goes to standard error.
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_EQ(r.out, core::dump_json(expected));
  EXPECT_EQ(packet["person_refs"], core::Json::array({"@I2@"}));
  EXPECT_EQ(packet["source"]["local_path"], "scans/act.png");
  EXPECT_EQ(packet["htr"]["preprocess"]["path"], prepped().string());
  EXPECT_FALSE(beside_source());

  // The truth layer reads the packet like any other.
  EXPECT_EQ(truth::list_evidence_packets(vault::Project::at("p", vault_root())).size(), 1u);
}

TEST_F(SubmitCommand, LiveStubKeyIsNeverShownOrStored) {
  auto r = vesk({"htr", "submit", "--project", "p", "--image", image.string(), "--json"},
                {{ENV_API_KEY, "  very-secret-key  "}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" mode=live_stub packet=ep_stub_"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("very-secret-key"), std::string::npos);
  EXPECT_EQ(r.err.find("very-secret-key"), std::string::npos);
  for (const auto& [name, bytes] : snapshot(dir)) EXPECT_EQ(bytes.find("very-secret-key"), std::string::npos) << name;
}

TEST_F(SubmitCommand, FailureLinesAndStatus) {
  write(dir / "bad.xml", "<PcGts><TextRegion></PcGts>");
  write(dir / "junk.png", "junk");
  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
    bool whole_line;
  };
  const Case cases[] = {
      {{"--project", "p", "--image", "none.png"}, "image not found: none.png", true},
      {{"--project", "q", "--image", "scans/act.png"}, "project not found: q" + root_note(), true},
      {{"--project", "a/b", "--image", "scans/act.png"}, "invalid project_id (path segments not allowed): 'a/b'", true},
      {{"--project", "p", "--image", "scans/act.png", "--page-xml", "gone.xml"},
       "layout XML not found: gone.xml",
       true},
      {{"--project", "p", "--image", "junk.png"}, "unreadable image: junk.png: ", false},
      {{"--project", "p", "--image", "scans/act.png", "--page-xml", "bad.xml"},
       "error: Start-end tags mismatch",
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"htr", "submit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 1) << c.err_prefix;
    EXPECT_EQ(r.out, "");
    if (c.whole_line) {
      EXPECT_EQ(r.err, c.err_prefix + "\n");
    } else {
      EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    }
    EXPECT_TRUE(inbox_files().empty());
  }
  // The missing layout was noticed only after the image had been prepared.
  EXPECT_TRUE(fs::exists(prepped()));
  EXPECT_FALSE(beside_source());

  auto usage = vesk({"htr", "submit", "--project", "p"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(vesk({"htr"}).exit_code, 2);
}

}  // namespace
}  // namespace vesk::htr::testing
