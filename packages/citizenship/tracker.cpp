#include "citizenship/citizenship.hpp"
#include "citizenship/json_fields.hpp"
#include "citizenship/documents.hpp"
#include "citizenship/line_facts.hpp"

#include "audit/record.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "extract/extract.hpp"
#include "truth/gedcom_date.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace vesk::citizenship {

namespace {

using json_fields::member;
using json_fields::text;

bool is_state(std::string_view word) {
  return std::find(TRACKER_STATES.begin(), TRACKER_STATES.end(), word) != TRACKER_STATES.end();
}

// The index of a state in the usual order of work, for "at least received".
size_t state_rank(std::string_view state) {
  auto it = std::find(TRACKER_STATES.begin(), TRACKER_STATES.end(), state);
  return static_cast<size_t>(it - TRACKER_STATES.begin());
}

// A calendar day given by the operator, as yyyymmdd; ISO "2026-12-01" or a GEDCOM day ("1 DEC 2026").
std::optional<long> day_of(std::string_view value) {
  if (core::trim(value).empty()) return std::nullopt;
  truth::DateSpan span = truth::parse_gedcom_date(value);
  if (span.precision != truth::DatePrecision::day || span.form != truth::DateForm::exact || !span.earliest) {
    return std::nullopt;
  }
  return span.earliest;
}

std::string iso_of(long ymd) {
  char out[48];
  std::snprintf(out, sizeof out, "%04ld-%02ld-%02ld", ymd / 10000, ymd / 100 % 100, ymd % 100);
  return out;
}

std::chrono::sys_days days_of(long ymd) {
  return std::chrono::sys_days{std::chrono::year_month_day{std::chrono::year(static_cast<int>(ymd / 10000)),
                                                           std::chrono::month(static_cast<unsigned>(ymd / 100 % 100)),
                                                           std::chrono::day(static_cast<unsigned>(ymd % 100))}};
}

long ymd_of(std::chrono::sys_days days) {
  std::chrono::year_month_day d{days};
  return static_cast<int>(d.year()) * 10000L + static_cast<unsigned>(d.month()) * 100L + static_cast<unsigned>(d.day());
}

long add_days(long ymd, int days) { return ymd_of(days_of(ymd) + std::chrono::days(days)); }

// The same day n months later, the last day of the month when that month is shorter.
long add_months(long ymd, int months) {
  std::chrono::year_month_day d{days_of(ymd)};
  std::chrono::year_month_day moved = d + std::chrono::months(months);
  if (!moved.ok()) moved = std::chrono::year_month_day_last(moved.year(), std::chrono::month_day_last(moved.month()));
  return ymd_of(std::chrono::sys_days{moved});
}

std::string checked_day(const std::string& option, const std::string& value) {
  std::optional<long> day = day_of(value);
  if (!day) throw core::InvalidValue(option + " wants a calendar day such as 2026-12-01 (got " + core::quoted_literal(value) + ")");
  return iso_of(*day);
}

core::Json empty_store() {
  core::Json store = core::Json::object();
  store["schema_version"] = 1;
  store["rows"] = core::Json::array();
  return store;
}

// The stored tracker; an absent file is empty, an unusable one is an error (it holds the operator's work).
core::Json load_store(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return empty_store();
  core::Json store = core::parse_json(core::read_file(path));
  if (!store.is_object() || !member(store, "rows").is_array()) {
    throw core::InvalidValue(path.string() + " must be a JSON object with a rows list");
  }
  return store;
}

core::Json* stored_row(core::Json& store, const std::string& person, const std::string& doc) {
  for (auto& row : store["rows"]) {
    if (text(row, "person") == person && text(row, "doc") == doc) return &row;
  }
  return nullptr;
}

const core::Json* stored_row(const core::Json& store, const std::string& person, const std::string& doc) {
  for (const auto& row : member(store, "rows")) {
    if (text(row, "person") == person && text(row, "doc") == doc) return &row;
  }
  return nullptr;
}

// What the older per-type checklist status says of this certificate, as a stored row; null when nothing.
core::Json from_plan_status(const PersonDocument& d, const core::Json& plan_status, const DocumentCatalogue& catalogue) {
  if (!plan_status.is_object()) return nullptr;
  for (const auto& [id, entry] : plan_status.items()) {
    auto old = catalogue.legacy(id);
    if (!old || old->first != d.kind || old->second != (d.country == "IT")) continue;
    std::string status = text(entry, "status");
    if (status.empty()) continue;
    std::string state = tracker_state_from_status(status);
    core::Json row = core::Json::object();
    row["state"] = state;
    row["dates"] = core::Json::object();
    if (std::string updated = text(entry, "updated"); !updated.empty()) row["dates"][state] = updated;
    row["notes"] = core::Json::array();
    if (std::string note = text(entry, "note"); !note.empty()) {
      row["notes"].push_back({{"date", text(entry, "updated")}, {"text", note}});
    }
    row["from_checklist"] = id;
    return row;
  }
  return nullptr;
}

// A blob of the project's intake: its sha256 (64 hex digits), alone or with the suffix raw/ keeps.
std::string checked_blob(const fs::path& project_dir, const std::string& blob) {
  std::string value(core::trim(blob));
  std::string sha = value.substr(0, 64);
  bool hex = sha.size() == 64 && std::all_of(sha.begin(), sha.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
             });
  if (!hex || value.find('/') != std::string::npos) {
    throw core::InvalidValue("--blob wants the sha256 of a scan taken in with intake (got " +
                             core::quoted_literal(value) + ")");
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(project_dir / "raw", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(value, 0) == 0) return name;
  }
  throw core::NotFound("no scan " + value + " in the project's intake (raw/)");
}

