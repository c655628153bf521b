// The downloads: one background thread per published version fetches its
// content in chunks into the update folder, reports its progress as engine
// events, and the caller installs the finished content where it asks.
#include <inttypes.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "EventManagerPb.h"
#include "cache.h"
#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "config.h"
#include "file_utils.h"
#include "log.h"
#include "swupdate.h"
#include "swupdate_internal.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace {

const uint64_t kChunkBytes = 0x40000; // 256 KiB
// Counted for each chunk anew, not for the whole download.
const int kChunkAttempts = 3;
const uint64_t kEventIntervalUs = 2000000;
const uint64_t kHttpTimeoutUs = 30ull * 1000 * 1000;
const size_t kThreadStack = 256 * 1024;
const size_t kCopyBuffer = 64 * 1024;

// sendEvent casts these numbers straight to ccd::SWUpdateDownloadState_t, and
// SWUpdateGetDownloadProgress hands them out as they are, so they must keep to that type's values.
enum {
    kStateInProgress = 1,
    kStateFailed = 2,
    kStateIdle = 3,
    kStateDone = 4,
    kStateCancelled = 5,
};

// The content is code the client installs: it comes only over HTTPS, where
// the HTTP client checks the server's chain, name and organisation.
bool isHttpsPrefix(const std::string& prefix)
{
    static const char kScheme[] = "https://";
    return prefix.size() > sizeof(kScheme) - 1 && prefix.compare(0, sizeof(kScheme) - 1, kScheme) == 0;
}

// The caller must hold the module lock for as long as it uses the result, since another call could
// destroy the download. Only downloads whose thread was started at least once are found.
SWUpdateDownload* findByHandle(uint64_t handle)
{
    SWUpdateModule& m = SWUpdate_Module();
    auto it = m.downloadsByHandle.find(handle);
    return it == m.downloadsByHandle.end() ? nullptr : it->second;
}

} // namespace

// getContent closes the file on its own way out; this covers a handle still open at the end. The
// thread must have been joined before, as it writes to this file.
SWUpdateDownload::~SWUpdateDownload()
{
    if (file != VPLFILE_INVALID_HANDLE) {
        VPLFile_Close(file);
    }
}

// Read by the download thread without the module lock, which works because both flags are atomic.
bool SWUpdateDownload::stopping() const
{
    return cancelRequested.load() || SWUpdate_Module().quitting.load();
}

// Prepares paths and handle, clears leftovers and enters the download in downloadsByKey as its
// last step. A failed init therefore leaves no entry behind, and the caller can simply delete the
// object.
int SWUpdateDownload::init(const std::string& prefix, const SWUpdateRecord& rec)
{
    if (initialised) {
        return CCD_ERROR_SWU_ALREADY_INIT;
    }
    SWUpdateModule& m = SWUpdate_Module();
    contentPrefixUrl = prefix;
    record = rec;
    // The casts extend the sign of the 32-bit values to 64 bits. Title id 0x1a and version 3 with
    // a salt of 0 give 0x19. The handle stays the same when a failed download is begun again.
    handle = record.titleId ^ (uint64_t)(int64_t)m.handleSalt ^ (uint64_t)(int64_t)record.titleVersion;
    lastEventTime = 0;
    downloadPath = m.updateDir + SWUpdate_DownloadFileName(record.titleId, record.titleVersion);
    partialPath = downloadPath + ".part";

    // A new download starts at byte 0 and does not resume. Leftovers have to go because getContent
    // opens the partial file without truncating it, and a longer old file would fail its size
    // check.
    for (const std::string& path : {downloadPath, partialPath}) {
        VPLFS_stat__t st;
        int rv = VPLFS_Stat(path.c_str(), &st);
        if (rv == 0) {
            LOG_INFO("Removing thing found at %s", path.c_str());
            rv = Util_rmRecursive(path, m.spareDir);
            if (rv != 0) {
                LOG_ERROR("SWU: Failed removing file %s - %d", path.c_str(), rv);
                return CCD_ERROR_SWU_DIR;
            }
        } else if (rv != VPL_ERR_NOENT) {
            LOG_ERROR("SWU: Failed stating download file - %s - %d", path.c_str(), rv);
            return rv;
        }
    }

    // The service names one content file per published version; its size
    // is the version's file-system size.
    contentId = 0;
    contentSize = record.fsSize;
    downloadSize = record.fsSize;
    // With size 0 the fetch loop would not run at all, and an empty file would pass as finished
    // content.
    if (contentSize == 0) {
        LOG_ERROR("SWU: Content size is zero bytes!");
        return CCD_ERROR_SWU_DIR;
    }
    // key() has to agree with the app guid followed by the version, which is how
    // SWUpdateBeginDownload searches this map.
    m.downloadsByKey[key()] = this;
    initialised = true;
    return 0;
}

