#include "yub_file_share.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "fw_queue.h"
#include "vpl_time.h"
#include "vq_utility.h"
#include "yub_error_manager.h"
#include "yub_sync_https_request.h"

namespace {

constexpr int64_t kNotStarted = -50003;
constexpr int64_t kNotSignedIn = -50005;
constexpr int64_t kInvalidParameter = -50009;
constexpr int64_t kUnspecified = -50000;
constexpr int64_t kNoFile = -50011;
constexpr int64_t kEmptyRequestId = -50001;
constexpr int64_t kNoSuchRequest = -50013;

uint64_t signedInUserId(const EngineManagerView& manager)
{
    const auto account = manager.userAccount();
    return account ? account->userId() : 0;
}

std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::optional<fw::URL> urlMember(const fw::Dictionary& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    const auto text = found->second.asString();
    return text ? fw::URL::fromString(*text) : std::nullopt;
}

fw::Value member(const fw::Dictionary& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() ? found->second : fw::Value();
}

bool sameOrigin(const fw::URL& a, const fw::URL& b)
{
    return a.scheme() == b.scheme() && lower(a.host()) == lower(b.host()) && a.port().value_or(443) == b.port().value_or(443);
}

} // namespace

std::shared_ptr<YUBFileShare> YUBFileShare::init()
{
    return std::make_shared<YUBFileShare>();
}

std::shared_ptr<YUBFileShare> YUBFileShare::sharedInstance()
{
    static const std::shared_ptr<YUBFileShare> instance = init();
    return instance;
}

void YUBFileShare::setFreeSpaceProviderForTesting(YUBAsyncDownloadFSOperation::FreeSpace provider)
{
    freeSpace_ = std::move(provider);
}

fw::ErrorPtr YUBFileShare::guardError()
{
    const std::shared_ptr<ClientFacadeView> facade = ClientViews::facade();
    if (!facade || !facade->isStarted()) {
        return YUBErrorManager::errorWithErrorCode(kNotStarted);
    }
    if (!facade->isLoggedIn() || !ClientViews::engineManager()) {
        return YUBErrorManager::errorWithErrorCode(kNotSignedIn);
    }
    return nullptr;
}

std::optional<std::string> YUBFileShare::serviceOrigin()
{
    const auto manager = ClientViews::engineManager();
    const std::optional<std::string> infra = manager ? manager->getInfraDomain() : std::nullopt;
    if (!infra) {
        YUBLOG("no infrastructure domain");
        return std::nullopt;
    }
    const std::string domain = lower(*infra);
    std::string origin;
    const std::string production = lower(ClientSettings::get(kFileShareProductionInfraDomain));
    const std::string test = lower(ClientSettings::get(kFileShareTestInfraDomain));
    if (!production.empty() && domain == production) {
        origin = ClientSettings::get(kFileShareProductionOrigin);
    } else if (!test.empty() && domain == test) {
        origin = ClientSettings::get(kFileShareTestOrigin);
    } else {
        YUBLOG("infrastructure domain %s is not a file-share domain", domain.c_str());
        return std::nullopt;
    }
    const auto url = fw::URL::fromString(origin);
    if (!url || url->scheme() != "https") {
        YUBLOG("the file-share origin is not https");
        return std::nullopt;
    }
    return origin;
}

std::optional<fw::HTTPHeaderFields> YUBFileShare::getCredential()
{
    const auto manager = ClientViews::engineManager();
    if (!manager) {
        return std::nullopt;
    }
    const std::optional<fw::Dictionary> info = manager->getVqlInfo();
    const std::optional<std::string> credential =
        info ? member(*info, "vqlCredentialHeader").asString() : std::optional<std::string>();
    if (!credential) {
        return std::nullopt;
    }
    const uint64_t userId = signedInUserId(*manager);
    fw::Dictionary infra;
    std::string protocolAndHost;
    if (manager->getInfraHttpInfo(infra, userId) == 0) {
        const fw::Value url = member(infra, "infraUrl");
        if (const auto asUrl = url.asURL()) {
            protocolAndHost = asUrl->absoluteString();
        } else if (const auto text = url.asString()) {
            protocolAndHost = *text;
        } else {
            return std::nullopt;
        }
    }
    fw::HTTPHeaderFields headers;
    headers["X-vql-credential"] = *credential;
    headers["X-vql-protocolAndHostname"] = protocolAndHost;
    headers["X-vql-userid"] = std::to_string(userId);
    return headers;
}

