// libFuzzer entry for the bundle target.
#define VESK_FUZZ_FUNCTION fuzz_bundle
#include "entry.inc"
