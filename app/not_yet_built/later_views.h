// The application's narrow views of the download, upload, sharing and cast
// managers: what the shell calls of them. Each member is added by its first
// caller; until a manager is built its "not built yet" stand-in answers.
#pragma once

#include <cstdint>
#include <string>

// Posted by the download queue (the manager as sender) when a download ends,
// on the queue's thread. User info: "objectId", "remoteURL", "filePath",
// "error" (only on failure), "priority" (-4, 0, 4), "offline" (the file lies
// in the queue's offline folder), "contentSize".
inline constexpr const char* QXNotificationOnComplete = "QXNotificationOnComplete";

class DownloadManagerView {
public:
    virtual ~DownloadManagerView() = default;
    // Priority -4 low, 0 normal, 4 high; the policy decides when the queue
    // resumes by itself.
    virtual void setDownloadPriorityQueue(int32_t priority, int32_t policy) = 0;
    virtual void resumeDownload() = 0;
    virtual void removeAllCache(bool offline) = 0;
    virtual void cleanAllData() = 0;
};

class CastManagerView {
public:
    virtual ~CastManagerView() = default;
    virtual void startService() = 0;
};

class PlayToManagerView {
public:
    virtual ~PlayToManagerView() = default;
    virtual void cloudPCDeviceChange() = 0;
};

class UploadManagerView {
public:
    virtual ~UploadManagerView() = default;
};

class ShareManagerView {
public:
    virtual ~ShareManagerView() = default;
};

class EmailShareManagerView {
public:
    virtual ~EmailShareManagerView() = default;
};
