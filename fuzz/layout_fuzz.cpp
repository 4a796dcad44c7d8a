// libFuzzer entry for the layout target.
#define VESK_FUZZ_FUNCTION fuzz_layout
#include "entry.inc"
