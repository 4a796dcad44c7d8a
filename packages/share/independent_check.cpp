// A second privacy check over a built site, written apart from the scrub on purpose: it reads the original
// tree with its own line reader, judges who may be living by its own (strict) rule, and looks for identity
// numbers with its own patterns, so that a fault in the scrub is not repeated by the check of the scrub.

#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"
#include "truth/gedcom_date.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vesk::share::detail {

namespace {

constexpr size_t MAX_FINDINGS = 12;

struct Row {
  int level = -1;
  std::string xref, tag, value;
};

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

Row read_row(std::string_view line) {
  Row r;
  std::string t = trimmed(line);
  size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 0 || i > 3) return r;
  r.level = std::stoi(t.substr(0, i));
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && t[i] == '@') {
    size_t close = t.find('@', i + 1);
    if (close == std::string::npos) return Row{};
    r.xref = t.substr(i, close + 1 - i);
    i = close + 1;
    while (i < t.size() && t[i] == ' ') ++i;
  }
  size_t e = t.find(' ', i);
  for (char c : t.substr(i, e == std::string::npos ? std::string::npos : e - i)) {
    r.tag.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  if (e != std::string::npos) r.value = t.substr(e + 1);
  return r;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A tree as UTF-8: a byte-order mark dropped, UTF-16 (either order, marked) decoded.
std::string tree_text(const fs::path& path) {
  std::string raw = read_all(path);
  if (raw.starts_with("\xEF\xBB\xBF")) return raw.substr(3);
  const bool le = raw.starts_with("\xFF\xFE");
  if (!le && !raw.starts_with("\xFE\xFF")) return raw;
  std::string out;
  char32_t high = 0;
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(raw[i]);
    auto b1 = static_cast<unsigned char>(raw[i + 1]);
    char32_t unit = le ? (b1 << 8 | b0) : (b0 << 8 | b1);
    if (unit >= 0xD800 && unit < 0xDC00) {
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000 && high) {
      unit = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
    }
    high = 0;
    core::append_utf8(out, unit);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (i > start || (i < text.size() && text[i] == '\n')) out.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return out;
}

struct Record {
  Row head;
  std::vector<Row> rows;  // level 1 and deeper
};

std::string pointer_in(const std::string& value) {
  std::string v = trimmed(value);
  return v.size() > 2 && v.front() == '@' && v.back() == '@' ? v : std::string();
}

// Lower-case, slashes and runs of blanks gone: the form values are compared in.
std::string comparable(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == '/' || c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return out;
}

// The last part of a file path written with either slash.
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The texts of a record that could tell who someone is: names, dates, places, notes, file names, titles.
void telling_values(const Record& r, std::set<std::string>& out) {
  auto add = [&](std::string_view tag, const std::string& value) {
    std::string v = comparable(tag == "FILE" ? base_name(value) : value);
    // Placeholders that exports put in place of a living person's name say nothing of anyone.
    if (v.empty() || v == "living relative" || v == "living" || v == "private" || v == "unknown" ||
        !pointer_in(value).empty()) {
      return;
    }
    size_t min = tag == "NAME" || tag == "FILE" ? 4 : tag == "DATE" || tag == "PLAC" ? 8 : 12;
    if (v.size() >= min) out.insert(v);
  };
  if (r.head.tag == "NOTE" || r.head.tag == "SNOTE") add("NOTE", r.head.value);
  for (const auto& row : r.rows) {
    if (row.tag == "NAME" || row.tag == "DATE" || row.tag == "PLAC" || row.tag == "NOTE" || row.tag == "FILE" ||
        row.tag == "TITL" || row.tag == "TEXT" || row.tag == "CONT") {
      add(row.tag, row.value);
    }
  }
}

// Who may be living, by the strictest reading: only a death that says so (Y, a past date, a place, an
// age or a cause) or a birth of at least the maximum age ago, from the person's own dated birth or, without
// one, a marriage or a child's birth twelve years later, counts; no xref, a shared xref or RESN makes living.
struct StrictLiving {
  std::unordered_set<std::string> people, families, reachable;
};

StrictLiving judge(const std::vector<Record>& records) {
  StrictLiving out;
  const long today = truth::today_yyyymmdd();
  const int cutoff = static_cast<int>(today / 10000) - MAXIMUM_AGE;
  std::unordered_map<std::string, int> seen;
  for (const auto& r : records) {
    if (!r.head.xref.empty()) ++seen[r.head.xref];
  }
  std::unordered_map<std::string, const Record*> by_xref;
  for (const auto& r : records) {
    if (!r.head.xref.empty()) by_xref[r.head.xref] = &r;
  }
  auto latest_of = [](const Record& r, std::initializer_list<std::string_view> events) {
    std::optional<int> best;
    std::string_view event;
    for (const auto& row : r.rows) {
      if (row.level == 1) event = row.tag;
      if (row.level == 2 && row.tag == "DATE" && std::find(events.begin(), events.end(), event) != events.end()) {
        if (auto y = truth::parse_gedcom_date(row.value).latest_year(); y && (!best || *y < *best)) best = y;
      }
    }
    return best;
  };
  std::unordered_map<std::string, std::optional<int>> own_birth;
  for (const auto& r : records) {
    if (r.head.tag == "INDI") own_birth[r.head.xref] = latest_of(r, {"BIRT", "CHR", "BAPM", "CHRA"});
  }
  std::unordered_map<std::string, std::optional<int>> inferred;
  for (const auto& r : records) {
    if (r.head.tag != "FAM") continue;
    std::optional<int> event = latest_of(r, {"MARR", "MARB", "MARC", "MARL", "MARS", "ENGA", "DIV", "DIVF", "ANUL"});
    std::vector<std::string> spouses;
    for (const auto& row : r.rows) {
      std::string p = pointer_in(row.value);
      if (row.level == 1 && (row.tag == "HUSB" || row.tag == "WIFE")) spouses.push_back(p);
      if (row.level == 1 && row.tag == "CHIL" && own_birth.count(p) && own_birth[p]) {
        if (!event || *own_birth[p] < *event) event = own_birth[p];
      }
    }
    if (!event) continue;
    for (const auto& s : spouses) {
      auto& b = inferred[s];
      if (!b || *event - 12 < *b) b = *event - 12;
    }
  }
  for (const auto& r : records) {
    if (r.head.tag != "INDI") continue;
    const std::string& x = r.head.xref;
    bool dead = false, resn = false;
    bool open = false;
    for (const auto& row : r.rows) {
      if (row.level == 1) {
        open = false;
        std::string v = trimmed(row.value);
        if (row.tag == "RESN") {
          std::string low = comparable(v);
          resn = resn || low == "confidential" || low == "privacy";
        }
        if (row.tag == "DEAT" || row.tag == "BURI" || row.tag == "CREM") {
          open = v != "N" && v != "n";
          dead = dead || v == "Y" || v == "y";
        }
      } else if (row.level == 2 && open) {
        if (row.tag == "DATE") {
          auto span = truth::parse_gedcom_date(row.value);
          dead = dead || (span.earliest && *span.earliest <= today);
        } else if ((row.tag == "PLAC" || row.tag == "AGE" || row.tag == "CAUS") && !trimmed(row.value).empty()) {
          dead = true;
        }
      }
    }
    std::optional<int> birth = own_birth[x] ? own_birth[x] : inferred[x];
    bool old = birth && *birth < cutoff;
    if (x.empty() || seen[x] > 1 || resn || !(dead || old)) out.people.insert(x);
  }
  for (const auto& r : records) {
    if (r.head.tag != "FAM") continue;
    for (const auto& row : r.rows) {
      std::string p = pointer_in(row.value);
      if (row.level == 1 && (row.tag == "HUSB" || row.tag == "WIFE") && (out.people.count(p) || !by_xref.count(p))) {
        out.families.insert(r.head.xref);
      }
    }
  }
  std::vector<std::string> queue;
  auto reach = [&](const Record& r) {
    for (const auto& row : r.rows) {
      std::string p = pointer_in(row.value);
      auto it = by_xref.find(p);
      if (p.empty() || it == by_xref.end() || it->second->head.tag == "INDI" || it->second->head.tag == "FAM") continue;
      if (out.reachable.insert(p).second) queue.push_back(p);
    }
  };
  for (const auto& r : records) {
    if ((r.head.tag == "INDI" && out.people.count(r.head.xref)) || (r.head.tag == "FAM" && out.families.count(r.head.xref))) {
      reach(r);
    }
  }
  while (!queue.empty()) {
    std::string p = queue.back();
    queue.pop_back();
    reach(*by_xref[p]);
  }
  return out;
}

std::vector<Record> records_of(const std::vector<std::string>& lines) {
  std::vector<Record> out;
  for (const auto& line : lines) {
    Row row = read_row(line);
    if (row.level == 0) {
      out.push_back(Record{row, {}});
    } else if (row.level > 0 && !out.empty()) {
      out.back().rows.push_back(row);
    }
  }
  return out;
}

// ---- Its own number patterns ----

// The text with format characters dropped, full-width forms made ASCII, URL escapes decoded.
std::string plain_form(std::string_view line) {
  static const core::Regex invisible(R"([\p{Cf}\x{00AD}])");
  static const core::Regex dash(R"([\p{Pd}\x{2212}\x{FE63}\x{FF0D}])");
  static const core::Regex escape(R"(%(2[0-9A-Fa-f]|3[0-9A-Fa-f]|[4-7][0-9A-Fa-f]))");
  std::string s = invisible.replace(line, [](const core::Regex::Match&) { return std::string(); });
  s = dash.replace(s, [](const core::Regex::Match&) { return std::string("-"); });
  s = escape.replace(s, [](const core::Regex::Match& m) {
    return std::string(1, static_cast<char>(std::stoi(std::string(m.str(1)), nullptr, 16)));
  });
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Full-width ASCII (U+FF01-U+FF5E) is EF BC 81 - EF BD 9E.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i + 2 < s.size() && b(i) == 0xEF && (b(i + 1) == 0xBC || b(i + 1) == 0xBD)) {
      int cp = 0xFF00 + ((b(i + 1) & 0x03) << 6) + (b(i + 2) & 0x3F);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        out.push_back(static_cast<char>(cp - 0xFEE0));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string digits_only(std::string_view s) {
  static const core::Regex d(R"(\d)");
  std::string out;
  for (const auto& m : d.find_all(s)) {
    std::string_view g = m.str();
    // A digit of another script counts by its place in its block of ten: the last byte's low bits suffice
    // for the ASCII and full-width forms this reader has already made ASCII; others count as '0'-'9' by mod.
    out.push_back(g.size() == 1 ? g[0] : static_cast<char>('0' + (static_cast<unsigned char>(g.back()) & 0x0F) % 10));
  }
  return out;
}

bool check_cf(const std::string& c) {
  static const int odd[36] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 1, 0, 5, 7, 9, 13, 15, 17,
                              19, 21, 2, 4, 18, 20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  int sum = 0;
  for (int i = 0; i < 15; ++i) {
    char ch = c[static_cast<size_t>(i)];
    int idx = ch <= '9' ? ch - '0' : ch - 'A' + 10;
    int even_value = ch <= '9' ? ch - '0' : ch - 'A';
    sum += i % 2 == 0 ? odd[idx] : even_value;
  }
  return c[15] == 'A' + sum % 26;
}

// What identity number a line shows, or nothing.
std::optional<std::string> number_in(std::string_view raw) {
  static const core::Regex xref(R"(@[^@\s]+@)");
  static const core::Regex ssn(R"((?<!\d)(?:\(?\d{3}\)?[^\p{L}\p{N}]{0,3}\d{2}[^\p{L}\p{N}]{0,3}\d{4}|\d(?:[^\p{L}\p{N}]\d){8})(?!\d))");
  static const core::Regex labelled(
      R"((?i)(?:ssn|social security|\bsin\b|cpf|cnpj|curp|dni|nie|pesel|idno|tax id|codice fiscale|national id)[^\d\n]{0,24}\d(?:[^\p{L}\p{N}\n]{0,3}\d){6,})");
  static const core::Regex curp(R"((?i)[A-Z][AEIOUX][A-Z]{2}\d{6}[HMX][A-Z]{5}[A-Z0-9]\d)");
  static const core::Regex cf(R"([A-Z]{6}[0-9L-V]{2}[ABCDEHLMPRST][0-9L-V]{2}[A-Z][0-9L-V]{3}[A-Z])");
  static const core::Regex long_number(R"((?<!\d)\d(?:[ .\-/]?\d){6,13}[ \-]?[A-Za-z]?(?![\d]))");
  std::string s = xref.replace(plain_form(raw), [](const core::Regex::Match&) { return std::string("@x@"); });
  if (ssn.search(s)) return "identity number (SSN form)";
  if (labelled.search(s)) return "labelled identity number";
  if (curp.search(s)) return "CURP";
  std::string compact;
  for (char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) compact.push_back(c);
    if (c >= 'a' && c <= 'z') compact.push_back(static_cast<char>(c - 32));
  }
  for (const auto& m : cf.find_all(compact)) {
    std::string c(m.str());
    if (std::any_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) && check_cf(c)) {
      return "codice fiscale";
    }
  }
  for (const auto& m : long_number.find_all(s)) {
    std::string d = digits_only(m.str());
    char letter = m.str().back();
    auto at = [&](size_t i) { return d[i] - '0'; };
    if (d.size() == 11) {
      int s1 = 0, s2 = 0;
      for (size_t i = 0; i < 9; ++i) s1 += at(i) * static_cast<int>(10 - i);
      for (size_t i = 0; i < 10; ++i) s2 += at(i) * static_cast<int>(11 - i);
      if (s1 * 10 % 11 % 10 == at(9) && s2 * 10 % 11 % 10 == at(10) && d != std::string(11, d[0])) return "CPF";
      const int w[10] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
      int p = 0;
      for (size_t i = 0; i < 10; ++i) p += at(i) * w[i];
      int month = at(2) * 10 + at(3);
      if ((10 - p % 10) % 10 == at(10) && month % 20 >= 1 && month % 20 <= 12 && d != std::string(11, d[0])) {
        return "PESEL";
      }
    }
    if (d.size() == 14 && d != std::string(14, d[0])) {
      const int w[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
      auto check = [&](size_t n) {
        int sum = 0;
        for (size_t i = 0; i < n; ++i) sum += at(i) * w[i + 13 - n];
        return sum % 11 < 2 ? 0 : 11 - sum % 11;
      };
      if (check(12) == at(12) && check(13) == at(13)) return "CNPJ";
    }
    if (d.size() == 9) {
      int sum = 0;
      for (size_t i = 0; i < 9; ++i) {
        int v = at(8 - i) * (i % 2 ? 2 : 1);
        sum += v > 9 ? v - 9 : v;
      }
      if (sum % 10 == 0) return "SIN";
    }
    if (d.size() == 8 && ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z')) {
      if ("TRWAGMYFPDXBNJZSQVHLCKE"[std::stol(d) % 23] == (letter & ~0x20)) return "DNI";
    }
  }
  static const core::Regex nie(R"((?<![A-Za-z0-9])([XYZ])[ \-]?(\d{7})[ \-]?([A-Z])(?![A-Za-z0-9]))");
  if (auto m = nie.search(s)) {
    long n = (m->str(1)[0] - 'X') * 10000000L + std::stol(std::string(m->str(2)));
    if ("TRWAGMYFPDXBNJZSQVHLCKE"[n % 23] == m->str(3)[0]) return "NIE";
  }
  return std::nullopt;
}

bool local_path_in(std::string_view line) {
  static const core::Regex path(
      R"((?i)(?<![A-Za-z0-9])[A-Z]:\\|\\\\[A-Za-z0-9]|/Users/|/home/|(?<!\S)~/|/Volumes/|/mnt/|/media/|/opt/|research[\\/](?:sources|acts|vault|letters|digs|reports)|\bdigs/)");
  return path.search(line).has_value();
}

bool scanned(const fs::path& file) {
  std::string ext = lower(file.extension().string());
  for (const char* s : {".ged", ".html", ".htm", ".json", ".md", ".txt", ".csv", ".xml"}) {
    if (ext == s) return true;
  }
  return false;
}

}  // namespace

