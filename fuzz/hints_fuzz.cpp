// libFuzzer entry for the hints target.
#define VESK_FUZZ_FUNCTION fuzz_hints
#include "entry.inc"
