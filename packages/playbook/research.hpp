#pragma once

#include "extract/extract.hpp"
#include "truth/lineage.hpp"
#include "truth/places.hpp"

#include <optional>
#include <string>
#include <vector>

// Research links and checklist steps chosen from the country, place and year of each of a person's own events,
// from the rules in data/research_plans.json.
namespace vesk::playbook {

struct ResearchEvent {
  std::string kind;  // birth, marriage, death, naturalization, emigration, residence
  std::string place;
  std::optional<int> year;
  truth::PlaceVerdict verdict;
};

struct ResearchSubject {
  extract::PersonHint hint;  // name, surname, given, birth place and year; the comune suggestion is filled in
  std::string sex;           // M, F or empty
  std::vector<ResearchEvent> events;
};

struct ResearchPlan {
  std::vector<extract::OpenUrl> urls;
  std::vector<extract::ChecklistStep> steps;
  bool italian_birth_register = false;  // an Italian civil birth register of the public years may hold the birth
  bool us_records = false;              // the person has an event in the United States (or no country is known)
};

inline constexpr const char* RESEARCH_PLANS_FILE = "playbook/data/research_plans.json";

// The event's place as the registers name it: the comune when one is designated, else the text before the
// first comma (or its soft suggestion).
std::string register_place(const ResearchEvent& event, const extract::ComuneList& comuni);

// Return the links and steps that fit the subject; the data file is read once per process.
ResearchPlan research_plan(const ResearchSubject& subject, const extract::ComuneList& comuni);

// One event of a subject, its place judged by the index.
ResearchEvent research_event(const std::string& kind, const std::string& place, std::optional<int> year,
                             const truth::ComuneIndex& index);

// A person of the line with each of their events; the birth always leads (with an empty place when unknown).
ResearchSubject research_subject(const truth::LinePerson& person, const truth::ComuneIndex& index,
                                 const extract::ComuneList& comuni);

// A subject of an intake note: the birth the note gives.
ResearchSubject research_subject(const extract::PersonHint& hint, const truth::ComuneIndex& index,
                                 const extract::ComuneList& comuni);

// The year the civil registers of the province begin (the earliest of the regions when it is not known).
int civil_registration_start(const std::string& province);

}  // namespace vesk::playbook
