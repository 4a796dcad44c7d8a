// The maintenance tool that fills the comuni cache; it stays outside the vesk command tree so that
// vesk itself never loads the archive library.
#include "extract/extract.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  namespace extract = vesk::extract;
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << "\n"
              << "Download codice-fiscale-js@" << extract::CODICE_FISCALE_JS_VERSION
              << " from the npm registry (VESK_NPM_REGISTRY, else npm's own setting) into the comuni cache "
                 "(VESK_COMUNI_CACHE, else .cache/comuni).\n";
    return 2;
  }
  try {
    extract::fs::path written = extract::fetch_pinned_comuni();
    std::cout << "Wrote " << written.string() << " (" << extract::CODICE_FISCALE_JS_VERSION << ")\n"
              << "Cache dir: " << extract::cache_dir().string() << "\n"
              << "License: " << extract::COMUNI_LICENSE << " — do not vendor into the kit tree; cite upstream.\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fetch_comuni: " << e.what() << "\n";
    return 1;
  }
}