const truth::ComuneIndex& comune_index() {
  // The real comuni list only: synthetic rows cannot tell a real town's province.
  static const truth::ComuneIndex index =
      truth::ComuneIndex::of_rows(extract::load_comuni_if_usable(extract::Synthetic::refused));
  return index;
}

truth::LineResult line_of(const vault::Project& project) {
  std::optional<truth::LineResult> line = project_line(project);
  if (!line) {
    throw core::NotFound("no applicant recorded for " + project.id() + " \u2014 run `vesk citizenship applicant --project " +
                         project.id() + " XREF` first");
  }
  return std::move(*line);
}

// The checklist's per-type statuses, when there is a usable checklist.
core::Json plan_status_of(const vault::Project& project) {
  try {
    return read_status_map(load_citizenship_plan(project));
  } catch (const core::Error&) {
    return core::Json::object();
  }
}

}  // namespace

std::string tracker_state_from_status(std::string_view status) {
  std::string word = normalize_status(status);
  if (is_state(word)) return word;
  if (word == "identified") return "needed";
  if (word == "na" || word == "skipped") return "not_needed";
  if (word == "checklist_complete" || word == "appointment_pending" || word == "under_review" ||
      word == "recognized") {
    return "ready";
  }
  return "";
}

core::Json merge_tracker_rows(const std::vector<PersonDocument>& documents, const core::Json& stored,
                              const core::Json& plan_status, const DocumentCatalogue& catalogue, long today) {
  core::Json rows = core::Json::array();
  for (const auto& d : documents) {
    core::Json row = d.to_json();
    const CatalogueEntry* entry = catalogue.find(d.doc_id);
    row["title"] = entry ? CatalogueEntry::localized(entry->title, "en") : d.doc_id;
    row["issuing"] = entry ? CatalogueEntry::localized(entry->issuing, "en") : "";
    row["apostille"] = entry && entry->apostille;
    row["translation"] = entry && entry->translation;

    core::Json record = nullptr;
    if (const core::Json* own = stored_row(stored, d.person, d.kind)) record = *own;
    if (record.is_null()) record = from_plan_status(d, plan_status, catalogue);
    if (record.is_null()) record = core::Json::object();

    std::string state = text(record, "state");
    row["state"] = is_state(state) ? state : "needed";
    row["dates"] = member(record, "dates").is_object() ? record["dates"] : core::Json::object();
    row["ref"] = text(record, "ref");
    row["office"] = text(record, "office");
    row["notes"] = member(record, "notes").is_array() ? record["notes"] : core::Json::array();
    row["blob"] = text(record, "blob");
    row["issued"] = text(record, "issued");
    if (!text(record, "from_checklist").empty()) row["from_checklist"] = text(record, "from_checklist");

    // Expiry: a date the office stated wins; else the certificate's validity counted from its issue (or, when
    // the issue date was not recorded, from the day it was received).
    std::string expires = text(record, "expires");
    if (expires.empty() && entry && entry->valid_months) {
      std::optional<long> issued = day_of(text(record, "issued"));
      if (!issued) issued = day_of(text(row["dates"], "received"));
      if (issued) expires = iso_of(add_months(*issued, *entry->valid_months));
    }
    row["expires"] = expires;
    const std::string current = row["state"].get<std::string>();
    const bool held = current != "not_needed" && state_rank(current) >= state_rank("received");
    std::optional<long> expiry = day_of(expires);
    row["expired"] = held && expiry && *expiry < today;
    std::optional<long> requested = day_of(text(row["dates"], "requested"));
    row["overdue"] = current == "requested" && requested && add_days(*requested, catalogue.overdue_after_days()) < today;
    rows.push_back(std::move(row));
  }
  return rows;
}

