#include <string.h>

#include <google/protobuf/io/coded_stream.h>

#include "cache_internal.h"
#include "cache_user_hold.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "EventManagerPb.h"
#include "file_utils.h"
#include "log.h"
#include "protobuf_file_reader.h"
#include "protobuf_file_writer.h"
#include "vpl_fs.h"
#include "vpl_trace.h"

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

namespace {

constexpr uint32_t kCacheFileVersion = 1;
// The message library's limits of old, which 3.21 no longer applies by
// itself: a damaged or hostile file must not make the reader allocate or
// recurse without bound.
constexpr int kTotalBytesLimit = 64 << 20;
constexpr int kRecursionLimit = 64;

void limitStream(CodedInputStream& in)
{
    in.SetTotalBytesLimit(kTotalBytesLimit);
    in.SetRecursionLimit(kRecursionLimit);
}

// Makes a rename inside folder survive a crash.
void syncFolderOf(const char* path)
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    dir.resize(slash == 0 ? 1 : slash);
    int fd = VPLFile_Open(dir.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    if (VPLFile_IsValidHandle(fd)) {
        int rc = VPLFile_Sync(fd);
        if (rc != VPL_OK) {
            LOG_WARN("VPLFile_Sync(%s) returned %d", dir.c_str(), rc);
        }
        VPLFile_Close(fd);
    }
}

void postCredentialsChange(const char* path)
{
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    event->mutable_user_credentials_change()->set_path(path);
    EventManagerPb_AddEvent(event);
}

// A message is written only when it is complete: a record the reader would
// refuse is never put in place of a good one.
int writeWhole(CodedOutputStream& out, const google::protobuf::MessageLite& message, const char* tempPath)
{
    if (!message.IsInitialized() || !message.SerializeToCodedStream(&out)) {
        LOG_ERROR("Serializing to %s failed", tempPath);
        return CCD_ERROR_WRITE_FILE;
    }
    return 0;
}

// Every cache file starts with the version of its layout.
int readVersion(CodedInputStream& in, const char* path)
{
    uint32_t version = 0;
    if (!in.ReadVarint32(&version)) {
        LOG_ERROR("Failed to read version from %s", path);
        return CCD_ERROR_BAD_DATA;
    }
    if (version != kCacheFileVersion) {
        LOG_ERROR("Unsupported version (%u) read from %s", version, path);
        return CCD_ERROR_BAD_CACHE_VERSION;
    }
    return 0;
}

// One write of a cache file: a version, then what writeBody writes. Puts the
// temporary file in place of path only when every byte reached storage, and
// then, when postEvent is 1, tells the listeners that the file changed.
template <typename Body>
int writeCacheFile(const char* tempPath, const char* path, int postEvent, Body writeBody)
{
    ProtobufFileWriter writer;
    int rv = writer.open(tempPath, 0600);
    if (rv != 0) {
        LOG_ERROR("writer.open(%s) returned %d", tempPath, rv);
        return rv;
    }
    LOG_DEBUG("Serializing to %s", tempPath);
    {
        CodedOutputStream out(writer.getOutputStream());
        out.WriteVarint32(kCacheFileVersion);
        if (out.HadError()) {
            LOG_ERROR("Failed to write version to %s", tempPath);
            rv = CCD_ERROR_WRITE_FILE;
        } else {
            rv = writeBody(out);
        }
    }
    // Flush, fsync and close decide whether the file is whole; a failure
    // here must keep the old file, or a full disk would lose the user.
    int closeRv = writer.releaseResources();
    if (rv != 0) {
        return rv;
    }
    if (closeRv != 0) {
        LOG_ERROR("Writing %s failed: %d", tempPath, closeRv);
        return CCD_ERROR_WRITE_FILE;
    }
    LOG_DEBUG("Success serializing to %s", tempPath);
    rv = VPLFile_Rename(tempPath, path);
    if (rv != VPL_OK) {
        LOG_ERROR("VPLFile_Rename(\"%s\", \"%s\") failed: %d", tempPath, path, rv);
        return rv;
    }
    syncFolderOf(path);
    if (postEvent == 1) {
        postCredentialsChange(path);
    }
    return 0;
}

} // namespace

