#include "portal_antenati/portal_antenati.hpp"

#include "command_root/cli.hpp"

namespace vesk::portal_antenati {

void register_antenati_parser(cli::Command&) {}

}  // namespace vesk::portal_antenati