core::Json tracker_progress(const core::Json& rows) {
  core::Json people = core::Json::array();
  for (const auto& row : rows) {
    const std::string person = text(row, "person");
    core::Json* entry = nullptr;
    for (auto& p : people) {
      if (p["person"] == person) entry = &p;
    }
    if (!entry) {
      core::Json by_state = core::Json::object();
      for (auto s : TRACKER_STATES) by_state[std::string(s)] = 0;
      people.push_back({{"person", person},
                        {"name", text(row, "name")},
                        {"role", text(row, "role")},
                        {"total", 0},
                        {"done", 0},
                        {"by_state", by_state},
                        {"overdue", 0},
                        {"expired", 0}});
      entry = &people.back();
    }
    const std::string state = text(row, "state");
    (*entry)["total"] = (*entry)["total"].get<int>() + 1;
    if (state == "ready" || state == "not_needed") (*entry)["done"] = (*entry)["done"].get<int>() + 1;
    if ((*entry)["by_state"].contains(state)) (*entry)["by_state"][state] = (*entry)["by_state"][state].get<int>() + 1;
    if (member(row, "overdue") == true) (*entry)["overdue"] = (*entry)["overdue"].get<int>() + 1;
    if (member(row, "expired") == true) (*entry)["expired"] = (*entry)["expired"].get<int>() + 1;
  }
  return people;
}

core::Json project_tracker(const vault::Project& project) {
  truth::LineResult line = line_of(project);
  const DocumentCatalogue& catalogue = DocumentCatalogue::shipped();
  std::vector<PersonDocument> documents = documents_for_line(line, catalogue, comune_index());
  core::Json stored = load_store(project.folder() / TRACKER_FILE);
  core::Json rows = merge_tracker_rows(documents, stored, plan_status_of(project), catalogue, truth::today_yyyymmdd());
  core::Json out = core::Json::object();
  out["applicant"] = line.applicant;
  out["catalogue_as_of"] = catalogue.as_of();
  out["rows"] = rows;
  out["progress"] = tracker_progress(rows);
  out["disclaimer"] = triage_disclaimer();
  return out;
}