// The order of the tests matters. A running thread hides all else, and cancelled comes before
// done, so that content cancelled after it was finished is removed by SWUpdateEndDownload and not
// installed.
int SWUpdateDownload::state() const
{
    if (inProgress.load()) {
        return kStateInProgress;
    }
    if (cancelled.load()) {
        return kStateCancelled;
    }
    if (done.load()) {
        return kStateDone;
    }
    if (failed.load()) {
        return kStateFailed;
    }
    return kStateIdle;
}

int SWUpdateDownload::getProgress(uint64_t& size, uint64_t& soFar, int& st) const
{
    if (!initialised) {
        return CCD_ERROR_SWU_NOT_INIT;
    }
    size = downloadSize;
    // This count moves in whole chunks: a download of 600000 bytes reports 0, 262144, 524288 and
    // then 600000.
    soFar = bytesSoFar.load();
    st = state();
    return 0;
}

// Called by the download thread for each piece it takes, and under the module lock when a run is
// begun again or ends.
void SWUpdateDownload::sendEvent()
{
    uint64_t size = 0;
    uint64_t soFar = 0;
    int st = 0;
    if (getProgress(size, soFar, st) != 0) {
        LOG_ERROR("SWU: Failed getting progress");
        return;
    }
    uint64_t now = VPLTime_GetWallClockTime();
    // Only progress events are held back; the other states go out at once. Should the clock have
    // been set back, the unsigned difference becomes huge and the event is sent.
    if (st == kStateInProgress && now - lastEventTime.load() < kEventIntervalUs) {
        return;
    }
    ccd::CcdiEvent* event = new ccd::CcdiEvent();
    ccd::EventSWUpdateProgress* progress = event->mutable_sw_update_progress();
    progress->set_handle(handle);
    progress->set_bytes_transferred(soFar);
    progress->set_total_size(size);
    progress->set_download_state((ccd::SWUpdateDownloadState_t)st);
    // The event is handed over here; nothing in this method frees it or touches it afterwards.
    EventManagerPb_AddEvent(event);
    lastEventTime = now;
}

int SWUpdateDownload::begin(uint64_t& handleOut)
{
    if (!initialised) {
        return CCD_ERROR_SWU_NOT_INIT;
    }
    handleOut = handle;
    int st = state();
    // Such a download gets no new thread, just an event and its handle. A cancelled one must first
    // be ended with SWUpdateEndDownload before the version can be fetched again.
    if (st == kStateInProgress || st == kStateDone || st == kStateCancelled) {
        sendEvent();
        return 0;
    }
    // A failed run's thread has ended its work; it is joined before the
    // handle is reused for the next one.
    joinThread();
    failed = false;
    // Set before the thread exists: set afterwards, it could overwrite the false of a thread that
    // has already finished, and the download would seem to run forever.
    inProgress = true;
    VPLDetachableThreadHandle_t t;
    int rv = Util_SpawnThread(threadMain, this, kThreadStack, 1, &t);
    if (rv != 0) {
        inProgress = false;
        LOG_ERROR("SWU: Failed starting download thread");
        return rv;
    }
    thread = t;
    // Entered only after the thread was started. The new thread cannot publish its result too
    // early, as it needs the lock the caller still holds.
    SWUpdate_Module().downloadsByHandle[handle] = this;
    threadStarted = true;
    return 0;
}

// The thread works on the object itself, so the object may be deleted only after the join in
// SWUpdate_DestroyDownload.
void* SWUpdateDownload::threadMain(void* arg)
{
    static_cast<SWUpdateDownload*>(arg)->doDownload();
    return nullptr;
}

