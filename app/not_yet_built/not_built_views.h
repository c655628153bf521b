// Stand-ins for the managers built later: each logs "not built yet" the
// first time a member is called and does nothing.
#pragma once

#include "later_views.h"

class NotBuiltDownloadManager final : public DownloadManagerView {
public:
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectID(const std::string& objectId) override;
    void deleteFileByObjectIds(const std::vector<std::string>& objectIds) override;
    void setDownloadPriorityQueue(int32_t priority, int32_t policy) override;
    void resumeDownload() override;
    void removeAllCache(bool offline) override;
    void cleanAllData() override;
    void downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items) override;
    std::vector<std::shared_ptr<const VQDownloadItem>> getVQDownloadItemsByPriority(int32_t priority) override;
    void cancelDownloadForObjectIds(const std::vector<std::string>& objectIds) override;
    void deleteFileByObjectId(const std::string& objectId) override;
    void setSuspended(bool suspended, int32_t priority) override;
};

class NotBuiltCastManager final : public CastManagerView {
public:
    void startService() override;
};

class NotBuiltPlayToManager final : public PlayToManagerView {
public:
    void cloudPCDeviceChange() override;
};

class NotBuiltUploadManager final : public UploadManagerView {};
class NotBuiltShareManager final : public ShareManagerView {
public:
    bool handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                       const fw::Value& annotation) override;
};
class NotBuiltEmailShareManager final : public EmailShareManagerView {};

namespace app_log {
// Logs "<view>::<member>: not built yet" the first time this process asks
// that member of an uninstalled view.
void notBuiltYet(const char* view, const char* member);
// Forgets which members were logged.
void resetNotBuiltForTesting();
} // namespace app_log
