#include "truth/people.hpp"
#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

namespace {

// Accents written both composed and decomposed ("Zoe" + U+0308), a christening and a burial standing in for
// birth and death, a family with a member missing from the tree, and one line outside the grammar.
const std::string TREE =
    "0 HEAD\n"
    "1 CHAR UTF-8\n"
    "0 @I1@ INDI\n"
    "1 NAME Anna /Rossi/\n"
    "1 SEX F\n"
    "1 BIRT\n"
    "2 DATE 14 MAR 1881\n"
    "2 PLAC Pisa\n"
    "2 SOUR @S1@\n"
    "3 PAGE p. 12\n"
    "1 DEAT\n"
    "2 DATE 1950\n"
    "2 PLAC Lucca\n"
    "1 NOTE first line\n"
    "2 CONT second line\n"
    "1 SOUR a family bible\n"
    "1 FAMC @F1@\n"
    "1 FAMS @F2@\n"
    "0 @I2@ INDI\n"
    "1 NAME Giuseppe /Rossi/\n"
    "1 CHR\n"
    "2 DATE 1850\n"
    "2 PLAC Pisa\n"
    "1 FAMS @F1@\n"
    "0 @I3@ INDI\n"
    "1 NAME Niccol\u00f2 /M\u00fcller/\n"
    "1 BURI\n"
    "2 DATE 1920\n"
    "1 FAMS @F2@\n"
    "0 @I4@ INDI\n"
    "1 NAME Zoe\u0308 /\u00d1\u00fa\u00f1ez/\n"
    "1 BIRT\n"
    "2 DATE 1900\n"
    "this line is not GEDCOM\n"
    "0 @I5@ INDI\n"
    "1 NAME Pietro /Rossi/\n"
    "1 FAMC @F1@\n"
    "0 @F1@ FAM\n"
    "1 HUSB @I2@\n"
    "1 CHIL @I1@\n"
    "1 CHIL @I5@\n"
    "0 @F2@ FAM\n"
    "1 HUSB @I3@\n"
    "1 WIFE @I1@\n"
    "1 CHIL @I9@\n"
    "1 MARR\n"
    "2 DATE 1905\n"
    "2 PLAC Lucca\n"
    "0 @S1@ SOUR\n"
    "1 TITL Registro dei nati, Pisa 1881\n"
    "0 TRLR\n";

class People : public TruthVault {
 protected:
  void SetUp() override {
    TruthVault::SetUp();
    write_tree(TREE);
  }
  Outcome vesk(std::vector<std::string> args) { return run_vesk(root, std::move(args)); }
  std::string ok(std::vector<std::string> args) {
    Outcome r = vesk(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::vector<std::string> xrefs_found(const std::string& search) {
    std::vector<std::string> out;
    for (const auto& p : core::parse_json(ok({"truth", "people", "--project", "p", "--search", search, "--json"}))) {
      out.push_back(p["xref"]);
    }
    return out;
  }
};

TEST_F(People, ListsEveryPersonWithLifeSpanAndPlaces) {
  EXPECT_EQ(ok({"truth", "people", "--project", "p"}),
            "@I1@  Anna Rossi  14 MAR 1881\u20131950  Pisa; Lucca\n"
            "@I2@  Giuseppe Rossi  b. 1850  Pisa\n"
            "@I3@  Niccol\u00f2 M\u00fcller  d. 1920\n"
            "@I4@  Zoe\u0308 \u00d1\u00fa\u00f1ez  b. 1900\n"
            "@I5@  Pietro Rossi\n"
            "5 people; see one: vesk truth show XREF --project p\n");

  // The array is written a person at a time, yet reads exactly as the house JSON form of the whole.
  std::string out = ok({"truth", "people", "--project", "p", "--json"});
  core::Json people = core::parse_json(out);
  EXPECT_EQ(out, core::dump_json(people));
  ASSERT_EQ(people.size(), 5u);
  EXPECT_EQ(people[0], core::parse_json(R"({"xref": "@I1@", "name": "Anna Rossi", "birth": "14 MAR 1881",
                                            "death": "1950", "places": ["Pisa", "Lucca"]})"));
  EXPECT_EQ(people[4]["places"], core::Json::array());
}

TEST_F(People, SearchIgnoresCaseAndAccentsAndNeedsEveryWord) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"ROSSI", {"@I1@", "@I2@", "@I5@"}},
      {"niccolo muller", {"@I3@"}},
      {"M\u00dcLLER", {"@I3@"}},
      {"zo\u00eb nunez", {"@I4@"}},  // composed in the query, decomposed in the tree
      {"rossi lucca", {"@I1@"}},
      {"pisa", {"@I1@", "@I2@"}},
      {"@I5@", {"@I5@"}},
      {"rossi bianchi", {}},
  };
  for (const auto& [search, expected] : cases) EXPECT_EQ(xrefs_found(search), expected) << search;

  EXPECT_EQ(ok({"truth", "people", "--project", "p", "--search", "nobody"}), "No one in the tree matches 'nobody'.\n");
  EXPECT_EQ(ok({"truth", "people", "--project", "p", "--search", "nobody", "--json"}), "[]\n");
}