// Runs on the download thread. The fetch goes on without the module lock, so that progress and
// cancel calls get through; the lock is taken only to publish the result.
void SWUpdateDownload::doDownload()
{
    LOG_INFO("_download_path = %s", downloadPath.c_str());
    bytesSoFar = 0;
    int rv = getContent();
    if (rv != 0) {
        LOG_ERROR("SWU: Failed to fetch content: %d", rv);
    } else {
        LOG_INFO("SWU: Downloads complete for %s!", record.appGuid.c_str());
    }
    SWUpdateModule& m = SWUpdate_Module();
    if (m.quitting.load()) {
        // The engine stop joins this thread without the module mutex; no
        // event goes out. A run cut short reads as never ended, so that a
        // later begin starts it again.
        done = rv == 0;
        inProgress = false;
        return;
    }
    SWUpdateLock lock;
    if (rv != 0) {
        // getContent also returns an error when it was stopped, so the request flag decides
        // whether the run counts as cancelled or failed.
        if (cancelRequested.load()) {
            cancelled = true;
        } else {
            failed = true;
        }
    } else {
        done = true;
    }
    LOG_INFO("SWU: Download for %s done - rv %d", record.appGuid.c_str(), rv);
    // Cleared after the result flag: state() looks at inProgress first, so a reader without the
    // lock does not see an idle download in between. It also lets the closing event past the
    // interval check.
    inProgress = false;
    sendEvent();
}

// Fills the ".part" file chunk by chunk, then checks its size, syncs, closes and renames it. On an
// error the partial file stays, and a later run writes over it from the start.
int SWUpdateDownload::getContent()
{
    file = VPLFile_Open(partialPath.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
    if (file < 0) {
        file = VPLFILE_INVALID_HANDLE;
        LOG_INFO("SWU: Failed open of %s", partialPath.c_str());
        return CCD_ERROR_SWU_DIR;
    }
    bytesSoFar = 0;
    int rv = 0;
    while (rv == 0 && bytesSoFar.load() < downloadSize) {
        // The last chunk is whatever remains: 600000 bytes are fetched as 262144, 262144 and
        // 75712.
        uint64_t chunk = std::min(downloadSize - bytesSoFar.load(), kChunkBytes);
        int attempt = 0;
        for (;;) {
            if (attempt > 0) {
                LOG_INFO("SWU: handle %" PRIx64 " retry %d @ %" PRIx64, handle, attempt, bytesSoFar.load());
            }
            // bytesSoFar has not moved since the last failure, so a retry asks for the same range
            // and writes over what the failed attempt left.
            rv = getContentChunk(bytesSoFar.load(), chunk);
            // Looked at before rv, so that a request broken off by a cancel is not taken for a
            // failed attempt and tried again.
            if (stopping()) {
                LOG_INFO("SWU: Cancel handle %" PRIx64, handle);
                rv = CCD_ERROR_SWU_CANCELLED;
                break;
            }
            if (rv == 0) {
                break;
            }
            LOG_ERROR("SWU: Failed fetch of chunk %" PRIx64 ":%" PRIx64 ":%" PRIx64 " - %d", handle, bytesSoFar.load(),
                      chunk, rv);
            if (++attempt == kChunkAttempts) {
                rv = CCD_ERROR_SWU_DIR;
                break;
            }
        }
        if (rv != 0) {
            break;
        }
        // Adding the full chunk is right because getContentChunk returns 0 only when all of its
        // bytes were taken.
        bytesSoFar += chunk;
    }

    if (rv == 0) {
        // Only a whole content takes the name the installation reads.
        VPLFS_stat__t st;
        if (VPLFS_FStat(file, &st) != 0 || (uint64_t)st.size != downloadSize) {
            LOG_ERROR("SWU: Download file %s does not hold %" PRIu64 " bytes", partialPath.c_str(), downloadSize);
            rv = CCD_ERROR_SWU_DIR;
        } else if (VPLFile_Sync(file) != 0) {
            LOG_ERROR("SWU: Failed syncing %s", partialPath.c_str());
            rv = CCD_ERROR_SWU_DIR;
        }
    }
    VPLFile_Close(file);
    file = VPLFILE_INVALID_HANDLE;
    if (rv == 0) {
        // The rename follows the sync and the close, so the final name does not appear on content
        // that has not been flushed.
        int renamed = VPLFile_Rename(partialPath.c_str(), downloadPath.c_str());
        if (renamed != 0) {
            LOG_ERROR("SWU: Failed renaming %s: %d", partialPath.c_str(), renamed);
            rv = CCD_ERROR_SWU_DIR;
        }
    }
    return rv;
}

// Makes one attempt at one chunk. It succeeds only if the request went through, the status is 2xx
// and the chunk is whole; retries are up to getContent.
int SWUpdateDownload::getContentChunk(uint64_t offset, uint64_t size)
{
    chunk.start(offset, size);
    char id[16];
    // With the content id 0 this gives "00000000", so the second chunk of title "1a" is asked for
    // as prefix/1a/00000000?offset=262144&chunksize=262144.
    snprintf(id, sizeof(id), "%08X", contentId);
    std::string url = contentPrefixUrl + "/" + record.titleIdText + "/" + id + "?offset=" + std::to_string(offset) +
                      "&chunksize=" + std::to_string(size);
    LOG_INFO("url %s", url.c_str());

    VPLHttp2 request;
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        // Makes the request known to other threads, so that a cancel can break it off. It points
        // to a local object and must be taken back under the same mutex before this method
        // returns.
        http = &request;
    }
    int rv = 0;
    // A stop that came before the request was registered would not reach it.
    if (stopping()) {
        rv = CCD_ERROR_SWU_CANCELLED;
    } else {
        request.SetUri(url);
        request.SetTimeout(kHttpTimeoutUs);
        rv = request.Get(writeCallback, this, progressCallback, this);
    }
    int status = rv == 0 ? request.GetStatusCode() : 0;
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        http = nullptr;
    }
    // A positive rv passes this test but has left status at 0, so the next test refuses it.
    if (rv < 0) {
        LOG_ERROR("SWU: Failed http request: %d", rv);
        return rv;
    }
    // An error page is not content, whatever its length.
    if (status < 200 || status > 299) {
        LOG_ERROR("SWU: HTTP status %d for %s", status, url.c_str());
        return CCD_ERROR_HTTP_REQUEST;
    }
    // A body that ended early is a failed attempt like any other: the chunk
    // is asked for again.
    if (!chunk.whole()) {
        LOG_ERROR("SWU: Chunk of %" PRIu64 " bytes ended after %" PRIu64, chunk.size, chunk.received);
        return CCD_ERROR_SWU_DIR;
    }
    return 0;
}