bool YUBFileShare::sendHttpRequest(const std::string& path, const std::string& method,
                                   const std::optional<std::string>& body, std::optional<fw::Data>* result,
                                   fw::ErrorPtr* status)
{
    const std::optional<std::string> origin = serviceOrigin();
    const std::optional<fw::URL> url = origin ? fw::URL::fromString(*origin + path) : std::nullopt;
    if (!url) {
        fw::setError(status, YUBErrorManager::errorWithErrorCode(kUnspecified));
        if (result) {
            result->reset();
        }
        return false;
    }
    fw::URLRequest request(*url, kRequestTimeout);
    request.httpMethod = method;
    if (body) {
        request.httpBody = fw::Data(*body);
    }
    if (auto credential = getCredential()) {
        request.allHTTPHeaderFields = std::move(*credential);
    }
    fw::ErrorPtr record;
    YUBSyncHTTPSRequst().sendURLRequest(request, result, &record);
    const bool ok = record && record->code() == 200;
    fw::setError(status, std::move(record));
    return ok;
}

YUBFileShareInfo YUBFileShare::convertJsonToYUBFileShareInfoWithDictionary(const fw::Value& object)
{
    static const fw::Dictionary kEmpty;
    const fw::Dictionary& json = object.asDictionary() ? *object.asDictionary() : kEmpty;
    YUBFileShareInfo info;
    info.fileId = member(json, "fileid");
    info.fileName = member(json, "filename");
    info.fileSize = member(json, "filesize");
    info.userId = member(json, "userid");
    info.partnerId = member(json, "partnerid");
    info.createDate = fw::Date::dateWithTimeIntervalSince1970(member(json, "createtime_unix").doubleValue());
    info.expirationTime = fw::Date::dateWithTimeIntervalSince1970(member(json, "expirationtime_unix").doubleValue());
    info.url = urlMember(json, "url");
    info.previewUrl = urlMember(json, "previewurl");
    info.redirectUrl = urlMember(json, "redirecturl");
    return info;
}

std::vector<YUBFileShareInfo> YUBFileShare::convertJsonToYUBFileShareInfoWithData(const fw::Data& body)
{
    std::vector<YUBFileShareInfo> list;
    const std::optional<fw::Value> parsed = fw::JSON::parse(body);
    if (parsed && parsed->asArray()) {
        for (const fw::Value& element : *parsed->asArray()) {
            list.push_back(convertJsonToYUBFileShareInfoWithDictionary(element));
        }
    }
    return list;
}

namespace {

fw::Value parsedOrNull(const std::optional<fw::Data>& body)
{
    if (!body) {
        return fw::Value();
    }
    return fw::JSON::parse(*body).value_or(fw::Value());
}

} // namespace

std::optional<std::vector<YUBFileShareInfo>> YUBFileShare::listWithError(fw::ErrorPtr* error)
{
    if (fw::ErrorPtr guard = guardError()) {
        fw::setError(error, guard);
        return std::nullopt;
    }
    const auto manager = ClientViews::engineManager();
    const std::string path = "/api/storefile/user/" + VQUtility::urlEncodedSegment(manager->partnerId()) + "/" +
                             std::to_string(signedInUserId(*manager));
    std::optional<fw::Data> body;
    fw::ErrorPtr status;
    if (!sendHttpRequest(path, "GET", std::nullopt, &body, &status)) {
        fw::setError(error, YUBErrorManager::errorWithError(status));
        return std::nullopt;
    }
    fw::setError(error, nullptr);
    return convertJsonToYUBFileShareInfoWithData(body.value_or(fw::Data()));
}

