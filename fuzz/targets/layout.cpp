// PAGE and ALTO readers: any bytes either read as a layout or fail with the XML reader's message or an
// operator's; a layout read from valid UTF-8 always writes out as JSON.
#include "fuzz/targets.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "htr/htr.hpp"

namespace vesk::fuzz {

namespace {

void check_layout(const htr::Layout& layout, bool valid_utf8) {
  expect(layout.format == "PAGE" || layout.format == "ALTO", "unknown layout format: " + layout.format);
  if (!valid_utf8) return;
  try {
    core::dump_json(layout.as_dict());
  } catch (const core::Error& e) {
    throw FuzzFinding(std::string("a layout read from UTF-8 text does not write as JSON: ") + e.what());
  }
}

}  // namespace

int fuzz_layout(const uint8_t* data, size_t size) {
  static TempFolder folder("layout");
  const auto path = folder.path() / "layout.xml";
  std::string_view text = as_text(data, size);
  write_plain(path, text);
  const bool valid_utf8 = core::is_valid_utf8(text);
  for (auto reader : {htr::parse_page_xml, htr::parse_alto_xml, htr::parse_layout_xml}) {
    try {
      check_layout(reader(path), valid_utf8);
    } catch (const htr::LayoutXmlError& e) {
      refused(e);
    } catch (const core::Error& e) {
      refused(e);
    }
  }
  return 0;
}

}  // namespace vesk::fuzz