core::Json set_tracked_document(const vault::Project& project, const DocumentUpdate& update) {
  const DocumentCatalogue& catalogue = DocumentCatalogue::shipped();
  const std::string person(core::trim(update.person));
  std::optional<std::string> kind = catalogue.kind_of(update.doc);
  if (!kind) {
    throw core::InvalidValue("unknown document " + core::quoted_literal(update.doc) +
                             "; expected BIRTH, MARRIAGE, DEATH or NATURALISATION (or a catalogue id)");
  }
  std::optional<std::string> state;
  if (update.state) {
    std::string word = tracker_state_from_status(*update.state);
    if (word.empty()) {
      std::vector<std::string> names(TRACKER_STATES.begin(), TRACKER_STATES.end());
      throw core::InvalidValue("invalid state " + core::quoted_literal(*update.state) +
                               "; expected one of: " + core::join(names, ", "));
    }
    state = word;
  }
  // Every value is checked before anything is read for writing, so a bad option changes nothing.
  const std::string today = core::local_date_today();
  const std::string when = update.date ? checked_day("--date", *update.date) : today;
  std::optional<std::string> issued = update.issued ? std::optional(checked_day("--issued", *update.issued)) : std::nullopt;
  std::optional<std::string> expires =
      update.expires ? std::optional(checked_day("--expires", *update.expires)) : std::nullopt;
  const fs::path& dir = project.ensure();
  std::optional<std::string> blob = update.blob ? std::optional(checked_blob(dir, *update.blob)) : std::nullopt;

  truth::LineResult line = line_of(project);
  std::vector<PersonDocument> documents = documents_for_line(line, catalogue, comune_index());
  bool on_line = false;
  const PersonDocument* target = nullptr;
  for (const auto& d : documents) {
    on_line = on_line || d.person == person;
    if (d.person == person && d.kind == *kind) target = &d;
  }
  if (!on_line) throw core::InvalidValue(person + " is not on the applicant's line");
  if (!target) throw core::InvalidValue("the line needs no " + *kind + " certificate for " + person);

  const fs::path path = dir / TRACKER_FILE;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw core::SystemError("cannot create " + path.parent_path().string() + ": " + ec.message());
  // One writer at a time: two runs setting different rows must both be kept.
  core::LockFile lock(fs::path(path.string() + ".lock"), {}, "the document tracker is busy");
  core::Json store = load_store(path);
  core::Json* row = stored_row(store, person, *kind);
  if (!row) {
    core::Json fresh = from_plan_status(*target, plan_status_of(project), catalogue);
    if (fresh.is_null()) fresh = {{"state", "needed"}, {"dates", core::Json::object()}, {"notes", core::Json::array()}};
    fresh["person"] = person;
    fresh["doc"] = *kind;
    store["rows"].push_back(std::move(fresh));
    row = &store["rows"].back();
  }
  (*row)["doc_id"] = target->doc_id;
  if (!member(*row, "dates").is_object()) (*row)["dates"] = core::Json::object();
  if (!member(*row, "notes").is_array()) (*row)["notes"] = core::Json::array();
  if (state) {
    (*row)["state"] = *state;
    (*row)["dates"][*state] = when;
  }
  if (update.ref) (*row)["ref"] = std::string(core::trim(*update.ref));
  if (update.office) (*row)["office"] = std::string(core::trim(*update.office));
  if (update.note && !core::trim(*update.note).empty()) {
    (*row)["notes"].push_back({{"date", when}, {"text", std::string(core::trim(*update.note))}});
  }
  if (blob) (*row)["blob"] = *blob;
  if (issued) (*row)["issued"] = *issued;
  if (expires) (*row)["expires"] = *expires;
  (*row)["updated"] = today;
  store["updated"] = today;
  core::write_json_file(path, store);

  core::Json extra = {{"doc", *kind}, {"doc_id", target->doc_id}, {"state", text(*row, "state")}};
  if (update.ref) extra["ref"] = text(*row, "ref");
  audit::record_event(dir, "citizenship.doc_set", person + " " + *kind, extra);

  core::Json rows = merge_tracker_rows({*target}, store, core::Json::object(), catalogue, truth::today_yyyymmdd());
  return rows.at(0);
}

}  // namespace vesk::citizenship