std::optional<YUBFileShareInfo> YUBFileShare::createWithFileName(const std::optional<std::string>& fileName,
                                                                 fw::ErrorPtr* error)
{
    if (fw::ErrorPtr guard = guardError()) {
        fw::setError(error, guard);
        return std::nullopt;
    }
    if (!fileName || fileName->empty()) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
        return std::nullopt;
    }
    const auto manager = ClientViews::engineManager();
    fw::Dictionary object;
    object["partnerid"] = fw::Value(manager->partnerId());
    object["userid"] = fw::Value(std::to_string(signedInUserId(*manager)));
    object["filename"] = fw::Value(*fileName);
    const std::optional<std::string> body = VQUtility::createJSONStringWithJSONObject(fw::Value(object), nullptr);
    std::optional<fw::Data> answer;
    fw::ErrorPtr status;
    if (!body || !sendHttpRequest("/api/storefile", "POST", body, &answer, &status)) {
        fw::setError(error, status ? YUBErrorManager::errorWithError(status)
                               : YUBErrorManager::errorWithErrorCode(kUnspecified));
        return std::nullopt;
    }
    fw::setError(error, nullptr);
    return convertJsonToYUBFileShareInfoWithDictionary(parsedOrNull(answer));
}

std::optional<YUBFileShareInfo> YUBFileShare::readFileMetadataByFileId(const std::optional<std::string>& fileId,
                                                                       fw::ErrorPtr* error)
{
    if (fw::ErrorPtr guard = guardError()) {
        fw::setError(error, guard);
        return std::nullopt;
    }
    if (!fileId) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
        return std::nullopt;
    }
    std::optional<fw::Data> answer;
    fw::ErrorPtr status;
    if (!sendHttpRequest("/api/storefile/" + VQUtility::urlEncodedSegment(*fileId) + "/metadata", "GET", std::nullopt, &answer,
                         &status)) {
        fw::setError(error, YUBErrorManager::errorWithError(status));
        return std::nullopt;
    }
    fw::setError(error, nullptr);
    return convertJsonToYUBFileShareInfoWithDictionary(parsedOrNull(answer));
}

fw::ErrorPtr YUBFileShare::deleteByFileId(const std::optional<std::string>& fileId)
{
    if (fw::ErrorPtr guard = guardError()) {
        return guard;
    }
    if (!fileId) {
        return YUBErrorManager::errorWithErrorCode(kInvalidParameter);
    }
    fw::ErrorPtr status;
    if (!sendHttpRequest("/api/storefile/" + VQUtility::urlEncodedSegment(*fileId), "DELETE", std::nullopt, nullptr, &status)) {
        return YUBErrorManager::errorWithError(status);
    }
    return nullptr;
}

std::optional<std::string> YUBFileShare::getTargetUploadUrlWithFileId(const std::string& fileId)
{
    std::optional<fw::Data> answer;
    fw::ErrorPtr status;
    if (!sendHttpRequest("/api/storefile/" + VQUtility::urlEncodedSegment(fileId) + "/upload_info", "GET", std::nullopt, &answer,
                         &status)) {
        return std::nullopt;
    }
    const fw::Value json = parsedOrNull(answer);
    const fw::Dictionary* object = json.asDictionary();
    return object ? member(*object, "url").asString() : std::nullopt;
}

std::string YUBFileShare::getBlockIdWithRequestId(YUBFSUploadInfo& info)
{
    uint64_t now = VPLTime_GetWallClockTime();
    // A clock that stands still or steps back must not repeat an id.
    if (!info.blockIdList.empty() && now <= info.lastBlockTime) {
        now = info.lastBlockTime + 1;
    }
    info.lastBlockTime = now;
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(now / 1000000),
                  static_cast<unsigned long long>(now % 1000000));
    std::string id = fw::Data(std::string(text)).base64EncodedString();
    info.blockIdList.push_back(id);
    return id;
}