// Returning the full size accepts a piece; returning less makes the HTTP client end the transfer.
// All refusals return 0, and for an empty piece 0 is simply its size.
int SWUpdateDownload::writeCallback(VPLHttp2* http, void* ctx, const char* data, uint32_t size)
{
    (void)http;
    SWUpdateDownload* d = static_cast<SWUpdateDownload*>(ctx);
    if (SWUpdate_Module().quitting.load()) {
        return 0;
    }
    if (d->cancelRequested.load()) {
        LOG_INFO("SWU: cancel handle %" PRIu64, d->handle);
        return 0;
    }
    if (size == 0) {
        return 0;
    }
    // Nothing is written for a status other than success: the body is an
    // error page, and it must not land in the content.
    int status = http->GetStatusCode();
    if (status < 200 || status > 299) {
        return 0;
    }
    LOG_TRACE("Received %" PRIu64 " bytes", (uint64_t)size);
    // take refuses a piece that would run past the chunk, as when a server sends more than
    // chunksize asked for, and also one that could not be written in full.
    if (d->chunk.take(d->file, data, size) != size) {
        return 0;
    }
    d->sendEvent();
    return (int)size;
}

// Only writes to the debug log; the progress that callers see comes from writeCallback and
// getContent.
void SWUpdateDownload::progressCallback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar)
{
    LOG_DEBUG("SWU GET Progress CB: http(%p), ctx(%p), total(%lld), sofar(%llu)", (void*)http, ctx, (long long)total,
              (unsigned long long)sofar);
}

