#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "truth/truth.hpp"

namespace vesk::truth {

// One person as a listing shows them: read from the INDI record alone, never from a built tree.
struct PersonSummary {
  std::string xref;
  std::string name;                      // the first NAME without its surname slashes; empty when none
  std::vector<std::string> other_names;  // every further NAME, the same way
  std::string birth;                     // DATE of BIRT, else of CHR or BAPM; empty when none
  std::string death;                     // DATE of DEAT, else of BURI; empty when none
  std::vector<std::string> places;       // every distinct PLAC of the person's facts, in file order

  // Return "1881\u20131950", "b. 1881", "d. 1950" or empty.
  std::string life_span() const;
  // Return {xref, name, birth, death, places}, members in that order.
  core::Json to_json() const;
};

// Return the text folded for searching: lower case, Latin letters without their accents ("Ñ" -> "n",
// "ß" -> "ss"), combining marks dropped.
std::string fold_for_search(std::string_view text);

// True when every word of the query (folded) is found in the person's names, places or xref (folded).
bool person_matches(const PersonSummary& person, std::string_view query);

// Call on_person for every INDI record of a tree file in file order, reading the file once as lines; lines the
// grammar refuses are passed over (a listing must not fail on one bad line of a hand-edited tree).
void scan_people(const std::filesystem::path& tree, const std::function<void(const PersonSummary&)>& on_person);

// The same for the project's tree, keeping only those matching `search` when it is given;
// NotFound "truth.ged not found for project <project id>".
void list_people(const vault::Project& project, const std::optional<std::string>& search,
                 const std::function<void(const PersonSummary&)>& on_person);

// A record another record points to, with what names it.
struct LinkedRecord {
  std::string xref;
  std::string label;  // a person's name, a source's title; empty when the record is not in the tree
  bool found = false;
};

// One citation of a source under a fact or the person.
struct Citation {
  std::optional<LinkedRecord> source;  // the SOUR record cited, when the citation points to one
  std::string text;                    // the citation's own text when it names no record
  std::string page;                    // its PAGE, empty when none
};

// One fact of the person (a level-1 line other than a link) with what stands under it.
struct PersonFact {
  std::string tag;
  std::string value;
  std::string date;
  std::string place;
  std::string type;
  std::vector<std::string> notes;
  std::vector<Citation> citations;
};

// One family the person belongs to, as a child or as a spouse.
struct FamilyLink {
  std::string xref;
  std::string role;                  // "child" or "spouse"
  std::vector<LinkedRecord> parents;  // the spouses of the family; for a spouse, the others only
  std::vector<LinkedRecord> children;  // for a child, the siblings only
  std::vector<PersonFact> facts;      // the family's events (MARR, DIV, ...)
};

// One person with everything the kit holds about them.
struct PersonDetail {
  PersonSummary summary;
  std::vector<PersonFact> facts;        // in file order, NAME included
  std::vector<Citation> citations;      // sources cited on the person as a whole
  std::vector<FamilyLink> families;     // as a child first, then as a spouse, each in file order
  std::vector<Proposal> proposals;      // pending proposals about the person
  std::vector<EvidencePacket> packets;  // accepted evidence packets that name the person

  // Return the record as JSON, members in their fixed order.
  core::Json to_json() const;
};

// Return "@I1@" for "@I1@" or "I1" (the signs may be left out on a command line).
std::string normalize_xref(std::string_view text);

// Read one person of a tree file in two passes over its lines (the record and its families, then the names and
// titles they point to); NotFound "person not found: <xref>". Proposals and packets are left empty.
PersonDetail read_person(const std::filesystem::path& tree, const std::string& xref);

// The same for the project's tree, with the pending proposals and the accepted packets naming the person.
PersonDetail show_person(const vault::Project& project, const std::string& xref);

}  // namespace vesk::truth
