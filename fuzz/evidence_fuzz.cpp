// libFuzzer entry for the evidence target.
#define VESK_FUZZ_FUNCTION fuzz_evidence
#include "entry.inc"