void independent_privacy_check(const fs::path& dist_dir, const fs::path& original_tree, bool public_mode) {
  std::vector<std::string> findings;
  auto add = [&](const std::string& where, size_t line, const std::string& what, std::string_view text) {
    if (findings.size() < MAX_FINDINGS) {
      findings.push_back(where + ":L" + std::to_string(line) + ": " + what + ": " + first_code_points(text, 120));
    }
  };

  StrictLiving living;
  std::set<std::string> forbidden;
  if (public_mode) {
    std::error_code ec;
    if (!fs::exists(original_tree, ec)) {
      throw PrivacyAssertError("Independent privacy check FAILED — build blocked:\n  the original tree " +
                               original_tree.string() + " is missing, so who is living cannot be judged");
    }
    std::vector<Record> original = records_of(lines_of(tree_text(original_tree)));
    living = judge(original);
    std::set<std::string> allowed;
    for (const auto& r : original) {
      const bool hidden = (r.head.tag == "INDI" && living.people.count(r.head.xref)) ||
                          (r.head.tag == "FAM" && living.families.count(r.head.xref)) ||
                          living.reachable.count(r.head.xref);
      telling_values(r, hidden ? forbidden : allowed);
    }
    for (const auto& a : allowed) forbidden.erase(a);
  }

  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dist_dir)) {
    if (e.is_regular_file() && scanned(e.path())) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string rel = fs::relative(file, dist_dir).string();
    const std::string text = read_all(file);
    std::vector<std::string> lines = lines_of(text);
    const bool ged = lower(file.extension().string()) == ".ged";
    if (public_mode && file.filename() == "build.json" && file.parent_path() == dist_dir) {
      for (const char* key : {"\"project_id\"", "\"living_count\""}) {
        if (text.find(key) != std::string::npos) add(rel, 1, "project detail on a public site", key);
      }
    }
    std::string current_xref, current_kind;
    for (size_t i = 0; i < lines.size() && findings.size() < MAX_FINDINGS; ++i) {
      std::string joined = lines[i];
      if (ged) {
        // A number split across continuation lines is read whole.
        for (size_t k = i + 1; k < lines.size(); ++k) {
          Row c = read_row(lines[k]);
          if (c.tag != "CONC" && c.tag != "CONT") break;
          joined += (c.tag == "CONT" ? " " : "") + c.value;
        }
      }
      if (auto what = number_in(joined)) add(rel, i + 1, *what, lines[i]);
      if (local_path_in(lines[i])) add(rel, i + 1, "local path", lines[i]);
      if (!public_mode) continue;
      if (ged) {
        Row row = read_row(lines[i]);
        if (row.level == 0) {
          current_xref = row.xref;
          current_kind = row.tag;
          if (living.reachable.count(row.xref)) add(rel, i + 1, "record reachable from a living person", lines[i]);
          if (row.tag == "INDI" && row.xref.empty()) add(rel, i + 1, "individual without an xref", lines[i]);
        } else if (row.level > 0) {
          std::string p = pointer_in(row.value);
          if (!p.empty() && living.reachable.count(p)) add(rel, i + 1, "pointer to a living person's record", lines[i]);
          const bool person = current_kind == "INDI" && living.people.count(current_xref);
          const bool couple = current_kind == "FAM" && living.families.count(current_xref);
          bool fine = true;
          if (person) {
            fine = row.level == 1 && ((row.tag == "NAME" && comparable(row.value) == "living relative") ||
                                      row.tag == "SEX" || row.tag == "FAMC" || row.tag == "FAMS");
          } else if (couple) {
            fine = row.level == 1 && (row.tag == "HUSB" || row.tag == "WIFE" || row.tag == "CHIL");
          }
          if (!fine) add(rel, i + 1, "living person's data", lines[i]);
          if (forbidden.count(comparable(row.value)) || (row.tag == "FILE" && forbidden.count(comparable(base_name(row.value))))) {
            add(rel, i + 1, "living person's detail", lines[i]);
          }
        }
      } else {
        // In pages and data files a detail counts where it stands as whole words.
        std::string low = comparable(lines[i]);
        auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); };
        for (const auto& f : forbidden) {
          bool found = false;
          for (size_t at = low.find(f); at != std::string::npos && !found; at = low.find(f, at + 1)) {
            found = (at == 0 || !word_char(low[at - 1])) && (at + f.size() == low.size() || !word_char(low[at + f.size()]));
          }
          if (found) {
            add(rel, i + 1, "living person's detail", lines[i]);
            break;
          }
        }
      }
    }
    if (findings.size() >= MAX_FINDINGS) break;
  }
  if (findings.empty()) return;
  std::string message = "Independent privacy check FAILED — build blocked:";
  for (const auto& f : findings) message += "\n  " + f;
  throw PrivacyAssertError(message);
}

}  // namespace vesk::share::detail
