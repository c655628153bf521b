// Feeds arbitrary text to the reader of the storage service's revisions
// answer, case-blind and not. Whatever the text: the result is 0 or -1; a
// refused answer changes nothing; an accepted one leaves the revision at its
// old value or sets one above 0, and a time only with a revision.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vcs_s3.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const uint64_t kUnset = 0x5a5a5a5a5a5a5a5aULL;
    for (bool caseBlind : {false, true}) {
        uint64_t compid = kUnset, baserev = kUnset, mtime = kUnset;
        int rv = VcsCloudDoc_ReadRevisions(answer, caseBlind, compid, baserev, mtime);
        ZazFuzz_Require(rv == 0 || rv == -1);
        if (rv != 0) {
            ZazFuzz_Require(compid == kUnset && baserev == kUnset && mtime == kUnset);
            continue;
        }
        ZazFuzz_Require(baserev != 0);
        // A time comes only with a list, and never one for no revision.
        ZazFuzz_Require(baserev != kUnset || mtime == kUnset || mtime == 0);
    }
    return 0;
}
