#include "ai_test_support.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/time.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core = vesk::core;
namespace fs = std::filesystem;
using namespace vesk::ai::testing;

namespace {

const std::string TREE =
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n1 NAME Maria /269-93-5103/\n1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC Lucca\n"
    "0 @I2@ INDI\n1 NAME Luigi /Bianchi/\n"
    "0 TRLR\n";

const std::string PACKET = R"({
  "packet_id": "ep_htr_0001",
  "portal": "htr",
  "person_refs": ["@I1@"],
  "claim": {"fact": "BIRT", "date": "1900-01-01", "place": "Lucca",
            "transcript": "Maria, SSN 269-93-5103, nata a Lucca"},
  "status": "CANDIDATE",
  "source": {"kind": "paper", "ref": "transkribus:0001"},
  "added_by": "agent",
  "merge": "HUMAN_GATE_REQUIRED"
})";

// A project built through the real commands: a tree, two intake files, a packet and its proposal.
class AiCli : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    project = vault / "p";
    ok({"project", "new", "p"});
    core::write_file_atomic(dir / "family.ged", TREE);
    ok({"truth", "import", (dir / "family.ged").string(), "--project", "p"});
    core::write_file_atomic(dir / "ssn-269935103.txt", "notes");
    core::write_file_atomic(dir / "photo.jpg", "jpeg");
    ok({"intake", "add", (dir / "ssn-269935103.txt").string(), (dir / "photo.jpg").string(), "--project", "p"});
    core::write_file_atomic(dir / "packet.json", PACKET);
    ok({"truth", "accept", (dir / "packet.json").string(), "--project", "p"});
    proposal_id = core::parse_json(ok({"truth", "propose", "ep_htr_0001", "--project", "p"}))["proposal_id"];
  }

  core::ProcessResult vesk(std::vector<std::string> args) const {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vesk::testing::run_program(std::move(argv), {.cwd = dir, .timeout_seconds = 120});
  }
  // Run a command that must succeed; return its output.
  std::string ok(std::vector<std::string> args) const {
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << " " << args[1] << ": " << r.err;
    return r.out;
  }

  // The pack of this project, with the way the number in it is shown.
  std::string pack(const std::string& number) const {
    return expected_pack(core::local_date_today(), "p", vault.string(), project.string(),
                         "- `@I1@` Maria /" + number + "/\n  - BIRT: 1 JAN 1900, Lucca\n- `@I2@` Luigi /Bianchi/ \u2014 living",
                         "- `" + proposal_id + "` @I1@ **BIRT** \xE2\x80\x94 1900-01-01 \xC2\xB7 Lucca",
                         "- `ep_htr_0001` portal=htr fact=BIRT refs=[@I1@]\n"
                         "  - transcript: Maria, SSN " + number + ", nata a Lucca",
                         "- totals: {'photo': 1, 'text': 1} (2 files)\n"
                         "- text: `ssn-" + number + ".txt`\n"
                         "- photo: `photo.jpg`");
  }

  fs::path project;
  std::string proposal_id;
};

}  // namespace

TEST_F(AiCli, StdoutShowsTheNumberMaskedThenAsTheRegistrysToken) {
  auto r = vesk({"ai", "pack", "--project", "p", "--stdout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, pack("XXX-XX-5103") + "\n");
  EXPECT_FALSE(fs::exists(project / "ai"));

  std::string added = ok({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn", "--value",
                          "269-93-5103", "--passphrase", "pw"});
  const std::string id = added.substr(0, added.find('\n'));
  r = vesk({"ai", "pack", "--project", "p", "--stdout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, pack(token(id, "5103")) + "\n");
  EXPECT_EQ(leaked_number(r.out, {id}), "");
}

TEST_F(AiCli, WritesTheDatedDefaultFileOrTheOutPathAndStdoutWinsOverOut) {
  const fs::path dated = project / "ai" / ("context-pack-" + core::local_date_today() + ".md");
  auto r = vesk({"ai", "pack", "--project", "p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, dated.string() + "\n");
  EXPECT_EQ(core::read_file(dated), pack("XXX-XX-5103"));

  // A second pack the same day replaces the first.
  ok({"truth", "reject", proposal_id, "--project", "p"});
  EXPECT_EQ(ok({"ai", "pack", "--project", "p"}), dated.string() + "\n");
  const std::string second = core::read_file(dated);
  EXPECT_NE(second.find("## Pending proposals (Approve queue)\n\n*(none pending)*\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(project / "ai"), fs::directory_iterator()), 1);

  // --out is taken as given, relative to the working folder, its folders made on the way.
  EXPECT_EQ(ok({"ai", "pack", "--project", "p", "--out", "packs/today/pack.md"}), "packs/today/pack.md\n");
  EXPECT_EQ(core::read_file(dir / "packs/today/pack.md"), second);

  r = vesk({"ai", "pack", "--project", "p", "--out", "both.md", "--stdout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, second + "\n");
  EXPECT_FALSE(fs::exists(dir / "both.md"));
}

TEST_F(AiCli, FailuresPrintTheMessageAndLeaveNoFile) {
  std::string reader;
  try {
    core::parse_json("{\"secrets\": [}");
  } catch (const core::InvalidValue& e) {
    reader = e.what();
  }
  struct Case {
    std::string name;
    fs::path file;
    std::string content;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing project", {}, {}, {"ai", "pack", "--project", "nope"}, "project not found: nope" + root_note() + "\n"},
      {"registry", project / "secrets/registry.json", "{\"secrets\": [}", {"ai", "pack", "--project", "p"},
       reader + "\n"},
      {"packet", project / "inbox/evidence/ep_zz.json", R"({"packet_id": "ep_zz", "merge": "AUTO"})",
       {"ai", "pack", "--project", "p", "--out", "out/pack.md"},
       "evidence packet missing keys: portal, person_refs, claim, status, source, added_by\n"},
      {"tree", project / "gedcom/truth.ged", "  0: HEAD\n", {"ai", "pack", "--project", "p", "--stdout"},
       "invalid GEDCOM line: '  0: HEAD' at line 1 of " + (project / "gedcom/truth.ged").string() + "\n"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> before;
    if (!c.file.empty() && fs::exists(c.file)) before = core::read_file(c.file);
    if (!c.file.empty()) core::write_file_atomic(c.file, c.content);
    auto r = vesk(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(fs::exists(project / "ai")) << c.name;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
    if (before) {
      core::write_file_atomic(c.file, *before);
    } else if (!c.file.empty()) {
      fs::remove(c.file);
    }
  }

  auto r = vesk({"ai", "pack"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}
