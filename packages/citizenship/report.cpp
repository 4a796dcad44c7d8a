#include "citizenship/citizenship.hpp"
#include "citizenship/json_fields.hpp"
#include "citizenship/documents.hpp"
#include "citizenship/line_facts.hpp"
#include "citizenship/report_module/report_module.h"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/module.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "truth/gedcom_date.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace vesk::citizenship {

namespace {

inline constexpr const char* REPORT_TEXTS_FILE = "citizenship/data/report.json";

using json_fields::member;

std::string text(const core::Json& object, const char* key) {
  const core::Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : core::json_as_text(value);
}

// The report's fixed texts in one language.
const core::Json& labels(std::string_view lang) {
  static const core::Json all = core::read_json_file(core::data_path(REPORT_TEXTS_FILE));
  const core::Json& chosen = member(all, std::string(lang).c_str());
  if (!chosen.is_object()) throw core::InvalidValue("no report texts for language " + core::quoted_literal(lang));
  return chosen;
}

// Fill "{name}" style slots of a template.
std::string fill(std::string out, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string slot = "{" + key + "}";
    for (size_t at; (at = out.find(slot)) != std::string::npos;) out.replace(at, slot.size(), value);
  }
  return out;
}

// A day, month or year the way a reader of the language writes it; other forms as the tree wrote them.
std::string plain_date(const truth::DateSpan& d, std::string_view lang) {
  if (d.form != truth::DateForm::exact || !d.earliest) return d.text;
  const long ymd = *d.earliest;
  const int year = static_cast<int>(ymd / 10000);
  const int month = static_cast<int>(ymd / 100 % 100);
  const int day = static_cast<int>(ymd % 100);
  char out[32];
  std::string mon(truth::gedcom_month(month));
  if (mon.size() > 1) mon = mon.substr(0, 1) + core::lower_utf8(mon.substr(1));
  switch (d.precision) {
    case truth::DatePrecision::day:
      if (lang == "it") {
        std::snprintf(out, sizeof out, "%02d/%02d/%04d", day, month, year);
      } else {
        std::snprintf(out, sizeof out, "%d %s %04d", day, mon.c_str(), year);
      }
      return out;
    case truth::DatePrecision::month:
      if (lang == "it") {
        std::snprintf(out, sizeof out, "%02d/%04d", month, year);
      } else {
        std::snprintf(out, sizeof out, "%s %04d", mon.c_str(), year);
      }
      return out;
    case truth::DatePrecision::year:
      return std::to_string(year);
    default:
      return d.text;
  }
}

std::string shown_date(const std::string& written, const core::Json& l, std::string_view lang) {
  truth::DateSpan d = truth::parse_gedcom_date(written);
  const char* qualifier = d.form == truth::DateForm::approximate ? "approximate"
                          : d.form == truth::DateForm::before    ? "before"
                          : d.form == truth::DateForm::after     ? "after"
                                                                 : nullptr;
  if (qualifier) {
    // The words after the keyword are one date of their own ("ABT 1880" -> "1880").
    auto words = core::words(written);
    if (words.size() > 1) {
      std::vector<std::string> rest;
      for (size_t i = 1; i < words.size(); ++i) rest.emplace_back(words[i]);
      truth::DateSpan inner = truth::parse_gedcom_date(core::join(rest, " "));
      if (inner.form == truth::DateForm::exact) {
        return text(member(l, "date_qualifiers"), qualifier) + " " + plain_date(inner, lang);
      }
    }
  }
  return plain_date(d, lang);
}

std::string state_label(const core::Json& l, const std::string& state) {
  std::string shown = text(member(l, "states"), state.c_str());
  return shown.empty() ? state : shown;
}

std::string kind_label(const core::Json& l, const std::string& kind) {
  std::string shown = text(member(l, "kinds"), kind.c_str());
  return shown.empty() ? kind : shown;
}

std::string role_label(const core::Json& l, const std::string& role, int generation) {
  return fill(text(member(l, "roles"), role.c_str()), {{"n", std::to_string(generation)}});
}

std::string display_name(const std::string& name) { return name.empty() ? std::string("?") : name; }

// The generation of the i-th person of the line counted down from the Italian-born ancestor (whose child is 1).
int generation_of(const truth::LineResult& line, size_t i) {
  return line.italian_ancestor_found ? static_cast<int>(line.people.size() - 1 - i) : static_cast<int>(i);
}

core::Json block(const char* type, const std::string& body) { return {{"type", type}, {"text", body}}; }

}  // namespace