YUBFSBlock YUBFileShare::blockLocked(const YUBFSUploadInfo& info, uint64_t offset)
{
    YUBFSBlock block;
    block.fileHandle = info.fileHandle;
    block.offset = offset;
    block.length = std::min(kBlockSize, info.fileSize - offset);
    block.number = info.blockIdList.size();
    block.ownOrigin = info.ownOrigin;
    block.requestId = info.requestId;
    return block;
}

bool YUBFileShare::readBlock(YUBFSBlock& block)
{
    fw::ErrorPtr readError;
    if (block.fileHandle && block.fileHandle->seek(block.offset, &readError)) {
        block.data = block.fileHandle->readData(static_cast<size_t>(block.length), &readError);
    }
    if (!block.data || block.data->length() != block.length) {
        YUBLOG("upload %s: the file no longer holds its block at %llu", block.requestId.c_str(),
               static_cast<unsigned long long>(block.offset));
        return false;
    }
    // The credential goes with a block only to the service's own origin.
    if (block.ownOrigin) {
        block.headers = getCredential().value_or(fw::HTTPHeaderFields());
    }
    return true;
}

std::shared_ptr<YUBAsyncUploadFSOperation> YUBFileShare::blockOperationLocked(YUBFSUploadInfo& info,
                                                                              YUBFSBlock& block)
{
    if (info.fileHandle != block.fileHandle || info.blockIdList.size() != block.number || !block.data) {
        return nullptr;
    }
    const std::string blockId = getBlockIdWithRequestId(info);
    const std::optional<fw::URL> url = fw::URL::fromString(info.uploadUrl + VQUtility::urlEncodedString(blockId));
    if (!url) {
        info.blockIdList.pop_back();
        return nullptr;
    }
    return std::make_shared<YUBAsyncUploadFSOperation>(info.requestId, weak_from_this(), *url, std::string(),
                                                       std::move(*block.data), std::move(block.headers));
}

bool YUBFileShare::nextBlock(const std::string& requestId, YUBFSBlock block,
                             std::shared_ptr<YUBAsyncUploadFSOperation>* next)
{
    const bool read = readBlock(block);
    std::lock_guard<std::mutex> lock(uploadMutex_);
    const auto found = uploadInfos.find(requestId);
    if (found == uploadInfos.end() || found->second.fileHandle != block.fileHandle) {
        return false;
    }
    *next = read ? blockOperationLocked(found->second, block) : nullptr;
    return true;
}

