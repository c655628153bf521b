// Helpers for fuzz targets. A target defines LLVMFuzzerTestOneInput (and may
// define LLVMFuzzerInitialize); zaz_fuzzer builds it for libFuzzer with clang
// or, in every other build, with a driver that replays its corpus.
#pragma once

// Turns every log level off: a fuzz run would spend its time writing lines.
void ZazFuzz_SilenceLog(void);
