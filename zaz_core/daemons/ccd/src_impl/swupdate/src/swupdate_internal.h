// The module record shared by the update check and the downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "vpl_fs.h"
#include "vpl_th.h"

class VPLHttp2;

// One published application version of a partner, from the service's answer.
struct SWUpdateRecord {
    std::string appGuid;
    std::string appVersion;
    std::string appMinVersion;
    std::string ccdMinVersion;
    std::string appMessage;
    std::string titleIdText;
    uint64_t titleId = 0;
    int32_t titleVersion = 0;
    uint64_t fsSize = 0;
};

// One chunk of a download as its bytes arrive: each piece is written at its
// place in the file, and a piece that would run past the chunk's end is
// refused whole, so that nothing lands beyond what was asked for.
struct SWUpdateChunk {
    uint64_t offset = 0;   // where the chunk starts in the content
    uint64_t size = 0;     // the bytes asked for
    uint64_t received = 0; // the bytes written so far

    void start(uint64_t chunkOffset, uint64_t chunkSize)
    {
        offset = chunkOffset;
        size = chunkSize;
        received = 0;
    }
    // Writes the next piece: the bytes taken (all of them), or 0 when the
    // piece is refused or cannot be written, which ends the transfer.
    uint32_t take(VPLFile_handle_t file, const char* data, uint32_t length);
    bool whole() const { return received == size; }
};

// One download of one application version. The flags that the download
// thread and other threads both touch are atomic; the rest is guarded by the
// module mutex or belongs to the thread while it runs.
class SWUpdateDownload {
public:
    SWUpdateDownload() = default;
    ~SWUpdateDownload();
    SWUpdateDownload(const SWUpdateDownload&) = delete;
    SWUpdateDownload& operator=(const SWUpdateDownload&) = delete;

    // With the module mutex held.
    int init(const std::string& contentPrefixUrl, const SWUpdateRecord& record);
    int begin(uint64_t& handleOut);
    int getProgress(uint64_t& downloadSize, uint64_t& bytesSoFar, int& state) const;
    int state() const;
    void sendEvent();
    int cleanUp();
    int install(const std::string& location);
    // Stops a transfer in flight, so that a cancel or the engine stop is not
    // held up by a stalled server.
    void interrupt();
    // Joins the thread when one was started (it must have ended its work).
    void joinThread();

    std::string key() const { return record.appGuid + record.appVersion; }

    uint64_t handle = 0;
    uint64_t contentSize = 0;
    uint64_t downloadSize = 0;
    std::atomic<uint64_t> bytesSoFar{0};
    std::atomic<uint64_t> lastEventTime{0};
    bool initialised = false;
    std::string contentPrefixUrl;
    SWUpdateRecord record;
    uint32_t contentId = 0;
    std::string downloadPath;
    // Where the bytes go while they arrive; renamed to downloadPath once the
    // whole content is there.
    std::string partialPath;
    VPLThread__t thread = VPLTHREAD_INVALID;
    std::atomic<bool> inProgress{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> cancelRequested{false};
    bool threadStarted = false;

private:
    static void* threadMain(void* arg);
    void doDownload();
    int getContent();
    int getContentChunk(uint64_t offset, uint64_t size);
    static int writeCallback(VPLHttp2* http, void* ctx, const char* data, uint32_t size);
    static void progressCallback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar);
    bool stopping() const;

    // Owned by the download thread while it fetches.
    VPLFile_handle_t file = VPLFILE_INVALID_HANDLE;
    SWUpdateChunk chunk;

    // The request in flight, for interrupt().
    std::mutex httpMutex;
    VPLHttp2* http = nullptr;
};

struct SWUpdateModule {
    bool initialised = false;
    bool ccdVersionSet = false;
    std::string ccdGuid;
    std::string ccdVersion;
    std::map<std::string, std::string> contentPrefixByPartner;
    std::map<std::string, std::map<std::string, SWUpdateRecord>> recordsByPartner;
    std::map<std::string, int64_t> lastQueryByPartner;
    bool isQA = false;
    bool autoUpdateDisabled = false;
    bool infraDownload = false;
    uint64_t deviceId = 0;
    int32_t handleSalt = 0;
    std::atomic<bool> quitting{false};
    std::map<uint64_t, SWUpdateDownload*> downloadsByHandle;
    std::map<std::string, SWUpdateDownload*> downloadsByKey;
    std::string updateDir;
    std::string spareDir;
    // Lives for the whole process: a call that races the engine stop must
    // never find it destroyed.
    VPLMutex__t mutex;
};

// 0, or the code of the mutex's set-up (made once per process).
int SWUpdate_InitMutex(void);
SWUpdateModule& SWUpdate_Module(void);
// Locks the module mutex for the scope.
class SWUpdateLock {
public:
    SWUpdateLock();
    ~SWUpdateLock();
    SWUpdateLock(const SWUpdateLock&) = delete;
    SWUpdateLock& operator=(const SWUpdateLock&) = delete;
};

// Wall clock in seconds, through the platform clock.
int64_t SWUpdate_NowSeconds(void);
// The record of appGuid in the partner's last answer when it is of version
// (with the module mutex held).
int SWUpdate_GuidLookup(const std::string& appGuid, const std::string& version, const std::string& partnerId,
                        SWUpdateRecord& out);
// Removes the download from both maps, joins its thread and frees it (with
// the module mutex held).
void SWUpdate_DestroyDownload(SWUpdateDownload* download);
// "<title id in hex>_<title version as 8 hex digits>".
std::string SWUpdate_DownloadFileName(uint64_t titleId, int32_t titleVersion);