std::optional<std::string> YUBFileShare::uploadAsyncByFileId(const std::optional<std::string>& fileId,
                                                             const std::optional<std::string>& localPath,
                                                             std::weak_ptr<YUBFileShareTransferDelegate> delegate,
                                                             fw::ErrorPtr* error)
{
    if (fw::ErrorPtr guard = guardError()) {
        fw::setError(error, guard);
        return std::nullopt;
    }
    if (!fileId || !localPath) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        if (uploadInfos.count(*fileId) != 0) {
            fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
            return std::nullopt;
        }
    }
    // The local file first: nothing is sent for a file that is not there.
    const auto attributes = fw::FileManager::defaultManager()->attributesOfItem(*localPath);
    std::shared_ptr<fw::FileHandle> handle;
    if (attributes && attributes->type == fw::FileType::regular && attributes->size != 0) {
        handle = fw::FileHandle::forReading(*localPath);
    }
    if (!handle) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kNoFile));
        return std::nullopt;
    }
    const std::optional<std::string> address = getTargetUploadUrlWithFileId(*fileId);
    const std::optional<fw::URL> uploadUrl = address ? fw::URL::fromString(*address) : std::nullopt;
    if (!uploadUrl || uploadUrl->scheme() != "https") {
        YUBLOG("upload %s: no https upload address", fileId->c_str());
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kUnspecified));
        return std::nullopt;
    }
    const std::optional<std::string> origin = serviceOrigin();
    const std::optional<fw::URL> originUrl = origin ? fw::URL::fromString(*origin) : std::nullopt;

    YUBFSUploadInfo info;
    info.fileId = *fileId;
    info.requestId = *fileId;
    info.uploadUrl = *address;
    info.ownOrigin = originUrl && sameOrigin(*uploadUrl, *originUrl);
    info.fileSize = attributes->size;
    info.fileHandle = std::move(handle);
    info.delegate = delegate;
    YUBFSBlock block = blockLocked(info, 0); // info is not listed yet: no lock needed
    const bool read = readBlock(block);
    std::shared_ptr<YUBAsyncUploadFSOperation> first;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        if (uploadInfos.count(*fileId) != 0) {
            fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
            return std::nullopt;
        }
        first = read ? blockOperationLocked(info, block) : nullptr;
        if (!first) {
            fw::setError(error, YUBErrorManager::errorWithErrorCode(kNoFile));
            return std::nullopt;
        }
        YUBRequestStatus status;
        status.setRequestId(*fileId);
        status.setStatus(kYUBRequestActive);
        uploadTransferRequestStatus[*fileId] = status;
        uploadInfos[*fileId] = std::move(info);
    }
    if (const auto caller = delegate.lock()) {
        caller->didStartWithRequestId(this, *fileId, attributes->size);
    }
    asyncTransferQueue.addOperation(first);
    fw::setError(error, nullptr);
    return *fileId;
}

void YUBFileShare::requestUploadStatusEvent(const YUBRequestStatus& record)
{
    const std::string& requestId = record.requestId();
    std::weak_ptr<YUBFileShareTransferDelegate> delegate;
    std::optional<YUBFSBlock> block;
    bool commit = false;
    uint64_t progress = 0;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        const auto found = uploadInfos.find(requestId);
        if (found == uploadInfos.end()) {
            return;
        }
        YUBFSUploadInfo& info = found->second;
        delegate = info.delegate;
        const uint64_t n = info.blockIdList.size();
        switch (record.status()) {
        case kYUBRequestActive:
            progress = (n - 1) * kBlockSize + record.transferredSize();
            break;
        case kYUBRequestDone:
            if (n * kBlockSize < info.fileSize) {
                block = blockLocked(info, n * kBlockSize);
            } else {
                commit = true;
            }
            break;
        case kYUBRequestCancelled:
        case kYUBRequestFailed:
            break;
        default:
            return;
        }
    }
    switch (record.status()) {
    case kYUBRequestActive:
        if (const auto caller = delegate.lock()) {
            caller->didProgressWithRequestId(this, requestId, progress);
        }
        return;
    case kYUBRequestDone:
        if (block) {
            std::shared_ptr<YUBAsyncUploadFSOperation> next;
            if (!nextBlock(requestId, std::move(*block), &next)) {
                return; // the upload ended while its block was read
            }
            if (next) {
                asyncTransferQueue.addOperation(next);
                return;
            }
        }
        break; // the file shrank: the upload fails below
    case kYUBRequestCancelled:
        endUpload(requestId, kYUBRequestCancelled);
        return;
    default:
        break;
    }
    // Commit and failure reports leave the reporting thread.
    std::weak_ptr<YUBFileShare> self = weak_from_this();
    fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault).async([self, requestId, commit] {
        if (const auto share = self.lock()) {
            const bool committed = commit && share->commitUploadWithRequestId(requestId);
            share->endUpload(requestId, committed ? kYUBRequestDone : kYUBRequestFailed);
        }
    });
}