int readCachedUserData(uint64_t userId, ccd::CachedUserSummary* summary, ccd::CachedUserDetails* details)
{
    LOG_DEBUG("readCachedUserData");
    summary->Clear();
    char path[kCachePathLen];
    CCDStorage_GetUserDataPath(userId, sizeof(path), path);

    ProtobufFileReader reader;
    int rv = reader.open(path, true);
    if (rv < 0) {
        LOG_ERROR("reader.open(%s) returned %d", path, rv);
        return rv;
    }
    LOG_DEBUG("Parsing from %s", path);
    CodedInputStream in(reader.getInputStream());
    limitStream(in);

    rv = readVersion(in, path);
    if (rv != 0) {
        return rv;
    }
    uint32_t summaryLen = 0;
    if (!in.ReadVarint32(&summaryLen)) {
        LOG_ERROR("Failed to read summary size from %s", path);
        return CCD_ERROR_BAD_DATA;
    }
    // A length past the end of the file would otherwise parse whatever is
    // there as a whole summary; the length must be there in full.
    if (summaryLen > static_cast<uint32_t>(INT32_MAX)) {
        LOG_ERROR("Failed to parse summary from %s", path);
        return CCD_ERROR_BAD_DATA;
    }
    CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(summaryLen));
    if (!summary->ParseFromCodedStream(&in) || in.BytesUntilLimit() != 0) {
        LOG_ERROR("Failed to parse summary from %s", path);
        summary->Clear();
        return CCD_ERROR_BAD_DATA;
    }
    in.PopLimit(limit);
    if (summary->user_id() != userId) {
        LOG_ERROR("Serialized userId %llu doesn't match filename \"%s\"", (unsigned long long)summary->user_id(), path);
        return CCD_ERROR_BAD_DATA;
    }
    LOG_DEBUG("Success parsing summary from %s", path);

    if (details != nullptr) {
        details->Clear();
        if (!details->MergePartialFromCodedStream(&in)) {
            LOG_ERROR("Failed to parse details from %s", path);
            return CCD_ERROR_BAD_DATA;
        }
        if (!details->IsInitialized()) {
            LOG_WARN("Possible problem parsing details from %s: %s", path,
                     details->InitializationErrorString().c_str());
        }
        LOG_DEBUG("Success parsing details from %s", path);
    }
    return 0;
}

int writeCachedData(CachePlayer* player, int postEvent)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    uint64_t userId = player->user_id();
    LOG_INFO("Begin writing cache file for user %llu", (unsigned long long)userId);
    if (!player->cachedData.has_summary() || !player->cachedData.summary().has_username()) {
        LOG_ERROR("Attempting to write invalid user data");
        return CCD_ERROR_WRONG_STATE;
    }
    char path[kCachePathLen];
    char tempPath[kCachePathLen];
    CCDStorage_GetUserDataPath(userId, sizeof(path), path);
    CCDStorage_GetUserDataTempPath(userId, sizeof(tempPath), tempPath);

    const ccd::CachedUserSummary& summary = player->cachedData.summary();
    const ccd::CachedUserDetails& details = player->details();
    int rv = writeCacheFile(tempPath, path, postEvent, [&](CodedOutputStream& out) {
        // Both parts must be complete: a record the reader would refuse is
        // never put in place of a good one.
        if (!summary.IsInitialized()) {
            LOG_ERROR("Failed to write summary to %s", tempPath);
            return CCD_ERROR_WRITE_FILE;
        }
        out.WriteVarint32(static_cast<uint32_t>(summary.ByteSizeLong()));
        if (out.HadError()) {
            LOG_ERROR("Failed to write summary size to %s", tempPath);
            return CCD_ERROR_WRITE_FILE;
        }
        if (!summary.SerializeToCodedStream(&out)) {
            LOG_ERROR("Failed to write summary to %s", tempPath);
            return CCD_ERROR_WRITE_FILE;
        }
        return writeWhole(out, details, tempPath);
    });
    if (rv != 0) {
        return rv;
    }
    LOG_INFO("Finished writing cache file for user %llu", (unsigned long long)userId);
    rv = Cache_UpdateUserSummaries();
    if (rv < 0) {
        LOG_ERROR("Cache_UpdateUserSummaries() returned %d", rv);
    }
    return rv;
}