core::Json build_report_layout(const vault::Project& project, std::string_view lang) {
  const core::Json& l = labels(lang);
  std::optional<truth::LineResult> found = project_line(project);
  if (!found) {
    throw core::NotFound("no applicant recorded for " + project.id() + " \u2014 run `vesk citizenship applicant --project " +
                         project.id() + " XREF` first");
  }
  const truth::LineResult& line = *found;
  const DocumentCatalogue& catalogue = DocumentCatalogue::shipped();
  core::Json tracker = project_tracker(project);
  const core::Json& rows = tracker["rows"];

  core::Json layout = core::Json::object();
  layout["lang"] = std::string(lang);
  layout["title"] = text(l, "title");
  const std::string applicant = line.people.empty() ? line.applicant : display_name(line.people.front().name);
  layout["subtitle"] = text(l, "prepared_for") + ": " + applicant + "  \u00b7  " + text(l, "prepared_on") + ": " +
                       shown_date(core::local_date_today(), l, lang);
  layout["page_label"] = text(l, "page");
  core::Json blocks = core::Json::array();
  blocks.push_back(block("note", text(l, "disclaimer")));

  // The line as a chart, the ancestor born in Italy at the top.
  blocks.push_back(block("heading", text(l, "section_line")));
  if (!line.italian_ancestor_found) blocks.push_back(block("paragraph", text(l, "no_ancestor")));
  blocks.push_back(block("paragraph", text(l, "line_intro")));
  core::Json boxes = core::Json::array();
  for (size_t i = line.people.size(); i-- > 0;) {
    const truth::LinePerson& p = line.people[i];
    const bool ancestor = line.italian_ancestor_found && i + 1 == line.people.size();
    core::Json box = core::Json::object();
    box["title"] = display_name(p.name);
    box["subtitle"] = role_label(l, i == 0 ? "applicant" : ancestor ? "italian_ancestor" : "line", generation_of(line, i));
    core::Json lines = core::Json::array();
    for (const auto& [kind, e] : {std::pair{"birth", &p.birth}, std::pair{"death", &p.death}}) {
      if (!*e) continue;
      std::string shown = shown_date((*e)->date.text, l, lang);
      if (!(*e)->place.empty()) shown += (shown.empty() ? "" : ", ") + (*e)->place;
      if (!shown.empty()) lines.push_back(text(member(l, "events"), kind) + ": " + shown);
    }
    box["lines"] = std::move(lines);
    boxes.push_back(std::move(box));
  }
  blocks.push_back({{"type", "pedigree"}, {"boxes", std::move(boxes)}});

  // Each person's facts with the sources the tree cites for them.
  blocks.push_back(block("heading", text(l, "section_people")));
  for (size_t i = line.people.size(); i-- > 0;) {
    const truth::LinePerson& p = line.people[i];
    const bool ancestor = line.italian_ancestor_found && i + 1 == line.people.size();
    blocks.push_back(block("subheading", display_name(p.name) + " \u2014 " +
                                             role_label(l, i == 0 ? "applicant" : ancestor ? "italian_ancestor" : "line",
                                                        generation_of(line, i))));
    core::Json items = core::Json::array();
    std::vector<std::string> sources;
    const std::vector<std::pair<const char*, const std::optional<truth::LineEvent>*>> events = {
        {"birth", &p.birth}, {"marriage", &p.marriage}, {"naturalization", &p.naturalization},
        {"emigration", &p.emigration}, {"death", &p.death}};
    for (const auto& [kind, e] : events) {
      if (!*e) continue;
      std::string shown = shown_date((*e)->date.text, l, lang);
      if (!(*e)->place.empty()) shown += (shown.empty() ? "" : ", ") + (*e)->place;
      items.push_back(text(member(l, "events"), kind) + ": " + (shown.empty() ? "?" : shown));
      for (const auto& s : (*e)->sources) {
        if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
      }
    }
    items.push_back(text(l, "sources") + ": " + (sources.empty() ? text(l, "no_sources") : core::join(sources, "; ")));
    blocks.push_back({{"type", "list"}, {"items", std::move(items)}});
  }

  // The tracker's table.
  blocks.push_back(block("heading", text(l, "section_documents")));
  blocks.push_back(block("paragraph", text(l, "documents_intro")));
  core::Json table_rows = core::Json::array();
  core::Json marks = core::Json::array();
  for (const auto& row : rows) {
    const CatalogueEntry* entry = catalogue.find(text(row, "doc_id"));
    std::string state = text(row, "state");
    std::string shown_state = state_label(l, state);
    if (row["overdue"] == true) shown_state += " (" + text(l, "overdue") + ")";
    if (row["expired"] == true) shown_state += " (" + text(l, "expired") + ")";
    if (text(row, "condition") == "if_deceased" && state == "needed") shown_state += " (" + text(l, "if_deceased") + ")";
    std::string since = row["dates"].contains(state) ? shown_date(text(row["dates"], state.c_str()), l, lang) : "";
    std::string issuing = text(row, "office");
    if (issuing.empty() && entry) issuing = CatalogueEntry::localized(entry->issuing, lang);
    table_rows.push_back({display_name(text(row, "name")),
                          kind_label(l, text(row, "doc")) + ": " +
                              (entry ? CatalogueEntry::localized(entry->title, lang) : text(row, "doc_id")),
                          issuing, shown_state, since, text(row, "ref")});
    marks.push_back(row["overdue"] == true || row["expired"] == true);
  }
  blocks.push_back({{"type", "table"},
                    {"columns", member(l, "columns")},
                    {"widths", {0.14, 0.26, 0.21, 0.13, 0.13, 0.13}},
                    {"rows", std::move(table_rows)},
                    {"marks", std::move(marks)}});

  // What remains open: gaps in the tree, certificates that cannot yet be chosen, late or stale ones.
  blocks.push_back(block("heading", text(l, "section_questions")));
  const core::Json& q = member(l, "questions");
  core::Json questions = core::Json::array();
  for (const auto& p : line.people) {
    for (const auto& gap : p.missing()) {
      if (gap == "naturalization") continue;  // asked below, with the certificate it calls for
      if (gap == "death") {
        bool presumed_living = false;
        for (const auto& row : rows) {
          presumed_living = presumed_living || (text(row, "person") == p.xref && text(row, "doc") == "DEATH" &&
                                                text(row, "condition") == "if_deceased");
        }
        if (presumed_living) continue;
      }
      questions.push_back(fill(text(q, "missing_event"),
                               {{"event", text(member(l, "event_nouns"), gap.c_str())}, {"name", display_name(p.name)}}));
    }
  }
  for (const auto& row : rows) {
    const std::string name = display_name(text(row, "name"));
    const std::string kind = core::lower_utf8(kind_label(l, text(row, "doc")));
    if (text(row, "doc") == "NATURALISATION" && !(row["in_tree"] == true)) {
      questions.push_back(fill(text(q, "naturalisation"), {{"name", name}}));
    }
    if (text(row, "country").empty() && row["in_tree"] == true && !text(row, "place").empty()) {
      questions.push_back(fill(text(q, "unknown_country"), {{"kind", kind}, {"name", name}}));
    }
    if (text(row, "doc_id") == "IT_BAPTISM") questions.push_back(fill(text(q, "baptism"), {{"name", name}}));
    for (const auto& reason : member(row, "reasons")) {
      if (core::json_as_text(reason).find("may fall before civil registration") != std::string::npos) {
        questions.push_back(fill(text(q, "maybe_baptism"), {{"name", name}}));
      }
    }
    if (row["overdue"] == true) {
      questions.push_back(fill(text(q, "overdue"),
                               {{"kind", kind}, {"name", name}, {"date", shown_date(text(row["dates"], "requested"), l, lang)}}));
    }
    if (row["expired"] == true) {
      questions.push_back(
          fill(text(q, "expired"), {{"kind", kind}, {"name", name}, {"date", shown_date(text(row, "expires"), l, lang)}}));
    }
  }
  for (const auto& fact : derive_line_facts(line)) {
    if (!fact.value.is_null()) continue;
    std::string shown = text(member(l, "facts"), fact.name.c_str());
    if (!shown.empty()) questions.push_back(shown);
  }
  if (questions.empty()) {
    blocks.push_back(block("paragraph", text(l, "no_questions")));
  } else {
    blocks.push_back({{"type", "list"}, {"items", std::move(questions)}});
  }

  blocks.push_back(block("heading", text(l, "section_disclaimer")));
  blocks.push_back(block("note", text(l, "disclaimer")));
  layout["blocks"] = std::move(blocks);
  return layout;
}

