#pragma once

// A strict structural reader of GEDCOM 5.5.1 lineage-linked files, for tests: levels step by one, every
// pointer names a record of the right kind, every tag is one the standard allows under its parent (a
// user-defined tag, "_X", is allowed anywhere and not looked into), lines stay within 255 characters, and the
// few values whose form the standard fixes (QUAY, the certainty scale) have it. Returns the problems found.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "truth/gedcom.hpp"

namespace vesk::truth::testing {

// Structure name -> (allowed child tag -> the structure that child is).
inline const std::map<std::string, std::map<std::string, std::string>>& gedcom_grammar() {
  static const std::map<std::string, std::map<std::string, std::string>> G = [] {
    std::map<std::string, std::map<std::string, std::string>> g;
    const std::string EVENT = "EVENT";
    g["ROOT"] = {{"HEAD", "HEAD"}, {"INDI", "INDI"}, {"FAM", "FAM"},   {"SOUR", "SOUR_RECORD"},
                 {"OBJE", "OBJE_RECORD"}, {"NOTE", "NOTE_RECORD"}, {"REPO", "REPO"}, {"SUBM", "SUBM"},
                 {"SUBN", "ANY"},  {"TRLR", "NONE"}};
    g["HEAD"] = {{"SOUR", "HEAD_SOUR"}, {"DEST", "NONE"}, {"DATE", "HEAD_DATE"}, {"SUBM", "PTR_SUBM"},
                 {"SUBN", "NONE"},      {"FILE", "NONE"}, {"COPR", "TEXT"},      {"GEDC", "GEDC"},
                 {"CHAR", "CHAR"},      {"LANG", "NONE"}, {"PLAC", "HEAD_PLAC"}, {"NOTE", "TEXT"}};
    g["HEAD_SOUR"] = {{"VERS", "NONE"}, {"NAME", "NONE"}, {"CORP", "CORP"}, {"DATA", "HEAD_DATA"}};
    g["CORP"] = {{"ADDR", "ADDR"}, {"PHON", "NONE"}, {"EMAIL", "NONE"}, {"FAX", "NONE"}, {"WWW", "NONE"}};
    g["HEAD_DATA"] = {{"DATE", "NONE"}, {"COPR", "TEXT"}};
    g["HEAD_DATE"] = {{"TIME", "NONE"}};
    g["HEAD_PLAC"] = {{"FORM", "NONE"}};
    g["GEDC"] = {{"VERS", "NONE"}, {"FORM", "NONE"}};
    g["CHAR"] = {{"VERS", "NONE"}};
    g["TEXT"] = {{"CONC", "NONE"}, {"CONT", "NONE"}};
    g["NOTE"] = {{"CONC", "NONE"}, {"CONT", "NONE"}, {"SOUR", "CITATION"}};
    g["NOTE_RECORD"] = {{"CONC", "NONE"}, {"CONT", "NONE"}, {"SOUR", "CITATION"}, {"REFN", "REFN"},
                        {"RIN", "NONE"},  {"CHAN", "CHAN"}};
    g["CHAN"] = {{"DATE", "HEAD_DATE"}, {"NOTE", "NOTE"}};
    g["REFN"] = {{"TYPE", "NONE"}};
    g["ADDR"] = {{"CONT", "NONE"}, {"ADR1", "NONE"}, {"ADR2", "NONE"}, {"ADR3", "NONE"},
                 {"CITY", "NONE"}, {"STAE", "NONE"}, {"POST", "NONE"}, {"CTRY", "NONE"}};
    g["PLAC"] = {{"FORM", "NONE"}, {"FONE", "ANY"}, {"ROMN", "ANY"}, {"MAP", "MAP"}, {"NOTE", "NOTE"}};
    g["MAP"] = {{"LATI", "NONE"}, {"LONG", "NONE"}};
    g["NAME"] = {{"TYPE", "NONE"}, {"NPFX", "NONE"}, {"GIVN", "NONE"}, {"NICK", "NONE"}, {"SPFX", "NONE"},
                 {"SURN", "NONE"}, {"NSFX", "NONE"}, {"NOTE", "NOTE"}, {"SOUR", "CITATION"},
                 {"FONE", "ANY"},  {"ROMN", "ANY"}};
    g[EVENT] = {{"TYPE", "NONE"},     {"DATE", "NONE"},  {"PLAC", "PLAC"}, {"ADDR", "ADDR"},  {"PHON", "NONE"},
                {"EMAIL", "NONE"},    {"FAX", "NONE"},   {"WWW", "NONE"},  {"AGNC", "NONE"},  {"RELI", "NONE"},
                {"CAUS", "NONE"},     {"RESN", "NONE"},  {"NOTE", "NOTE"}, {"SOUR", "CITATION"},
                {"OBJE", "MEDIA_LINK"}, {"AGE", "NONE"}, {"FAMC", "EVENT_FAMC"}, {"HUSB", "AGE_OF"},
                {"WIFE", "AGE_OF"}};
    g["EVENT_FAMC"] = {{"ADOP", "NONE"}};
    g["AGE_OF"] = {{"AGE", "NONE"}};
    g["CITATION"] = {{"PAGE", "NONE"}, {"EVEN", "CIT_EVEN"},   {"DATA", "CIT_DATA"}, {"OBJE", "MEDIA_LINK"},
                     {"NOTE", "NOTE"}, {"QUAY", "NONE"},       {"TEXT", "TEXT"},     {"CONC", "NONE"},
                     {"CONT", "NONE"}};
    g["CIT_EVEN"] = {{"ROLE", "NONE"}};
    g["CIT_DATA"] = {{"DATE", "NONE"}, {"TEXT", "TEXT"}};
    g["MEDIA_LINK"] = {{"FILE", "FILE"}, {"TITL", "NONE"}};
    g["SOUR_RECORD"] = {{"DATA", "SOUR_DATA"}, {"AUTH", "TEXT"}, {"TITL", "TEXT"}, {"ABBR", "NONE"},
                        {"PUBL", "TEXT"},      {"TEXT", "TEXT"}, {"REPO", "REPO_CITE"}, {"REFN", "REFN"},
                        {"RIN", "NONE"},       {"CHAN", "CHAN"}, {"NOTE", "NOTE"},   {"OBJE", "MEDIA_LINK"}};
    g["SOUR_DATA"] = {{"EVEN", "SOUR_DATA_EVEN"}, {"AGNC", "NONE"}, {"NOTE", "NOTE"}};
    g["SOUR_DATA_EVEN"] = {{"DATE", "NONE"}, {"PLAC", "NONE"}};
    g["REPO_CITE"] = {{"NOTE", "NOTE"}, {"CALN", "CALN"}};
    g["CALN"] = {{"MEDI", "NONE"}};
    g["OBJE_RECORD"] = {{"FILE", "FILE"}, {"REFN", "REFN"}, {"RIN", "NONE"},
                        {"NOTE", "NOTE"}, {"SOUR", "CITATION"}, {"CHAN", "CHAN"}};
    g["FILE"] = {{"FORM", "FORM"}, {"TITL", "NONE"}};
    g["FORM"] = {{"TYPE", "NONE"}, {"MEDI", "NONE"}};
    g["REPO"] = {{"NAME", "NONE"}, {"ADDR", "ADDR"}, {"PHON", "NONE"}, {"NOTE", "NOTE"}, {"REFN", "REFN"},
                 {"RIN", "NONE"},  {"CHAN", "CHAN"}};
    g["SUBM"] = {{"NAME", "NONE"}, {"ADDR", "ADDR"}, {"PHON", "NONE"}, {"EMAIL", "NONE"}, {"OBJE", "MEDIA_LINK"},
                 {"LANG", "NONE"}, {"RFN", "NONE"},  {"RIN", "NONE"},  {"NOTE", "NOTE"},   {"CHAN", "CHAN"}};
    std::map<std::string, std::string> indi = {
        {"RESN", "NONE"}, {"NAME", "NAME"}, {"SEX", "NONE"},     {"FAMC", "FAMC"},     {"FAMS", "FAMS"},
        {"SUBM", "NONE"}, {"ASSO", "ASSO"}, {"ALIA", "NONE"},    {"ANCI", "NONE"},     {"DESI", "NONE"},
        {"RFN", "NONE"},  {"AFN", "NONE"},  {"REFN", "REFN"},    {"RIN", "NONE"},      {"CHAN", "CHAN"},
        {"NOTE", "NOTE"}, {"SOUR", "CITATION"}, {"OBJE", "MEDIA_LINK"}};
    for (const char* t : {"BIRT", "CHR",  "DEAT", "BURI", "CREM", "ADOP", "BAPM", "BARM", "BASM", "BLES", "CHRA",
                          "CONF", "FCOM", "ORDN", "NATU", "EMIG", "IMMI", "CENS", "PROB", "WILL", "GRAD", "RETI",
                          "EVEN", "CAST", "DSCR", "EDUC", "IDNO", "NATI", "NCHI", "NMR",  "OCCU", "PROP", "RELI",
                          "RESI", "SSN",  "TITL", "FACT"}) {
      indi[t] = EVENT;
    }
    g["INDI"] = indi;
    g["FAMC"] = {{"PEDI", "NONE"}, {"STAT", "NONE"}, {"NOTE", "NOTE"}};
    g["FAMS"] = {{"NOTE", "NOTE"}};
    g["ASSO"] = {{"RELA", "NONE"}, {"SOUR", "CITATION"}, {"NOTE", "NOTE"}};
    std::map<std::string, std::string> fam = {{"RESN", "NONE"}, {"HUSB", "NONE"}, {"WIFE", "NONE"},
                                              {"CHIL", "NONE"}, {"NCHI", "NONE"}, {"SUBM", "NONE"},
                                              {"REFN", "REFN"}, {"RIN", "NONE"},  {"CHAN", "CHAN"},
                                              {"NOTE", "NOTE"}, {"SOUR", "CITATION"}, {"OBJE", "MEDIA_LINK"}};
    for (const char* t : {"ANUL", "CENS", "DIV", "DIVF", "ENGA", "MARB", "MARC", "MARR", "MARL", "MARS", "RESI",
                          "EVEN"}) {
      fam[t] = EVENT;
    }
    g["FAM"] = fam;
    return g;
  }();
  return G;
}

// The record kind a pointer under this tag must name.
inline std::string pointer_target(const std::string& tag) {
  static const std::map<std::string, std::string> T = {
      {"SOUR", "SOUR"}, {"OBJE", "OBJE"}, {"FAMC", "FAM"},  {"FAMS", "FAM"},  {"HUSB", "INDI"}, {"WIFE", "INDI"},
      {"CHIL", "INDI"}, {"ASSO", "INDI"}, {"SUBM", "SUBM"}, {"REPO", "REPO"}, {"NOTE", "NOTE"}, {"ALIA", "INDI"}};
  auto it = T.find(tag);
  return it == T.end() ? "" : it->second;
}

inline std::vector<std::string> check_gedcom_structure(const std::string& text) {
  std::vector<std::string> problems;
  GedcomDocument doc;
  try {
    doc = parse_gedcom(text);
  } catch (const core::Error& e) {
    return {std::string("does not parse: ") + e.what()};
  }
  std::map<std::string, std::string> kinds;
  for (const auto& r : doc.records) {
    if (r.xref.empty()) continue;
    if (!kinds.emplace(r.xref, r.tag).second) problems.push_back("duplicate record " + r.xref);
  }
  if (doc.records.empty() || doc.records.front().tag != "HEAD") problems.push_back("the first record is not HEAD");
  if (doc.records.empty() || doc.records.back().tag != "TRLR") problems.push_back("the last record is not TRLR");
  const auto& grammar = gedcom_grammar();
  std::function<void(const GedcomLine&, const std::string&, const std::string&)> walk =
      [&](const GedcomLine& line, const std::string& structure, const std::string& where) {
        std::string here = where + "/" + line.tag;
        if (format_line(line).size() > 255) problems.push_back(here + ": line longer than 255 characters");
        if (line.tag == "QUAY" && (line.value.size() != 1 || line.value[0] < '0' || line.value[0] > '3')) {
          problems.push_back(here + ": QUAY must be 0..3, not '" + line.value + "'");
        }
        if (line.level > 0 && line.value.size() > 2 && line.value.front() == '@' && line.value.back() == '@' &&
            line.value.find('@', 1) == line.value.size() - 1) {
          std::string want = pointer_target(line.tag);
          auto it = kinds.find(line.value);
          if (it == kinds.end()) {
            problems.push_back(here + ": pointer " + line.value + " names no record");
          } else if (!want.empty() && it->second != want) {
            problems.push_back(here + ": pointer " + line.value + " names a " + it->second + ", not a " + want);
          }
        }
        if (structure == "ANY") return;
        auto rules = grammar.find(structure);
        for (const auto& child : line.children) {
          if (child.level != line.level + 1) {
            problems.push_back(here + "/" + child.tag + ": level " + std::to_string(child.level) + " under level " +
                               std::to_string(line.level));
          }
          if (!child.tag.empty() && child.tag[0] == '_') continue;
          if (rules == grammar.end() || !rules->second.count(child.tag)) {
            problems.push_back(here + ": " + child.tag + " is not allowed under " + line.tag);
            continue;
          }
          std::string next = rules->second.at(child.tag);
          // A note that points to a note record, and a FILE in a record, carry their own structures.
          walk(child, next == "NONE" ? "LEAF" : next, here);
        }
      };
  for (const auto& r : doc.records) {
    auto root = grammar.at("ROOT").find(r.tag);
    if (r.tag.empty() || r.tag[0] == '_') continue;
    if (root == grammar.at("ROOT").end()) {
      problems.push_back("record " + r.tag + " is not a GEDCOM record");
      continue;
    }
    if (r.level != 0) problems.push_back(r.tag + ": record at level " + std::to_string(r.level));
    walk(r, root->second, "");
  }
  return problems;
}

}  // namespace vesk::truth::testing