int cache_writeMainState(int postEvent)
{
    CACHE_ASSERT(Cache_ThreadHasWriteLock());
    LOG_INFO("Begin writing CCD main state");
    char path[kCachePathLen];
    char tempPath[kCachePathLen];
    CCDStorage_GetMainStatePath(sizeof(path), path);
    CCDStorage_GetMainStateTempPath(sizeof(tempPath), tempPath);
    int rv = writeCacheFile(tempPath, path, postEvent,
                            [&](CodedOutputStream& out) { return writeWhole(out, s_mainState, tempPath); });
    if (rv != 0) {
        return rv;
    }
    LOG_INFO("Finished writing CCD main state");
    return 0;
}

void cache_restoreMainState(void)
{
    char path[kCachePathLen];
    CCDStorage_GetMainStatePath(sizeof(path), path);
    ProtobufFileReader reader;
    if (reader.open(path, false) < 0) {
        LOG_INFO("Unable to open static CCD state file at \"%s\"; it may not exist yet", path);
        return;
    }
    LOG_DEBUG("Parsing from %s", path);
    CodedInputStream in(reader.getInputStream());
    limitStream(in);
    if (readVersion(in, path) != 0) {
        return;
    }
    if (!s_mainState.ParseFromCodedStream(&in)) {
        LOG_ERROR("Failed to parse from %s", path);
        // What was read before the damage may lack required fields, and a
        // state that cannot be written back would stop the start that
        // records the namespace: a damaged file counts as a missing one.
        s_mainState.Clear();
        return;
    }
    LOG_DEBUG("Success parsing from %s", path);
}

int Cache_UpdateUserSummaries(void)
{
    LOG_DEBUG("Cache_UpdateUserSummaries");
    char usersDir[kCachePathLen];
    CCDStorage_GetUsersCacheDir(sizeof(usersDir), usersDir);
    VPLFS_dir__t dir;
    int rv = VPLFS_Opendir(usersDir, &dir);
    if (rv != VPL_OK) {
        LOG_ERROR("VPLFS_Opendir %s failed: %d", usersDir, rv);
        return CCD_ERROR_OPENDIR;
    }
    CacheAutoLock lock;
    rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        VPLFS_Closedir(&dir);
        return rv;
    }
    s_userSummaries.Clear();
    VPLFS_dirent__t entry;
    while ((rv = VPLFS_Readdir(&dir, &entry)) == VPL_OK) {
        if (strcmp(entry.filename, ".") == 0 || strcmp(entry.filename, "..") == 0) {
            continue;
        }
        uint64_t userId = Util_ParseHexU64(entry.filename);
        if (userId == 0) {
            LOG_INFO("Not a valid userId: \"%s\"; skipping.", entry.filename);
            continue;
        }
        ccd::CachedUserSummary* summary = s_userSummaries.add_summaries();
        if (readCachedUserData(userId, summary, nullptr) != 0) {
            LOG_WARN("Failed to read user %s from cache; skipping.", entry.filename);
            s_userSummaries.mutable_summaries()->RemoveLast();
        }
    }
    lock.UnlockNow();
    VPLFS_Closedir(&dir);
    return rv == VPL_ERR_MAX ? 0 : rv;
}

int Cache_ReadUserFromDisk(uint64_t userId)
{
    LOG_DEBUG("Cache_ReadUserFromDisk");
    CacheAutoLock lock;
    int rv = cache_hold(lock, CacheHold::Write);
    if (rv != 0) {
        return rv;
    }
    CachePlayer& slot = ActivePlayerList[0];
    if (slot.playerIndex != -1 && slot.user_id() != userId) {
        LOG_ERROR("playerIndex %d is occupied by \"%s\"", 0, slot.username().c_str());
        return CCD_ERROR_OTHER_USER_SIGNED_IN;
    }
    rv = slot.loadCachedData(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to read from disk cache, %d", rv);
        slot.playerIndex = -1;
    } else {
        slot.playerIndex = 0;
    }
    return rv;
}
