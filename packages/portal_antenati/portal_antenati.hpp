#pragma once

namespace vesk::cli {
class Command;
}

namespace vesk::portal_antenati {

// Add `antenati` and its `run` command to the `portal` group.
void register_antenati_parser(cli::Command& portal);

}  // namespace vesk::portal_antenati
