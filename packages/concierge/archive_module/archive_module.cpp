// The libarchive plug-in: a table of the library's functions, so that the program itself does not link it.

#include "concierge/archive_module/archive_api.hpp"

VESK_LIBRARY_TABLE_EXPORT(vesk::concierge::la, vesk_archive_api, VESK_ARCHIVE_FUNCTIONS)