namespace {

std::string escape_html(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string html_text(const core::Json& j, const char* key) { return escape_html(text(j, key)); }

constexpr const char* REPORT_CSS =
    "body{font-family:'DejaVu Serif',Georgia,serif;max-width:48em;margin:2em auto;padding:0 1em;color:#222;"
    "line-height:1.4}h1{font-family:'DejaVu Sans',sans-serif;font-size:1.5em;margin-bottom:.2em}"
    "h2{font-family:'DejaVu Sans',sans-serif;font-size:1.2em;border-bottom:1px solid #999;margin-top:1.6em}"
    "h3{font-family:'DejaVu Sans',sans-serif;font-size:1em;margin-bottom:.2em}.subtitle{color:#555}"
    ".note{border:1px solid #b58900;background:#fdf6e3;padding:.6em .8em}"
    ".pedigree{display:flex;flex-direction:column;align-items:center}"
    ".box{border:1.5px solid #34495e;border-radius:6px;padding:.4em .8em;min-width:18em;text-align:center;"
    "background:#f4f6f8}.box .name{font-weight:bold}.box .role{color:#555;font-size:.9em}"
    ".link{width:2px;height:1.2em;background:#34495e}"
    "table{border-collapse:collapse;width:100%;font-size:.9em}th,td{border:1px solid #bbb;padding:.3em;"
    "vertical-align:top;text-align:left}th{background:#e8ecef}tr.mark td{background:#fbe9e7}"
    "@media print{body{margin:0}}";

}  // namespace

std::string render_report_html(const core::Json& layout) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"" + html_text(layout, "lang") +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_text(layout, "title") +
                    "</title>\n<style>" + REPORT_CSS + "</style>\n</head>\n<body>\n";
  out += "<h1>" + html_text(layout, "title") + "</h1>\n<p class=\"subtitle\">" + html_text(layout, "subtitle") + "</p>\n";
  for (const auto& b : member(layout, "blocks")) {
    const std::string type = text(b, "type");
    if (type == "heading") {
      out += "<h2>" + html_text(b, "text") + "</h2>\n";
    } else if (type == "subheading") {
      out += "<h3>" + html_text(b, "text") + "</h3>\n";
    } else if (type == "paragraph") {
      out += "<p>" + html_text(b, "text") + "</p>\n";
    } else if (type == "note") {
      out += "<p class=\"note\">" + html_text(b, "text") + "</p>\n";
    } else if (type == "list") {
      out += "<ul>\n";
      for (const auto& item : member(b, "items")) out += "<li>" + escape_html(core::json_as_text(item)) + "</li>\n";
      out += "</ul>\n";
    } else if (type == "pedigree") {
      out += "<div class=\"pedigree\">\n";
      bool first = true;
      for (const auto& box : member(b, "boxes")) {
        if (!first) out += "<div class=\"link\"></div>\n";
        first = false;
        out += "<div class=\"box\"><div class=\"name\">" + html_text(box, "title") + "</div><div class=\"role\">" +
               html_text(box, "subtitle") + "</div>";
        for (const auto& line : member(box, "lines")) out += "<div>" + escape_html(core::json_as_text(line)) + "</div>";
        out += "</div>\n";
      }
      out += "</div>\n";
    } else if (type == "table") {
      out += "<table>\n<tr>";
      for (const auto& c : member(b, "columns")) out += "<th>" + escape_html(core::json_as_text(c)) + "</th>";
      out += "</tr>\n";
      const core::Json& marks = member(b, "marks");
      size_t n = 0;
      for (const auto& row : member(b, "rows")) {
        bool marked = marks.is_array() && n < marks.size() && marks[n] == true;
        out += marked ? "<tr class=\"mark\">" : "<tr>";
        for (const auto& cell : row) out += "<td>" + escape_html(core::json_as_text(cell)) + "</td>";
        out += "</tr>\n";
        ++n;
      }
      out += "</table>\n";
    }
  }
  out += "</body>\n</html>\n";
  return out;
}

