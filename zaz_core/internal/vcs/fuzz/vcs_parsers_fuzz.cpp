// Feeds arbitrary bytes to every answer reader of the storage client, as a
// storage service (or anything posing as one) could send them. Whatever the
// text, a reader returns 0 or its failure code, and a failed reader leaves
// its record empty.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vcs_common.h"
#include "vcs_v1.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    int code = 1;
    bool matched = parseVcsErrCode(text, code);
    ZazFuzz_Require(matched ? (code <= -30000 && code >= -39999) : code == 0);

    VcsGetDirResponse dir;
    int rv = VcsParse_GetDir(text, dir);
    ZazFuzz_Require(rv == 0 || rv == -1 || rv == -2 || rv == -3);
    ZazFuzz_Require(rv == 0 || (dir.files.empty() && dir.dirs.empty() && dir.numOfFiles == 0));

    VcsMakeDirResponse made;
    rv = VcsParse_MakeDir(text, made);
    ZazFuzz_Require(rv == 0 || (made.name.empty() && made.compId == 0));

    VcsAccessInfo access;
    rv = VcsParse_AccessInfo(text, access);
    ZazFuzz_Require(rv == 0 || (access.accessUrl.empty() && access.header.empty()));

    VcsFileMetadataResponse metadata;
    rv = VcsParse_FileMetadata(text, metadata);
    ZazFuzz_Require(rv == 0 || rv == -1);
    ZazFuzz_Require(rv == 0 || (metadata.revisionList.empty() && metadata.name.empty()));

    VcsBatchPostFileMetadataResponse batch;
    rv = VcsParse_BatchPostFileMetadata(text, batch);
    ZazFuzz_Require(rv == 0 || (rv == -1 && batch.folders.empty() && batch.entriesReceived == 0));

    VcsGetDatasetChangesResponse changes;
    rv = VcsParse_DatasetChanges(text, changes);
    ZazFuzz_Require(rv == 0 || (rv == -1 && changes.changeList.empty() && !changes.hasNextVersion));

    VcsV1PostFileMetadataResponse posted;
    rv = VcsV1Parse_PostFileMetadata(text, posted);
    ZazFuzz_Require(rv == 0 || (rv == -1 && posted.revisionList.empty() && posted.name.empty()));

    VcsV1FileMetadataResponse shared;
    rv = VcsV1Parse_GetFileMetadata(text, shared);
    ZazFuzz_Require(rv == 0 ||
                    (rv == -1 && shared.revisionList.empty() && shared.recipientList.empty() && shared.name.empty()));

    uint64_t number = 0;
    rv = VcsParse_CompId(text, number);
    ZazFuzz_Require(rv == 0 || number == 0);
    rv = VcsParse_DatasetInfo(text, number);
    ZazFuzz_Require(rv == 0 || number == 0);
    return 0;
}
