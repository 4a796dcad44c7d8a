#include "ai/ai.hpp"

#include "ai_test_support.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "truth/gedcom.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ai = vesk::ai;
namespace core = vesk::core;
namespace strip = vesk::strip;
namespace truth = vesk::truth;
using vesk::ai::testing::leaked_number;
using vesk::ai::testing::token;

namespace {

const std::string ELLIPSIS = "\xE2\x80\xA6";

strip::RegistryIndex registry(const char* json) { return strip::build_registry_index(core::parse_json(json)); }

const strip::RegistryIndex EMPTY;

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A tree of n individuals named P1 /Test/ … Pn /Test/.
truth::GedcomDocument people(size_t n) {
  std::string text = "0 HEAD\n";
  for (size_t i = 1; i <= n; ++i) {
    text += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME P" + std::to_string(i) + " /Test/\n1 DEAT Y\n";
  }
  return truth::parse_gedcom(text + "0 TRLR\n");
}

}  // namespace

TEST(StripPackText, ReplacesNumbersAndDisarmsTokenShapedTextThatHidesOne) {
  const auto index = registry(R"([
    {"secret_id": "sid-5103", "person": "@I1@", "kind": "ssn", "last4": "5103"},
    {"secret_id": "id-900557777", "person": "@I2@", "kind": "ssn", "last4": "7777"}])");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SSN 269-93-5103.", "SSN " + token("sid-5103", "5103") + "."},
      {"SSN 900 12 3456", "SSN XXX-XX-3456"},
      {"no numbers, 1908-03-04", "no numbers, 1908-03-04"},
      // Token-shaped text the registry never issued: the number inside its id is masked.
      {token("269-93-5103", "5103"), token("XXX-XX-5103", "5103")},
      {"x" + token("note 269935103 and 900.12.3456", "0000") + "900123456",
       "x" + token("note XXX-XX-5103 and XXX-XX-3456", "0000") + "XXX-XX-3456"},
      // Tokens the registry issued come back byte for byte; an id that holds nine digits never does.
      {token("sid-5103", "5103") + " " + token("id-900557777", "7777"),
       token("sid-5103", "5103") + " " + token("id-XXX-XX-7777", "7777")},
      // A forged token may borrow a real last-four; only its id decides.
      {token("sid-5103 269-93-5103", "5103"), token("sid-5103 XXX-XX-5103", "5103")},
      // Invalid UTF-8 around a number is carried through, not refused.
      {"\xff 269935103 \xc3", "\xff " + token("sid-5103", "5103") + " \xc3"},
  };
  for (const auto& c : cases) {
    std::string out = ai::strip_pack_text(c.in, index);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(ai::strip_pack_text(out, index), out) << "a second pass changes " << c.in;
    EXPECT_EQ(leaked_number(out, {"sid-5103", "id-900557777"}), "") << c.in;
  }
}

TEST(FirstCharacters, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    size_t n;
    std::string out;
  } cases[] = {
      {"abc", 2, "ab"},
      {"ab", 5, "ab"},
      {"\xC3\xA8\xC3\xA9x", 1, "\xC3\xA8"},
      {"\xE2\x9F\xA6SSN", 2, "\xE2\x9F\xA6S"},
      // Each byte of a broken sequence is one character.
      {"\xff\xfe" "a", 2, "\xff\xfe"},
      {"\xE2\x9F", 1, "\xE2"},
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::first_characters(c.text, c.n), c.out) << c.text;
}

TEST(PeopleSection, PlaceholdersForNoTreeAndForATreeWithoutIndividuals) {
  EXPECT_EQ(ai::people_section(std::nullopt, EMPTY),
            "*(no truth.ged yet \xE2\x80\x94 import a GEDCOM or approve finds first)*");
  EXPECT_EQ(ai::people_section(truth::parse_gedcom("0 HEAD\n0 @F1@ FAM\n0 TRLR\n"), EMPTY), "*(empty tree)*");
  EXPECT_EQ(ai::people_section(truth::GedcomDocument{}, EMPTY), "*(empty tree)*");
}

TEST(PeopleSection, ListsNamesAndTheFirstBirthDeathAndOccupationInThatOrder) {
  const auto tree = truth::parse_gedcom(
      "0 HEAD\n"
      "0 @I1@ INDI\n"
      "1 NAME Giovanni /Rossi/\n"
      "1 OCCU farmer\n"
      "2 PLAC Boston\n"
      "1 BIRT\n"
      "2 PLAC Lucca, Toscana\n"
      "2 DATE 4 MAR 1908\n"
      "1 BIRT\n"
      "2 DATE 1909\n"
      "1 DEAT Y\n"
      "2 NOTE no date or place\n"
      "0 @F1@ FAM\n"
      "1 HUSB @I1@\n"
      "0 @I2@ INDI\n"
      "1 NAME\n"
      "1 DEAT\n"
      "2 DATE ABT 1950\n"
      "0 INDI\n"
      "1 SEX F\n"
      "0 TRLR\n");
  EXPECT_EQ(ai::people_section(tree, EMPTY),
            "- `@I1@` Giovanni /Rossi/\n"
            "  - BIRT: 4 MAR 1908, Lucca, Toscana\n"
            "  - OCCU: farmer, Boston\n"
            "- `@I2@` (unnamed)\n"
            "  - DEAT: ABT 1950\n"
            "- `?` (unnamed) \u2014 living");  // no evidence of death: the name alone
}