std::string render_report_pdf(const core::Json& layout) {
  const core::Module& module = core::Module::load("vesk_report");
  auto render = module.function<vesk_report_pdf_fn>(VESK_REPORT_PDF_SYMBOL);
  auto release = module.function<vesk_report_free_fn>(VESK_REPORT_FREE_SYMBOL);
  const std::string spec = core::dump_json(layout);
  unsigned char* bytes = nullptr;
  size_t size = 0;
  char error[512] = {0};
  if (render(spec.c_str(), &bytes, &size, error, sizeof error) != 0) {
    throw core::SystemError(std::string("cannot render the report: ") + error);
  }
  std::string pdf(reinterpret_cast<const char*>(bytes), size);
  release(bytes);
  return pdf;
}

fs::path write_report(const vault::Project& project, std::string_view lang, ReportFormat format,
                      const std::optional<fs::path>& output) {
  const fs::path& dir = project.ensure();
  const char* ext = format == ReportFormat::pdf ? "pdf" : "html";
  fs::path path = output ? *output : dir / "reports" / ("citizenship-report-" + std::string(lang) + "." + ext);
  core::Json layout = build_report_layout(project, lang);
  std::string content = format == ReportFormat::pdf ? render_report_pdf(layout) : render_report_html(layout);
  std::error_code ec;
  if (!path.parent_path().empty()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw core::SystemError("cannot create " + path.parent_path().string() + ": " + ec.message());
  }
  core::write_file_atomic(path, content);
  return path;
}

}  // namespace vesk::citizenship
