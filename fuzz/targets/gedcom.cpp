// GEDCOM reader and writer: whatever reads must write back to text that reads as the same tree, and the
// one-record rewrite must agree with the whole-tree writer.
#include "fuzz/targets.hpp"

#include "core/errors.hpp"
#include "truth/gedcom.hpp"

namespace vesk::fuzz {

namespace {

bool same_line(const truth::GedcomLine& a, const truth::GedcomLine& b) {
  if (a.level != b.level || a.xref != b.xref || a.tag != b.tag || a.value != b.value) return false;
  if (a.children.size() != b.children.size()) return false;
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!same_line(a.children[i], b.children[i])) return false;
  }
  return true;
}

bool same_tree(const truth::GedcomDocument& a, const truth::GedcomDocument& b) {
  if (a.records.size() != b.records.size()) return false;
  for (size_t i = 0; i < a.records.size(); ++i) {
    if (!same_line(a.records[i], b.records[i])) return false;
  }
  return true;
}

}  // namespace

int fuzz_gedcom(const uint8_t* data, size_t size) {
  std::string_view text = as_text(data, size);
  truth::GedcomDocument first;
  try {
    first = truth::parse_gedcom(text);
  } catch (const core::Error& e) {
    refused(e);
    return 0;  // refused input: the message is the operator's
  }
  std::string written = truth::format_gedcom(first);
  truth::GedcomDocument second;
  try {
    second = truth::parse_gedcom(written);
  } catch (const core::Error& e) {
    throw FuzzFinding(std::string("written GEDCOM does not read back: ") + e.what());
  }
  expect(same_tree(first, second), "written GEDCOM reads back as another tree");
  expect(truth::format_gedcom(second) == written, "writing the read-back tree gives other text");

  // Rewriting a record without changing it must give the whole writer's text.
  for (const auto& record : first.records) {
    if (!record.has_xref()) continue;
    auto rewritten = truth::rewrite_record(text, record.xref, [](truth::GedcomLine&) {});
    expect(rewritten.has_value(), "rewrite_record misses the record " + record.xref);
    expect(*rewritten == written, "an unchanged rewrite of " + record.xref + " differs from the writer's text");
    break;
  }
  return 0;
}

}  // namespace vesk::fuzz
