#include "citizenship/line_facts.hpp"
#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk::citizenship {
namespace {

core::Json value_of(const std::vector<DerivedFact>& facts, const std::string& name) {
  for (const auto& f : facts)
    if (f.name == name) return f.value;
  return "missing";
}

TEST(LineFacts, NaturalisationBeforeTheChildsBirthBreaksTheLine) {
  auto line = truth::find_line_in_text(
      "0 @I1@ INDI\n1 NAME Pietro /Verdi/\n1 SEX M\n1 BIRT\n2 DATE 1880\n2 PLAC Teora, Campania, Italy\n"
      "1 NATU\n2 DATE 10 MAY 1910\n1 FAMS @F1@\n"
      "0 @I2@ INDI\n1 NAME Paolo /Verdi/\n1 SEX M\n1 BIRT\n2 DATE 2 FEB 1912\n2 PLAC Boston, USA\n1 FAMC @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I2@\n",
      "@I2@");
  auto facts = derive_line_facts(line);
  EXPECT_EQ(value_of(facts, "ancestor_naturalized_before_next_birth"), true);
  // The son was born after the naturalisation: no minor issue can arise at this link.
  EXPECT_EQ(value_of(facts, "next_gen_minor_at_naturalization"), false);
  EXPECT_EQ(value_of(facts, "generations"), 1);
  EXPECT_EQ(value_of(facts, "parent_or_grandparent_born_in_italy"), true);
  const DerivedFact& broken = *std::find_if(facts.begin(), facts.end(), [](const DerivedFact& f) {
    return f.name == "ancestor_naturalized_before_next_birth";
  });
  EXPECT_EQ(broken.evidence.size(), 2u);
  EXPECT_NE(broken.evidence[0].find("10 MAY 1910"), std::string::npos);
  TriageFacts tree = facts_from_line(facts);
  EXPECT_EQ(triage_pathway(tree).source, "chain_broken_fallback");
  // The operator's word wins over the tree's.
  TriageFacts operator_facts;
  apply_fact_setting(operator_facts, "ancestor_naturalized_before_next_birth=false");
  EXPECT_EQ(triage_pathway(merge_facts(tree, operator_facts)).source, "default_admin");
  EXPECT_THROW(apply_fact_setting(operator_facts, "no_such_fact=true"), core::InvalidValue);
}

TEST(LineFacts, ALineThroughAWomanBefore1948AndAChildMinorAtTheNaturalisation) {
  auto line = truth::find_line_in_text(
      "0 @I1@ INDI\n1 NAME Rosa /Bruno/\n1 SEX F\n1 BIRT\n2 DATE 1890\n2 PLAC Palermo, Sicilia\n"
      "1 EVEN\n2 TYPE Naturalization\n2 DATE 1930\n1 FAMS @F1@\n"
      "0 @I2@ INDI\n1 NAME Maria /Neri/\n1 SEX F\n1 BIRT\n2 DATE 5 JUN 1920\n2 PLAC New York, USA\n1 FAMC @F1@\n"
      "0 @F1@ FAM\n1 WIFE @I1@\n1 CHIL @I2@\n",
      "@I2@");
  auto facts = derive_line_facts(line);
  EXPECT_EQ(value_of(facts, "ancestor_naturalized_before_next_birth"), false);
  EXPECT_EQ(value_of(facts, "next_gen_minor_at_naturalization"), true);
  EXPECT_EQ(value_of(facts, "maternal_child_born_before_1948"), true);
  auto result = triage_pathway(facts_from_line(facts));
  EXPECT_EQ(result.pathway, PathwayId::JS_JUDICIAL_MINOR);
  std::vector<std::string> codes;
  for (const auto& flag : result.red_flags) codes.push_back(flag.code);
  // Nothing says where the applicant was born or which citizenship she holds: the gate is not yet assessed.
  EXPECT_EQ(codes, (std::vector<std::string>{"ART_3BIS_UNSET", "MINOR_ISSUE", "MATERNAL_1948"}));
  // Documents by person: the ancestor's naturalisation is in the tree, the applicant's death is not asked for.
  core::Json docs = person_documents(line);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]["role"], "italian_ancestor");
  EXPECT_EQ(docs[0]["documents"].size(), 1u);
  EXPECT_EQ(docs[1]["documents"][2]["event"], "naturalization");
  EXPECT_EQ(docs[1]["documents"][2]["in_tree"], true);
}

}  // namespace
}  // namespace vesk::citizenship

namespace vesk::citizenship {
namespace {

// The comuni list also holds the foreign states (province EE): a place naming one is abroad, so the walk goes on
// past Argentine-born parents to the grandfather born in Calitri.
TEST(LineFacts, ForeignStatesOfTheComuniListAreAbroad) {
  const truth::ComuneIndex index({{"B415", "AV", "CALITRI", true},
                                  {"Z600", "EE", "ARGENTINA", true},
                                  {"Z602", "EE", "BRASILE", true}});
  auto lines = truth::find_lines_in_text(
      "0 @I1@ INDI\n1 NAME Vito /Sala/\n1 SEX M\n1 BIRT\n2 DATE 1900\n2 PLAC Calitri\n1 FAMS @F1@\n"
      "0 @I2@ INDI\n1 NAME Juan /Sala/\n1 SEX M\n1 BIRT\n2 DATE 1940\n2 PLAC Rosario, Santa Fe, Argentina\n"
      "1 FAMC @F1@\n1 FAMS @F2@\n"
      "0 @I3@ INDI\n1 NAME Luis /Sala/\n1 SEX M\n1 BIRT\n2 DATE 1970\n2 PLAC Buenos Aires, Argentina\n1 FAMC @F2@\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 CHIL @I2@\n0 @F2@ FAM\n1 HUSB @I2@\n1 CHIL @I3@\n",
      "@I3@", index.italian_test());
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].people.size(), 3u);
  EXPECT_EQ(lines[0].people.back().xref, "@I1@");
  EXPECT_FALSE(lines[0].people[0].born_in_italy);
  EXPECT_FALSE(lines[0].people[1].born_in_italy);
  auto facts = derive_line_facts(lines[0]);
  EXPECT_EQ(value_of(facts, "applicant_born_abroad"), true);
}

}  // namespace
}  // namespace vesk::citizenship
