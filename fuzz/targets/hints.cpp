// The intake hint parser never fails, keeps to its bounds, and what it finds in UTF-8 text writes out as JSON.
#include "fuzz/targets.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "extract/extract.hpp"

namespace vesk::fuzz {

int fuzz_hints(const uint8_t* data, size_t size) {
  static const extract::ComuneList comuni = extract::load_comuni(std::nullopt, extract::Synthetic::allowed);
  std::string_view text = as_text(data, size);
  extract::IntakeHintBundle bundle = extract::parse_intake_text(text, std::string("fuzz"), &comuni);
  expect(bundle.people.size() <= extract::MAX_HINT_PEOPLE, "more hint people than the bound");
  for (const auto& person : bundle.people) {
    expect(person.confidence == extract::TENTATIVE, "a hint that is not tentative");
    if (person.birth_date) {
      expect(person.birth_date->size() == 10, "a birth date not in YYYY-MM-DD form: " + *person.birth_date);
    }
  }
  auto merged = extract::merge_hint_bundles({bundle});
  expect(extract::merge_hint_bundles({bundle, bundle}).people.size() == merged.people.size(),
         "merging a bundle with itself again changed its people");
  if (core::is_valid_utf8(text)) {
    try {
      core::dump_json(merged.to_json());
    } catch (const core::Error& e) {
      throw FuzzFinding(std::string("hints from UTF-8 text do not write as JSON: ") + e.what());
    }
  }
  return 0;
}

}  // namespace vesk::fuzz
