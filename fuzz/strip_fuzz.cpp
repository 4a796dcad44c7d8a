// libFuzzer entry for the strip target.
#define VESK_FUZZ_FUNCTION fuzz_strip
#include "entry.inc"
