#include "concierge/archive_module/archive_api.hpp"

namespace vesk::concierge::la {

VESK_LIBRARY_TABLE_LOADER("vesk_archive", VESK_ARCHIVE_API_SYMBOL)

}  // namespace vesk::concierge::la
