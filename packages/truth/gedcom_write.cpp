// Writing GEDCOM: the written form of lines and trees, and rewriting one record of a text or file.

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "truth/gedcom_internal.hpp"
#include "vault/vault.hpp"

#include <charconv>
#include <optional>
#include <utility>

namespace vesk::truth {

using namespace gedcom_detail;

namespace {

// Visit every line depth first without recursion, so any depth is safe.
template <typename Visit>
void walk(const std::vector<GedcomLine>& records, Visit&& visit) {
  std::vector<std::pair<const std::vector<GedcomLine>*, size_t>> stack;
  stack.emplace_back(&records, 0);
  while (!stack.empty()) {
    auto& [lines, index] = stack.back();
    if (index == lines->size()) {
      stack.pop_back();
      continue;
    }
    const GedcomLine& line = (*lines)[index++];
    visit(line);
    if (!line.children.empty()) stack.emplace_back(&line.children, 0);
  }
}

// Room for any long long in decimal, sign included.
constexpr size_t LEVEL_CHARS = 24;

size_t line_size(const GedcomLine& line) {
  char buf[LEVEL_CHARS];
  size_t size = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, line.level).ptr - buf);
  if (line.has_xref()) size += 1 + line.xref.size();
  size += 1 + line.tag.size();
  if (!line.value.empty()) size += 1 + line.value.size();
  return size;
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* put_line(char* out, const GedcomLine& line) {
  out = std::to_chars(out, out + LEVEL_CHARS, line.level).ptr;
  if (line.has_xref()) {
    *out++ = ' ';
    out = put(out, line.xref);
  }
  *out++ = ' ';
  out = put(out, line.tag);
  if (!line.value.empty()) {
    *out++ = ' ';
    out = put(out, line.value);
  }
  return out;
}

// Append the lines and their children, each ended by a line feed, growing the text once.
void append_formatted(std::string& out, const std::vector<GedcomLine>& lines) {
  size_t total = 0;
  walk(lines, [&](const GedcomLine& line) { total += line_size(line) + 1; });
  size_t start = out.size();
  out.resize(start + total);
  char* p = out.data() + start;
  walk(lines, [&](const GedcomLine& line) {
    p = put_line(p, line);
    *p++ = '\n';
  });
}

// Append one line as read, in written form, ended by a line feed.
void append_fields(std::string& out, const Fields& f) {
  char level[LEVEL_CHARS];
  out.append(level, static_cast<size_t>(std::to_chars(level, level + sizeof level, f.level).ptr - level));
  if (!f.xref.empty()) {
    out.push_back(' ');
    out.append(f.xref);
  }
  out.push_back(' ');
  out.append(f.tag);
  if (!f.value.empty()) {
    out.push_back(' ');
    out.append(f.value);
  }
  out.push_back('\n');
}

// The lines of a text or file, read through one scanner; failures name the file when there is one.
template <typename Scan>
std::optional<std::string> rewrite_scanned(Scan&& scan, size_t size_hint, std::string_view file, std::string_view xref,
                                           const std::function<void(GedcomLine&)>& edit) {
  std::string out;
  // The written form is never longer than the text, apart from a final line feed and the edit.
  out.reserve(size_hint + 4096);
  OpenLines open(file);
  std::optional<TreeBuilder> record;  // the record to edit, while its lines are read
  std::optional<GedcomDocument> target;
  size_t target_at = 0;
  bool found = false;
  auto finish_record = [&] {
    target = record->finish();
    record.reset();
    target_at = out.size();
  };
  auto ignore_close = [](size_t) {};
  scan([&](const Fields& f) {
    if (record && f.level != 0) {
      record->add(f);
      return;
    }
    if (record) finish_record();
    size_t depth = open.enter(f, ignore_close);
    if (depth == 0 && !found && !f.xref.empty() && f.xref == xref) {
      found = true;
      record.emplace(1, file);
      record->add(f);
      return;
    }
    append_fields(out, f);
  });
  if (record) finish_record();
  if (!found) return std::nullopt;
  // The edit comes once the whole text has read well, so failures come in the same order as
  // when loading the tree and then editing it.
  edit(target->records.front());
  std::string piece;
  append_formatted(piece, target->records);
  out.insert(target_at, piece);
  return out;
}

}  // namespace

GedcomSourceEncoding write_gedcom_formatted(const std::filesystem::path& path,
                                            const std::function<void(std::string_view)>& out) {
  constexpr size_t PIECE = 1 << 20;
  std::string piece;
  piece.reserve(PIECE + 4096);
  const std::string file = path.string();
  OpenLines open(file);
  GedcomSourceEncoding found = scan_file(path, GedcomScanOptions{}, [&](const Fields& f) {
    open.enter(f, [](size_t) {});
    append_fields(piece, f);
    if (piece.size() >= PIECE) {
      out(piece);
      piece.clear();
    }
  });
  if (!piece.empty()) out(piece);
  return found;
}

std::string load_gedcom_formatted(const std::filesystem::path& path) {
  std::string text;
  write_gedcom_formatted(path, [&](std::string_view piece) { text.append(piece); });
  return text;
}

std::optional<std::string> rewrite_record_in_file(const std::filesystem::path& path, std::string_view xref,
                                                  const std::function<void(GedcomLine&)>& edit) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  const std::string file = path.string();
  return rewrite_scanned(
      [&](auto&& on_line) { scan_file(path, GedcomScanOptions{}, on_line); }, ec ? 0 : static_cast<size_t>(size),
      file, xref, edit);
}

std::optional<std::string> rewrite_record(std::string_view text, std::string_view xref,
                                          const std::function<void(GedcomLine&)>& edit) {
  check_utf8(text);
  return rewrite_scanned([&](auto&& on_line) { scan_text(text, {}, false, on_line); }, text.size(), {}, xref, edit);
}

std::string format_line(const GedcomLine& line) {
  std::string out(line_size(line), '\0');
  put_line(out.data(), line);
  return out;
}

std::vector<const GedcomLine*> iter_lines(const GedcomDocument& document) {
  size_t count = 0;
  walk(document.records, [&](const GedcomLine&) { ++count; });
  std::vector<const GedcomLine*> lines;
  lines.reserve(count);
  walk(document.records, [&](const GedcomLine& line) { lines.push_back(&line); });
  return lines;
}

std::string format_gedcom(const GedcomDocument& document) {
  std::string out;
  append_formatted(out, document.records);
  return out;
}

void write_gedcom_raw(const std::filesystem::path& path, const GedcomDocument& document) {
  core::write_file_atomic(vault::write_target(path), format_gedcom(document));
}

}  // namespace vesk::truth
