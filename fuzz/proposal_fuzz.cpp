// libFuzzer entry for the proposal target.
#define VESK_FUZZ_FUNCTION fuzz_proposal
#include "entry.inc"