void YUBFileShare::endUpload(const std::string& requestId, int32_t result)
{
    std::weak_ptr<YUBFileShareTransferDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        const auto found = uploadInfos.find(requestId);
        if (found == uploadInfos.end()) {
            return;
        }
        delegate = found->second.delegate;
        uploadInfos.erase(found);
        uploadTransferRequestStatus.erase(requestId);
    }
    if (const auto caller = delegate.lock()) {
        caller->didFinishWithRequestId(this, requestId, result);
    }
}

bool YUBFileShare::commitUploadWithRequestId(const std::string& requestId)
{
    fw::Array ids;
    std::string fileId;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        const auto found = uploadInfos.find(requestId);
        if (found == uploadInfos.end()) {
            return false;
        }
        fileId = found->second.fileId;
        for (const std::string& id : found->second.blockIdList) {
            ids.emplace_back(id);
        }
    }
    fw::Dictionary object;
    object["blockidlist"] = fw::Value(std::move(ids));
    const std::optional<std::string> body = VQUtility::createJSONStringWithJSONObject(fw::Value(object), nullptr);
    fw::ErrorPtr status;
    return body && sendHttpRequest("/api/storefile/" + VQUtility::urlEncodedSegment(fileId) + "/commit", "PUT", body, nullptr, &status);
}

std::optional<std::string> YUBFileShare::downloadAsyncByUrl(const std::optional<fw::URL>& url,
                                                            const std::string& localPath,
                                                            std::weak_ptr<YUBFileShareTransferDelegate> delegate,
                                                            fw::ErrorPtr* error)
{
    if (fw::ErrorPtr guard = guardError()) {
        fw::setError(error, guard);
        return std::nullopt;
    }
    if (!url) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
        return std::nullopt;
    }
    const std::string requestId = url->lastPathComponent();
    fw::ErrorPtr metadataError;
    const std::optional<YUBFileShareInfo> metadata = readFileMetadataByFileId(requestId, &metadataError);
    if (metadataError) {
        fw::setError(error, YUBErrorManager::errorWithError(metadataError));
        return std::nullopt;
    }
    const uint64_t total = metadata ? metadata->fileSize.unsignedLongLongValue() : 0;
    auto operation = std::make_shared<YUBAsyncDownloadFSOperation>(requestId, std::move(delegate), *url, localPath,
                                                                   total);
    if (freeSpace_) {
        operation->setFreeSpaceProvider(freeSpace_);
    }
    asyncTransferQueue.addOperation(operation);
    fw::setError(error, nullptr);
    return requestId;
}

fw::ErrorPtr YUBFileShare::cancelAsyncTransferRequest(const std::optional<std::string>& requestId)
{
    if (fw::ErrorPtr guard = guardError()) {
        return guard;
    }
    if (!requestId || requestId->empty()) {
        return YUBErrorManager::errorWithErrorCode(kEmptyRequestId);
    }
    bool upload = false;
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        upload = uploadTransferRequestStatus.count(*requestId) != 0;
    }
    for (const auto& operation : asyncTransferQueue.operations()) {
        const auto transfer = std::dynamic_pointer_cast<YUBAsyncOperation>(operation);
        if (!transfer || transfer->getRequestId() != *requestId || transfer->isFinished()) {
            continue;
        }
        transfer->cancel();
        if (upload) {
            deleteByFileId(*requestId);
            std::lock_guard<std::mutex> lock(uploadMutex_);
            uploadTransferRequestStatus.erase(*requestId);
        }
        return nullptr;
    }
    return YUBErrorManager::errorWithErrorCode(kNoSuchRequest);
}

std::vector<YUBRequestStatus> YUBFileShare::listAsyncTransferRequest()
{
    std::vector<YUBRequestStatus> list;
    for (const auto& operation : asyncTransferQueue.operations()) {
        if (const auto download = std::dynamic_pointer_cast<YUBAsyncDownloadFSOperation>(operation)) {
            list.push_back(download->requestStatus());
        }
    }
    std::lock_guard<std::mutex> lock(uploadMutex_);
    for (const auto& entry : uploadTransferRequestStatus) {
        list.push_back(entry.second);
    }
    return list;
}