TEST(PeopleSection, CapsTheListAtFortyAndCountsTheRest) {
  for (size_t n : {size_t{40}, size_t{41}, size_t{45}}) {
    std::string section = ai::people_section(people(n), EMPTY);
    std::vector<std::string> lines;
    for (auto line : vesk::core::split_lines(section)) lines.emplace_back(line);
    ASSERT_EQ(lines.size(), n == 40 ? 40u : 41u) << n;
    EXPECT_EQ(lines[0], "- `@I1@` P1 /Test/");
    EXPECT_EQ(lines[39], "- `@I40@` P40 /Test/");
    if (n > 40) {
      EXPECT_EQ(lines[40], "- " + ELLIPSIS + " (" + std::to_string(n - 40) + " more not listed)");
    }
  }
}

TEST(PeopleSection, AFullNumberInANameOrPlaceNeverShows) {
  const auto tree = truth::parse_gedcom(
      "0 @I1@ INDI\n1 NAME Anna /900-12-3456/\n1 BIRT\n2 PLAC ward 269935103\n1 DEAT Y\n");
  EXPECT_EQ(ai::people_section(tree, EMPTY), "- `@I1@` Anna /XXX-XX-3456/\n  - BIRT: ward XXX-XX-5103");
  const auto index = registry(R"([{"secret_id": "s1", "kind": "ssn", "last4": "3456"}])");
  EXPECT_EQ(ai::people_section(tree, index),
            "- `@I1@` Anna /" + token("s1", "3456") + "/\n  - BIRT: ward XXX-XX-5103");
}

TEST(ProposalsSection, ListsTagAndDetailWithStandInsForMissingValues) {
  EXPECT_EQ(ai::proposals_section({}, EMPTY), "*(none pending)*");
  std::vector<core::Json> pending = {
      core::parse_json(R"({"proposal_id": "prop_a", "xref": "@I1@",
                           "fact": {"tag": "BIRT", "date": "1908-03-04", "place": "Lucca"}})"),
      core::parse_json(R"({"proposal_id": "prop_b", "xref": "@I2@", "fact": {"tag": "DEAT", "date": null,
                           "place": "Boston"}})"),
      core::parse_json(R"({"proposal_id": "prop_c", "xref": "@I3@", "fact": {"tag": "RESI", "date": "",
                           "place": null}})"),
      core::parse_json(R"({"proposal_id": "prop_d", "fact": {}})"),
      core::parse_json(R"({"proposal_id": "prop_e", "xref": "@I1@", "fact": {"tag": "EVEN",
                           "place": "via 269-93-5103"}})"),
  };
  EXPECT_EQ(ai::proposals_section(pending, EMPTY),
            "- `prop_a` @I1@ **BIRT** \xE2\x80\x94 1908-03-04 \xC2\xB7 Lucca\n"
            "- `prop_b` @I2@ **DEAT** \xE2\x80\x94 Boston\n"
            "- `prop_c` @I3@ **RESI**\n"
            "- `prop_d` ? **?**\n"
            "- `prop_e` @I1@ **EVEN** \xE2\x80\x94 via XXX-XX-5103");
}

TEST(ProposalsSection, CapsAtTwentyFive) {
  std::vector<core::Json> pending(27, core::parse_json(R"({"proposal_id": "prop_x", "xref": "@I1@",
                                                           "fact": {"tag": "BIRT"}})"));
  std::string section = ai::proposals_section(pending, EMPTY);
  EXPECT_EQ(vesk::core::split_lines(section).size(), 26u);
  EXPECT_TRUE(section.ends_with("- `prop_x` @I1@ **BIRT**\n- " + ELLIPSIS + " (2 more)")) << section;
  pending.resize(25);
  EXPECT_EQ(ai::proposals_section(pending, EMPTY).find(ELLIPSIS), std::string::npos);
}

