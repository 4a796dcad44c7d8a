// The libarchive plug-in: a table of the library's functions, so that the program itself does not link it.

#include "concierge/archive_module/archive_api.hpp"

extern "C" __attribute__((visibility("default"))) const vesk::concierge::la::Api* vesk_archive_api() {
  static const vesk::concierge::la::Api table{
#define VESK_ARCHIVE_ENTRY(name) &::name,
      VESK_ARCHIVE_FUNCTIONS(VESK_ARCHIVE_ENTRY)
#undef VESK_ARCHIVE_ENTRY
  };
  return &table;
}
