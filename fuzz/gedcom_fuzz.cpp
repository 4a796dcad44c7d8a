// libFuzzer entry for the gedcom target.
#define VESK_FUZZ_FUNCTION fuzz_gedcom
#include "entry.inc"
