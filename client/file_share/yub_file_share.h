// The client of the family's file-share web service: stored files listed,
// created, read and deleted through synchronous calls, uploads in blocks of
// 4 MiB committed at the end, and downloads into a local file, both on the
// object's own operation queue. Credentials go only to the service's own
// HTTPS origin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_settings.h"
#include "fw_date.h"
#include "fw_error.h"
#include "fw_file.h"
#include "fw_operation.h"
#include "fw_url.h"
#include "fw_value.h"
#include "yub_file_share_operations.h"

// The service's origins (https, no path) and the infrastructure domains that
// select them. An infrastructure domain that is neither selects nothing.
inline const ClientSetting<std::string> kFileShareProductionOrigin{"FileShareProductionOrigin", ""};
inline const ClientSetting<std::string> kFileShareTestOrigin{"FileShareTestOrigin", ""};
inline const ClientSetting<std::string> kFileShareProductionInfraDomain{"FileShareProductionInfraDomain", ""};
inline const ClientSetting<std::string> kFileShareTestInfraDomain{"FileShareTestInfraDomain", ""};

// One stored file as the service describes it.
struct YUBFileShareInfo {
    fw::Value fileId;
    fw::Value fileName;
    fw::Value fileSize;
    fw::Value userId;
    fw::Value partnerId;
    fw::Date createDate;
    fw::Date expirationTime;
    std::optional<fw::URL> url;
    std::optional<fw::URL> previewUrl;
    std::optional<fw::URL> redirectUrl;
};

// One upload in progress.
struct YUBFSUploadInfo {
    std::vector<std::string> blockIdList;
    std::string fileId;
    std::string requestId;
    uint64_t fileSize = 0;
    std::string uploadUrl;
    bool ownOrigin = false; // the upload address is on the service's origin
    std::shared_ptr<fw::FileHandle> fileHandle;
    std::weak_ptr<YUBFileShareTransferDelegate> delegate;
    uint64_t lastBlockTime = 0; // microseconds of the last block id
};

// One block of an upload on its way from the file to its operation.
struct YUBFSBlock {
    std::shared_ptr<fw::FileHandle> fileHandle; // also tells this upload from a later one of the same id
    uint64_t offset = 0;
    uint64_t length = 0;
    size_t number = 0; // blocks listed before this one
    bool ownOrigin = false;
    std::string requestId;
    std::optional<fw::Data> data;
    fw::HTTPHeaderFields headers;
};

class YUBFileShare final : public YUBUploadFileShareTransferDelegate,
                           public std::enable_shared_from_this<YUBFileShare> {
public:
    static constexpr const char* kLogClass = "YUBFileShare";
    static constexpr uint64_t kBlockSize = 4194304;
    static constexpr double kRequestTimeout = 60;

    static std::shared_ptr<YUBFileShare> init();
    static std::shared_ptr<YUBFileShare> sharedInstance();

    std::optional<std::vector<YUBFileShareInfo>> listWithError(fw::ErrorPtr* error);
    std::optional<YUBFileShareInfo> createWithFileName(const std::optional<std::string>& fileName,
                                                       fw::ErrorPtr* error);
    std::optional<YUBFileShareInfo> readFileMetadataByFileId(const std::optional<std::string>& fileId,
                                                             fw::ErrorPtr* error);
    fw::ErrorPtr deleteByFileId(const std::optional<std::string>& fileId);
    std::optional<std::string> uploadAsyncByFileId(const std::optional<std::string>& fileId,
                                                   const std::optional<std::string>& localPath,
                                                   std::weak_ptr<YUBFileShareTransferDelegate> delegate,
                                                   fw::ErrorPtr* error);
    std::optional<std::string> downloadAsyncByUrl(const std::optional<fw::URL>& url, const std::string& localPath,
                                                  std::weak_ptr<YUBFileShareTransferDelegate> delegate,
                                                  fw::ErrorPtr* error);
    fw::ErrorPtr cancelAsyncTransferRequest(const std::optional<std::string>& requestId);
    std::vector<YUBRequestStatus> listAsyncTransferRequest();

    // Sends one request to the service's origin with the credential headers;
    // success exactly when the record's code is 200.
    bool sendHttpRequest(const std::string& path, const std::string& method, const std::optional<std::string>& body,
                         std::optional<fw::Data>* result, fw::ErrorPtr* status);
    // The credential headers, fetched afresh; none without user information.
    std::optional<fw::HTTPHeaderFields> getCredential();
    void requestUploadStatusEvent(const YUBRequestStatus& status) override;

    static YUBFileShareInfo convertJsonToYUBFileShareInfoWithDictionary(const fw::Value& object);
    static std::vector<YUBFileShareInfo> convertJsonToYUBFileShareInfoWithData(const fw::Data& body);
    // The next block id of an upload: its time in microseconds (at least one
    // after the previous block's) as "%f" seconds, in Base64.
    static std::string getBlockIdWithRequestId(YUBFSUploadInfo& info);

    // Before any download: where its free space is read (default: the
    // documents' file system).
    void setFreeSpaceProviderForTesting(YUBAsyncDownloadFSOperation::FreeSpace provider);

    YUBFileShare() = default;

private:
    // The service's origin, or none (with the reason logged).
    static std::optional<std::string> serviceOrigin();
    // -50003, -50005 or none.
    static fw::ErrorPtr guardError();
    std::optional<std::string> getTargetUploadUrlWithFileId(const std::string& fileId);
    // The upload's next block in three steps, so that neither the file read
    // nor the credential lookup (synchronous local-service calls) holds the
    // upload lock: what the block needs, copied under the lock; the block
    // read and its headers fetched without it (false when the file no
    // longer holds the block); and, under the lock again, its id and
    // operation, none when the upload ended or moved on meanwhile.
    static YUBFSBlock blockLocked(const YUBFSUploadInfo& info, uint64_t offset);
    bool readBlock(YUBFSBlock& block);
    std::shared_ptr<YUBAsyncUploadFSOperation> blockOperationLocked(YUBFSUploadInfo& info, YUBFSBlock& block);
    // The three steps for an upload already listed: false when it ended or
    // was replaced meanwhile (nothing to do); else *next is the operation,
    // none when the block could not be read.
    bool nextBlock(const std::string& requestId, YUBFSBlock block, std::shared_ptr<YUBAsyncUploadFSOperation>* next);
    bool commitUploadWithRequestId(const std::string& requestId);
    void endUpload(const std::string& requestId, int32_t result);

    fw::OperationQueue asyncTransferQueue;
    std::mutex uploadMutex_;
    std::map<std::string, YUBFSUploadInfo> uploadInfos;                     // guarded by uploadMutex_
    std::map<std::string, YUBRequestStatus> uploadTransferRequestStatus;    // guarded by uploadMutex_
    YUBAsyncDownloadFSOperation::FreeSpace freeSpace_;
};