TEST(PacketsSection, ListsFourRefsAndFallsBackForMissingValues) {
  EXPECT_EQ(ai::packets_section({}, EMPTY), "*(no evidence packets)*");
  std::vector<core::Json> packets = {
      core::parse_json(R"({"packet_id": "ep_fs_1", "portal": "fs", "person_refs": ["@I1@", "@I2@", "@I3@", "@I4@",
                           "@I5@"], "claim": {"fact": "BIRT", "transcript": ""}})"),
      core::parse_json(R"({"packet_id": "ep_x", "portal": null, "person_refs": ["@UNKNOWN@"],
                           "claim": {"fact": null}})"),
      core::parse_json(R"({"packet_id": "ep_htr_1", "portal": "htr", "person_refs": ["@I1@"],
                           "claim": {"fact": "NOTE", "transcript": "Nato il 4 marzo 1908, n. 269-93-5103"}})"),
  };
  EXPECT_EQ(ai::packets_section(packets, EMPTY),
            "- `ep_fs_1` portal=fs fact=BIRT refs=[@I1@, @I2@, @I3@, @I4@]\n"
            "- `ep_x` portal=? fact=NOTE refs=[@UNKNOWN@]\n"
            "- `ep_htr_1` portal=htr fact=NOTE refs=[@I1@]\n"
            "  - transcript: Nato il 4 marzo 1908, n. XXX-XX-5103");
}

TEST(PacketsSection, CutsTheStrippedTranscriptAtFourHundredCharacters) {
  auto with_transcript = [](const std::string& transcript) {
    core::Json packet = core::parse_json(R"({"packet_id": "ep_1", "portal": "htr", "person_refs": ["@I1@"],
                                             "claim": {"fact": "NOTE"}})");
    packet["claim"]["transcript"] = transcript;
    return std::vector<core::Json>{packet};
  };
  const std::string head = "- `ep_1` portal=htr fact=NOTE refs=[@I1@]\n  - transcript: ";
  struct Case {
    std::string transcript, shown;
  } cases[] = {
      {repeat("a", 1000), repeat("a", 400)},
      {repeat("\xC3\xA8", 1000), repeat("\xC3\xA8", 400)},  // characters, not bytes
      {repeat("a", 400), repeat("a", 400)},
      // The number is replaced before the cut, so its masked form (not its digits) is what gets cut.
      {repeat("a", 395) + "269-93-5103" + repeat("b", 10), repeat("a", 395) + "XXX-X"},
      {repeat("a", 380) + "269935103", repeat("a", 380) + "XXX-XX-5103"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai::packets_section(with_transcript(c.transcript), EMPTY), head + c.shown) << c.transcript.size();
  }
}

TEST(PacketsSection, CapsAtTwentyFive) {
  std::vector<core::Json> packets(30, core::parse_json(R"({"packet_id": "ep_1", "portal": "fs",
                                                           "person_refs": ["@I1@"], "claim": {"fact": "BIRT"}})"));
  std::string section = ai::packets_section(packets, EMPTY);
  EXPECT_EQ(vesk::core::split_lines(section).size(), 26u);
  EXPECT_TRUE(section.ends_with("refs=[@I1@]\n- " + ELLIPSIS + " (5 more)")) << section;
}

TEST(IntakeSection, TotalsByKindThenTheFiles) {
  EXPECT_EQ(ai::intake_section(core::parse_json(R"({"project_id": "p", "items": []})"), EMPTY), "*(empty intake)*");
  EXPECT_EQ(ai::intake_section(core::parse_json(R"({"project_id": "p"})"), EMPTY), "*(empty intake)*");
  const auto manifest = core::parse_json(R"({"project_id": "p", "items": [
      {"sha256": "1", "filename": "b.jpg", "kind": "photo"},
      {"sha256": "2", "filename": "notes.txt"},
      {"sha256": "3", "kind": "doc"},
      {"sha256": "4", "filename": "ssn 269-93-5103.png", "kind": "photo"},
      {"sha256": "5", "filename": "tape.mp3", "kind": "oral"}]})");
  EXPECT_EQ(ai::intake_section(manifest, EMPTY),
            "- totals: {'doc': 1, 'oral': 1, 'photo': 2, 'text': 1} (5 files)\n"
            "- photo: `b.jpg`\n"
            "- text: `notes.txt`\n"
            "- doc: `?`\n"
            "- photo: `ssn XXX-XX-5103.png`\n"
            "- oral: `tape.mp3`");
}

TEST(IntakeSection, CapsAtThirtyButCountsEveryItem) {
  core::Json manifest = core::parse_json(R"({"project_id": "p", "items": []})");
  for (int i = 0; i < 33; ++i) {
    manifest["items"].push_back({{"sha256", std::to_string(i)}, {"filename", "f" + std::to_string(i) + ".txt"},
                                 {"kind", "text"}});
  }
  std::string section = ai::intake_section(manifest, EMPTY);
  auto lines = vesk::core::split_lines(section);
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0], "- totals: {'text': 33} (33 files)");
  EXPECT_EQ(lines[30], "- text: `f29.txt`");
  EXPECT_EQ(lines[31], "- " + ELLIPSIS + " (3 more)");
}

TEST(AssembleContextPack, LaysOutTheWholeDocument) {
  ai::PackHeader header{"2024-05-06", "rossi", "/v", "/v/rossi"};
  ai::PackSections sections{"P", "Q", "R", "S"};
  EXPECT_EQ(ai::assemble_context_pack(header, sections),
            vesk::ai::testing::expected_pack("2024-05-06", "rossi", "/v", "/v/rossi", "P", "Q", "R", "S"));
}
