// The comuni list parser: any text either yields rows or fails with an operator's message, and the rows
// written as the cache file load back unchanged.
#include "fuzz/targets.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "extract/extract.hpp"

namespace vesk::fuzz {

int fuzz_comuni(const uint8_t* data, size_t size) {
  extract::ComuneList rows;
  try {
    rows = extract::parse_lista_comuni_js(as_text(data, size));
  } catch (const core::Error& e) {
    refused(e);
    return 0;
  }
  expect(!rows.empty(), "the parser returned no rows without failing");
  std::string cache_text;
  try {
    cache_text = extract::comuni_cache_text(rows);
  } catch (const std::exception& e) {
    throw FuzzFinding(std::string("parsed rows do not write as the cache file: ") + e.what());
  }
  static TempFolder folder("comuni");
  const auto cache = folder.path() / "lista-comuni.json";
  write_plain(cache, cache_text);
  expect(extract::load_comuni(cache, extract::Synthetic::refused) == rows, "the cache file loads back other rows");
  return 0;
}

}  // namespace vesk::fuzz