// Copies the finished content and leaves the source in place, so that after a failure
// SWUpdateEndDownload can be called again, perhaps with another location.
int SWUpdateDownload::install(const std::string& location)
{
    VPLFile_handle_t in = VPLFile_Open(downloadPath.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    if (in < 0) {
        LOG_ERROR("SWU: Failed opening %s: %d", downloadPath.c_str(), in);
        return CCD_ERROR_SWU_DIR;
    }
    VPLFile_handle_t out = VPLFile_Open(location.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
    if (out < 0) {
        LOG_ERROR("SWU: Failed opening %s: %d", location.c_str(), out);
        VPLFile_Close(in);
        return CCD_ERROR_SWU_DIR;
    }
    std::vector<char> buf(kCopyBuffer);
    int rv = 0;
    uint64_t copied = 0;
    while (copied < contentSize) {
        size_t want = (size_t)std::min<uint64_t>(buf.size(), contentSize - copied);
        // Reading 0 bytes before contentSize is reached means the source is too short, which is an
        // error. A short read is fine, as the next round goes on from copied.
        ssize_t got = VPLFile_ReadAt(in, buf.data(), want, (VPLFile_offset_t)copied);
        if (got <= 0) {
            rv = CCD_ERROR_SWU_DIR;
            break;
        }
        ssize_t put = VPLFile_WriteAt(out, buf.data(), (size_t)got, (VPLFile_offset_t)copied);
        if (put != got) {
            rv = CCD_ERROR_SWU_DIR;
            break;
        }
        copied += (uint64_t)got;
    }
    // The target was opened without truncating, so a longer file that was there before would keep
    // its old tail. This failure has its own code because SWUpdateEndDownload treats it
    // differently.
    if (rv == 0 && VPLFile_TruncateAt(out, (VPLFile_offset_t)contentSize) != 0) {
        rv = CCD_ERROR_SWU_SIZE;
    }
    if (rv == 0 && VPLFile_Sync(out) != 0) {
        rv = CCD_ERROR_SWU_DIR;
    }
    VPLFile_Close(out);
    VPLFile_Close(in);
    return rv;
}

// Covers both names, since content lies under ".part" while it is fetched and under the plain name
// once complete. SWUpdateEndDownload only logs a failure here and destroys the download all the
// same.
int SWUpdateDownload::cleanUp()
{
    int rv = Util_rmRecursive(downloadPath, SWUpdate_Module().spareDir);
    if (rv == 0) {
        rv = Util_rmRecursive(partialPath, SWUpdate_Module().spareDir);
    }
    if (rv != 0) {
        LOG_ERROR("SWU: Failed removing file %s: %d", downloadPath.c_str(), rv);
        return CCD_ERROR_SWU_DIR;
    }
    LOG_INFO("SWU: Removed file %s", downloadPath.c_str());
    return 0;
}

// The caller must hold the module lock and the download must not be running: its thread would wait
// for that lock while the join here waits for the thread.
void SWUpdate_DestroyDownload(SWUpdateDownload* download)
{
    SWUpdateModule& m = SWUpdate_Module();
    auto byHandle = m.downloadsByHandle.find(download->handle);
    // Handles are made by XOR, so two downloads can share one. The entry is erased only if it
    // still points to this download.
    if (byHandle != m.downloadsByHandle.end() && byHandle->second == download) {
        m.downloadsByHandle.erase(byHandle);
    }
    auto byKey = m.downloadsByKey.find(download->key());
    if (byKey != m.downloadsByKey.end() && byKey->second == download) {
        m.downloadsByKey.erase(byKey);
    }
    download->joinThread();
    delete download;
}

int SWUpdateBeginDownload(const std::string& appGuid, const std::string& appVersion, uint64_t& handle,
                          std::string partnerId, const std::string& partnerPassword, const std::string& sdkVersion)
{
    if (partnerId.empty()) {
        Cache_GetNamespace(partnerId);
        LOG_INFO("Get PartnerID  from cache: (%s)", partnerId.c_str());
    }
    LOG_INFO("SWU: Begin %s %s", appGuid.c_str(), appVersion.c_str());
    uint64_t mask = 0;
    uint64_t appSize = 0;
    std::string latestApp;
    std::string changeLog;
    std::string latestEngine;
    bool autoUpdateDisabled = false;
    bool isQA = false;
    bool infraDownload = false;
    // Called before the lock is taken because it takes the lock itself. It brings the records up
    // to date if needed; its outputs are not used, only its result.
    int rv =
        SWUpdateCheck(appGuid, appVersion, false, mask, appSize, latestApp, changeLog, latestEngine, autoUpdateDisabled,
                      isQA, infraDownload, ccdConfig.userGroup, partnerId, partnerPassword, sdkVersion);
    if (rv != 0) {
        LOG_INFO("SWU: Failed SWUpdateCheck(%s, %s): %d", appGuid.c_str(), appVersion.c_str(), rv);
        return rv;
    }

    SWUpdateLock lock;
    SWUpdateModule& m = SWUpdate_Module();
    SWUpdateDownload* download = nullptr;
    // One download serves each guid and version: a second caller gets the handle of the first,
    // whatever state that download is in.
    auto found = m.downloadsByKey.find(appGuid + appVersion);
    if (found != m.downloadsByKey.end()) {
        LOG_INFO("SWU: Found existing download for %s", appGuid.c_str());
        download = found->second;
    } else {
        LOG_INFO("SWU: Creating new download for %s", appGuid.c_str());
        SWUpdateRecord record;
        // Only the version now published can be fetched. The lookup runs under the lock taken
        // above, as the records may have changed since the check.
        rv = SWUpdate_GuidLookup(appGuid, appVersion, partnerId, record);
        if (rv != 0) {
            LOG_ERROR("SWU: Unknown guid/version %s:%s", appGuid.c_str(), appVersion.c_str());
            return rv;
        }
        const std::string& prefix = m.contentPrefixByPartner[partnerId];
        if (!isHttpsPrefix(prefix)) {
            LOG_ERROR("SWU: Refusing content prefix \"%s\": not https", prefix.c_str());
            return CCD_ERROR_SWU_DIR;
        }
        download = new SWUpdateDownload();
        rv = download->init(prefix, record);
        if (rv != 0) {
            LOG_ERROR("SWU: Failed init of download for %s", appGuid.c_str());
            delete download;
            return rv;
        }
    }
    rv = download->begin(handle);
    if (rv != 0) {
        LOG_ERROR("SWU: Failed begin(%s)", appGuid.c_str());
        // init has already entered the download in downloadsByKey, so a plain delete would leave a
        // dangling pointer in the map.
        SWUpdate_DestroyDownload(download);
        return rv;
    }
    LOG_INFO("SWU: begin handle %" PRIu64, handle);
    return 0;
}

int SWUpdateGetDownloadProgress(uint64_t handle, uint64_t& downloadSize, uint64_t& bytesSoFar, int& state)
{
    LOG_INFO("SWU: progress handle %" PRIu64, handle);
    SWUpdateLock lock;
    SWUpdateDownload* download = findByHandle(handle);
    if (download == nullptr) {
        return CCD_ERROR_SWU_UNKNOWN;
    }
    int rv = download->getProgress(downloadSize, bytesSoFar, state);
    if (rv != 0) {
        LOG_ERROR("SWU: Failed getting progress: %d", rv);
    }
    return rv;
}

int SWUpdateCancelDownload(uint64_t handle)
{
    LOG_INFO("SWU: cancel handle %" PRIx64, handle);
    SWUpdateLock lock;
    SWUpdateDownload* download = findByHandle(handle);
    if (download == nullptr) {
        return CCD_ERROR_SWU_UNKNOWN;
    }
    // Set before the interrupt, so that the thread finds the request when its transfer breaks off
    // and does not try the chunk again.
    download->cancelRequested = true;
    // With no thread running, nobody else would turn the request into the cancelled state. The
    // files stay until SWUpdateEndDownload is called.
    if (!download->inProgress.load()) {
        download->cancelled = true;
    } else {
        download->interrupt();
    }
    return 0;
}

// Finishes a download according to its state. Cancelled and installed ones are destroyed and their
// handle becomes unknown; in the other states the download is kept.
int SWUpdateEndDownload(uint64_t handle, const std::string& location)
{
    LOG_INFO("SWU: end handle %" PRIx64 " loc %s", handle, location.c_str());
    SWUpdateLock lock;
    SWUpdateDownload* download = findByHandle(handle);
    if (download == nullptr) {
        return CCD_ERROR_SWU_UNKNOWN;
    }
    switch (download->state()) {
    case kStateInProgress:
        return CCD_ERROR_SWU_IN_PROGRESS;
    case kStateCancelled:
        // The location is not used for a cancelled download. Files that cannot be removed do not
        // block the end; init tries again when the same version is next downloaded.
        if (download->cleanUp() != 0) {
            LOG_ERROR("SWU: Failed removing the download temp files!");
        }
        SWUpdate_DestroyDownload(download);
        return 0;
    case kStateDone: {
        int rv = download->install(location);
        if (rv != 0) {
            LOG_ERROR("SWU: Failed exporting %" PRIx64 " to %s", handle, location.c_str());
            // Other errors keep the download and its content, so the caller can try again. After a
            // size error all bytes were copied, so the download is cleaned up as after a success,
            // but the error is still returned.
            if (rv != CCD_ERROR_SWU_SIZE) {
                return rv;
            }
        }
        if (download->cleanUp() != 0) {
            LOG_ERROR("SWU: Failed removing the download temp files!");
        }
        SWUpdate_DestroyDownload(download);
        return rv;
    }
    case kStateFailed:
        // The failed download stays in the maps, so SWUpdateBeginDownload finds it and starts a
        // new run under the same handle.
        return CCD_ERROR_SWU_FAILED;
    default:
        // The idle state, for example after a run that was cut short because the module was
        // quitting.
        return CCD_ERROR_SWU_NO_RESULT;
    }
}