TEST_F(People, FoldingMapsLatinLettersToTheirBase) {
  EXPECT_EQ(truth::fold_for_search("\u00c0\u00e9\u00ee\u00d5\u00fc \u00c7\u0141\u0160\u017d \u00df\u00c6\u0152 A\u0301"),
            "aeiou clsz ssaeoe a");
  EXPECT_EQ(truth::fold_for_search("\u00d7 \u0416"), "\u00d7 \u0436");  // no base letter: only lower-cased
}

TEST_F(People, ShowGathersFactsSourcesFamiliesProposalsAndPackets) {
  write(root / "packet.json", core::dump_json(sample_packet("ep_fs_0a1b2c3d4e", "@I1@")));
  write(root / "other.json", core::dump_json(sample_packet("ep_fs_ffffffffff", "@I2@")));
  ok({"truth", "accept", (root / "packet.json").string(), "--project", "p"});
  ok({"truth", "accept", (root / "other.json").string(), "--project", "p"});
  std::string proposal_id = core::parse_json(ok({"truth", "propose", "ep_fs_0a1b2c3d4e", "--project", "p"}))["proposal_id"];
  ok({"truth", "propose", "ep_fs_ffffffffff", "--project", "p"});
  const auto before = snapshot(root);

  std::string out = ok({"truth", "show", "@I1@", "--project", "p", "--json"});
  core::Json d = core::parse_json(out);
  EXPECT_EQ(out, core::dump_json(d));
  EXPECT_EQ(d["name"], "Anna Rossi");
  ASSERT_EQ(d["facts"].size(), 5u);  // NAME, SEX, BIRT, DEAT, NOTE
  EXPECT_EQ(d["facts"][2], core::parse_json(R"({"tag": "BIRT", "value": "", "date": "14 MAR 1881", "place": "Pisa",
      "type": "", "notes": [], "sources": [{"xref": "@S1@", "title": "Registro dei nati, Pisa 1881", "page": "p. 12"}]})"));
  EXPECT_EQ(d["facts"][4]["value"], "first line\nsecond line");
  EXPECT_EQ(d["sources"], core::parse_json(R"([{"text": "a family bible", "page": ""}])"));
  EXPECT_EQ(d["families"], core::parse_json(R"([
      {"xref": "@F1@", "role": "child", "parents": [{"xref": "@I2@", "name": "Giuseppe Rossi"}],
       "children": [{"xref": "@I5@", "name": "Pietro Rossi"}], "facts": []},
      {"xref": "@F2@", "role": "spouse", "parents": [{"xref": "@I3@", "name": "Niccol\u00f2 M\u00fcller"}],
       "children": [{"xref": "@I9@", "name": null}],
       "facts": [{"tag": "MARR", "value": "", "date": "1905", "place": "Lucca", "type": "", "notes": [],
                  "sources": []}]}])"));
  ASSERT_EQ(d["proposals"].size(), 1u);
  EXPECT_EQ(d["proposals"][0]["proposal_id"], proposal_id);
  ASSERT_EQ(d["packets"].size(), 1u);
  EXPECT_EQ(d["packets"][0]["packet_id"], "ep_fs_0a1b2c3d4e");

  // The signs may be left out; the text form names the same things.
  std::string text = ok({"truth", "show", "I1", "--project", "p"});
  for (const std::string& part : std::vector<std::string>{
           "@I1@  Anna Rossi  14 MAR 1881\u20131950\n", "  BIRT  14 MAR 1881  Pisa\n",
        "      source: Registro dei nati, Pisa 1881 (@S1@), p. 12\n", "  source: a family bible\n",
        "  @F1@ as child: parents Giuseppe Rossi (@I2@); siblings Pietro Rossi (@I5@)\n",
        "  @F2@ as spouse: with Niccol\u00f2 M\u00fcller (@I3@); children @I9@ (not in the tree)\n",
        "      MARR  1905  Lucca\n", "  " + proposal_id + "  BIRT  1908-03-04  Lucca\n",
        "  ep_fs_0a1b2c3d4e  fs  BIRT  1908-03-04  Lucca\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }
  EXPECT_EQ(snapshot(root), before);  // reading changes nothing
}

TEST_F(People, FailuresNameWhatIsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"truth", "show", "@I9@", "--project", "p"}, "person not found: @I9@\n"},
      {{"truth", "show", "@F1@", "--project", "p", "--json"}, "person not found: @F1@\n"},
      {{"truth", "people", "--project", "nope"}, "project not found: nope" + root_note() + "\n"},
  };
  for (const auto& c : cases) {
    Outcome r = vesk(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  fs::remove(project / "gedcom/truth.ged");
  for (const char* command : {"people", "show"}) {
    std::vector<std::string> args = {"truth", command, "--project", "p"};
    if (std::string(command) == "show") args.push_back("@I1@");
    Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "truth.ged not found for project p\n");
  }
}

}  // namespace
