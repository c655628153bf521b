// Helpers for fuzz targets. A target defines LLVMFuzzerTestOneInput (and may
// define LLVMFuzzerInitialize); zaz_fuzzer builds it for libFuzzer with clang
// or, in every other build, with a driver that replays its corpus.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Turns every log level off: a fuzz run would spend its time writing lines.
void ZazFuzz_SilenceLog(void);

// A private folder for the files a target writes, in memory when /dev/shm is
// there: "<base>/<name>.<pid>", made now and removed with its contents when
// the process exits.
std::string ZazFuzz_ScratchDir(const char* name);

// Writes the input as a whole file at path (replacing it), for targets
// whose code reads files; false when it cannot be written.
bool ZazFuzz_WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Stops the run where a property of the target fails, so that the fuzzer
// keeps the input that broke it. Inline, so the stop points at the caller.
inline void ZazFuzz_Require(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}
