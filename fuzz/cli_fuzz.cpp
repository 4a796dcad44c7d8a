// libFuzzer entry for the cli target.
#define VESK_FUZZ_FUNCTION fuzz_cli
#include "entry.inc"
