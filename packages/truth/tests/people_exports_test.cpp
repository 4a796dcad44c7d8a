// What real exports put in a person's record reads as text in `truth show`: shared notes by their text, source
// titles continued on CONC lines joined, HTML notes as text, and media by their file and title.
#include "truth/people.hpp"
#include "truth_test_support.hpp"

#include <gtest/gtest.h>

namespace truth = vesk::truth;
using namespace vesk::truth::testing;

namespace {

// Shaped as desktop programs and online services write them: a shared NOTE record continued on CONC/CONT, an HTML
// note, a TITL cut into CONC pieces, a linked OBJE record (5.5.1: TITL under FILE) and an inline one.
const std::string TREE =
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n"
    "1 NAME Angelo /De Bortoli/\n"
    "1 BIRT\n2 DATE 1880\n2 PLAC Biancade di Roncade, Treviso\n2 NOTE @N0001@\n2 SOUR @S1@\n"
    "1 NOTE @N0000@\n"
    "1 NOTE <p>Emigrated with his brother &amp; sister.</p><p>Letters kept by <b>Rosa</b>.</p>\n"
    "1 OBJE @M1@\n"
    "1 OBJE\n2 FILE photos/passport.jpg\n2 FORM jpg\n2 TITL Passport, 1896\n"
    "0 @N0000@ NOTE Worked on the railway in S\n1 CONC \u00e3o Paulo\n1 CONT until 1920.\n"
    "0 @N0001@ NOTE Baptised the same day.\n"
    "0 @S1@ SOUR\n1 TITL Roncade, registri dello stato civile, nati\n2 CONC  1871\u20131910\n1 AUTH Comune\n"
    "0 @M1@ OBJE\n1 FILE photos/angelo.jpg\n2 FORM jpg\n2 TITL Angelo in 1920\n"
    "0 TRLR\n";

class PeopleExports : public TruthVault {
 protected:
  void SetUp() override {
    TruthVault::SetUp();
    write_tree(TREE);
  }
};

TEST_F(PeopleExports, NotesTitlesHtmlAndMediaReadAsText) {
  truth::PersonDetail d = truth::read_person(project / "gedcom/truth.ged", "@I1@");
  std::vector<const truth::PersonFact*> notes, media;
  const truth::PersonFact* birth = nullptr;
  for (const auto& f : d.facts) {
    if (f.tag == "NOTE") notes.push_back(&f);
    if (f.tag == "OBJE") media.push_back(&f);
    if (f.tag == "BIRT") birth = &f;
  }
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]->value, "Worked on the railway in S\u00e3o Paulo\nuntil 1920.");
  EXPECT_EQ(notes[1]->value, "Emigrated with his brother & sister.\nLetters kept by Rosa.");
  ASSERT_TRUE(birth);
  EXPECT_EQ(birth->notes, std::vector<std::string>{"Baptised the same day."});
  ASSERT_EQ(birth->citations.size(), 1u);
  ASSERT_TRUE(birth->citations[0].source);
  EXPECT_EQ(birth->citations[0].source->label, "Roncade, registri dello stato civile, nati 1871\u20131910");
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0]->value, "photos/angelo.jpg");
  EXPECT_EQ(media[0]->type, "Angelo in 1920");
  EXPECT_EQ(media[1]->value, "photos/passport.jpg");
  EXPECT_EQ(media[1]->type, "Passport, 1896");
}

}  // namespace
