// libFuzzer entry for the comuni target.
#define VESK_FUZZ_FUNCTION fuzz_comuni
#include "entry.inc"
