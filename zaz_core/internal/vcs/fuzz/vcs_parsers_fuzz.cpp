// Feeds arbitrary bytes to every answer reader of the storage client, as a
// storage service (or anything posing as one) could send them. Whatever the
// text, a reader returns 0 or its failure code, and a failed reader leaves
// its record empty.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "log.h"
#include "vcs_common.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        for (int level = 0; level < LOG_NUM_LEVELS; level++)
            LOGEnableLevel(level, false);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);

    int code = 1;
    bool matched = parseVcsErrCode(text, code);
    require(matched ? (code <= -30000 && code >= -39999) : code == 0);

    VcsGetDirResponse dir;
    int rv = VcsParse_GetDir(text, dir);
    require(rv == 0 || rv == -1 || rv == -2 || rv == -3);
    require(rv == 0 || (dir.files.empty() && dir.dirs.empty() && dir.numOfFiles == 0));

    VcsMakeDirResponse made;
    rv = VcsParse_MakeDir(text, made);
    require(rv == 0 || (made.name.empty() && made.compId == 0));

    VcsAccessInfo access;
    rv = VcsParse_AccessInfo(text, access);
    require(rv == 0 || (access.accessUrl.empty() && access.header.empty()));

    VcsFileMetadataResponse metadata;
    rv = VcsParse_FileMetadata(text, metadata);
    require(rv == 0 || rv == -1);
    require(rv == 0 || (metadata.revisionList.empty() && metadata.name.empty()));

    uint64_t number = 0;
    rv = VcsParse_CompId(text, number);
    require(rv == 0 || number == 0);
    rv = VcsParse_DatasetInfo(text, number);
    require(rv == 0 || number == 0);
    return 0;
}
