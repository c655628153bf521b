// The commander's asynchronous transfers, search and media-server calls.
#include "ccdlh_text.h"
#include "client_log.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "fw_ui_application.h"
#include "fw_url.h"
#include "remote_file_support.h"
#include "vq_media_records.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_data_classes.h"

using ccdlh_text::component;
using ccdlh_text::decimal;
using ccdlh_text::segment;
using Repair = YUBCCDLHCommander::AnswerRepair;
using namespace remote_file_support;

namespace {

constexpr int32_t kParameterResult = static_cast<int32_t>(kVQParameterErrorCode);
constexpr int32_t kReaderError = static_cast<int32_t>(fw::kPropertyListReadCorruptError);

// A JSON string of the text; none when it is no UTF-8.
std::optional<std::string> jsonString(const std::string& text)
{
    return fw::JSON::write(fw::Value(text));
}

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The leading integer of a 200 answer's body; the status code otherwise.
int32_t leadingIntegerOr200(int64_t code, const fw::ErrorPtr& status, const std::string& body)
{
    if (code != 200) {
        return statusResult(status);
    }
    return static_cast<int32_t>(fw::leadingInteger(body));
}

// Copies the three progress members of an answer object into the map.
void copyProgress(const fw::Dictionary& answer, fw::Dictionary& progress)
{
    static const std::pair<const char*, const char*> kKeys[] = {
        {"status", "uploadStatus"}, {"totalSize", "totalSize"}, {"xferedSize", "uploadSize"}};
    for (const auto& [member, key] : kKeys) {
        auto found = answer.find(member);
        if (found != answer.end()) {
            progress[key] = found->second;
        }
    }
}

// A name component that cannot leave its folder or confuse the PC's paths.
bool isSafeComponent(const std::string& part)
{
    if (part.empty() || part == "." || part == "..") {
        return false;
    }
    for (unsigned char c : part) {
        if (c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// The "/" components of a name, or none when one is not safe.
std::optional<std::vector<std::string>> safeComponents(const std::string& name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (!isSafeComponent(parts.back())) {
            return std::nullopt;
        }
        if (slash == std::string::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

} // namespace

int32_t YUBCCDLHCommander::startTransfer(const VQDevice* device, const std::string& operation,
                                         const std::string& pcPath, const std::string& localPath, int64_t* requestId,
                                         fw::ErrorPtr* error)
{
    if (requestId == nullptr || error == nullptr) {
        return parameterError(error, "requestId");
    }
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return kParameterResult;
    }
    const std::optional<std::string> op = jsonString(operation);
    const std::optional<std::string> path = jsonString(pcPath);
    const std::optional<std::string> filepath = jsonString(localPath);
    const std::optional<std::string> body =
        op && path && filepath
            ? createJSONString({{"datasetId", decimal(*dataset)}, {"op", *op}, {"path", *path}, {"filepath", *filepath}})
            : std::nullopt;
    if (!body) {
        return parameterError(error, "path");
    }
    const Answer answer = send("POST", "/rf/async", body, error);
    if (answer.code() != 200) {
        return statusResult(answer.status);
    }
    *requestId = fw::leadingInteger(answer.text());
    return 0;
}

int32_t YUBCCDLHCommander::uploadRemoteFile(const std::string& localPath, const std::optional<std::string>& fileName,
                                            int64_t* requestId, const VQDevice* device, const std::string& folder,
                                            fw::ErrorPtr* error)
{
    const std::string name = fileName.value_or(lastComponent(localPath));
    const std::string pcPath = folder == "/" ? "/" + name : folder + "/" + name;
    return startTransfer(device, "upload", pcPath, localPath, requestId, error);
}

int32_t YUBCCDLHCommander::downloadRemoteFileToLocalFolder(const std::string& localFolder,
                                                           const std::optional<std::string>& fileName,
                                                           int64_t* requestId, const VQDevice* device,
                                                           const std::string& path, fw::ErrorPtr* error)
{
    // The name becomes one component of a local path: none that leaves the
    // folder or names something else in it.
    const std::string name = fileName.value_or(lastComponent(path));
    if (name.find('/') != std::string::npos || !isSafeComponent(name)) {
        return parameterError(error, "fileName");
    }
    return startTransfer(device, "download", path, localFolder + "/" + name, requestId, error);
}

int32_t YUBCCDLHCommander::transferRemoteFileFromDevice(const VQDevice* device, const std::string& operation,
                                                        int64_t* requestId, const std::string& destPath,
                                                        const std::string& sourcePath, fw::ErrorPtr* error)
{
    // "path" always names the PC's side.
    const bool upload = operation == "upload";
    return startTransfer(device, operation, upload ? destPath : sourcePath, upload ? sourcePath : destPath,
                         requestId, error);
}

int32_t YUBCCDLHCommander::listRemoteFileTransferRequest(fw::Array* requests, fw::ErrorPtr* error)
{
    if (requests == nullptr || error == nullptr) {
        return parameterError(error, "requests");
    }
    const Answer answer = send("GET", "/rf/async/", std::nullopt, error);
    std::optional<fw::Value> value;
    if (const int32_t result = readPage(answer.code(), answer.status, answer.body, Repair::fixEscapes, &value)) {
        return result;
    }
    const fw::Value* list = value->find("requestList");
    if (list != nullptr && list->isNull()) {
        YUBLOG("request list is null");
        return 0;
    }
    forEachElement(*value, "requestList", [&](const fw::Value& element) {
        requests->push_back(element);
        return true;
    });
    return 0;
}

int32_t YUBCCDLHCommander::getAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId, fw::ErrorPtr* error)
{
    if (progress == nullptr) {
        return parameterError(error, "progress");
    }
    const Answer answer = send("GET", "/rf/async/" + std::to_string(requestId), std::nullopt, error);
    if (answer.code() != 200) {
        const int32_t result = statusResult(answer.status);
        YUBLOG("Fail to getAsyncUploadProgress. error code: %li", static_cast<long>(result));
        return result;
    }
    const std::optional<fw::Value> value = readAnswer(answer.text(), Repair::none);
    if (!value || value->asDictionary() == nullptr) {
        return kReaderError;
    }
    copyProgress(*value->asDictionary(), *progress);
    return 0;
}

int32_t YUBCCDLHCommander::cancelAsyncUpload(int64_t requestId, fw::ErrorPtr* error)
{
    const Answer answer = send("DELETE", "/rf/async/" + std::to_string(requestId), std::nullopt, error);
    return leadingIntegerOr200(answer.code(), answer.status, answer.text());
}

int32_t YUBCCDLHCommander::startSearchString(const std::optional<std::string>& searchString,
                                             std::optional<fw::Value>* searchQueueId, const VQDevice* device,
                                             const std::optional<std::string>& folder, bool disableIndex,
                                             bool recursive, fw::ErrorPtr* error)
{
    if (!searchString || searchQueueId == nullptr || device == nullptr || !folder || error == nullptr) {
        return parameterError(error, "search");
    }
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return kParameterResult;
    }
    const std::optional<std::string> path = jsonString(*folder);
    const std::optional<std::string> text = jsonString(*searchString);
    const std::optional<std::string> body =
        path && text ? createJSONString({{"path", *path},
                                         {"searchString", *text},
                                         {"disableIndex", disableIndex ? "true" : "false"},
                                         {"recursive", recursive ? "true" : "false"}})
                     : std::nullopt;
    if (!body) {
        return parameterError(error, "search");
    }
    const Answer answer = send("POST", "/rf/search/" + decimal(*dataset) + "/begin", body, error);
    std::optional<fw::Value> value;
    if (const int32_t result = readPage(answer.code(), answer.status, answer.body, Repair::fixEscapes, &value)) {
        return result;
    }
    if (value->asDictionary() == nullptr) {
        return kReaderError;
    }
    const fw::Value* id = value->find("searchQueueId");
    *searchQueueId = id != nullptr ? std::optional<fw::Value>(*id) : std::nullopt;
    return 0;
}

int32_t YUBCCDLHCommander::searchResults(const std::optional<fw::Value>& searchQueueId, bool* ongoing,
                                         const VQDevice* device, int64_t startIndex, int64_t maxPageSize,
                                         fw::ErrorPtr* error, const std::function<bool(const fw::Value&)>& append,
                                         int64_t* numberReturned)
{
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return kParameterResult;
    }
    const std::string id = decimal(*dataset);
    const std::string path = "/rf/search/" + id + "/get?datasetid=" + id +
                             "&searchQueueId=" + component(searchQueueId->stringValue()) +
                             "&startIndex=" + std::to_string(startIndex) + "&maxPageSize=" + std::to_string(maxPageSize);
    const Answer answer = send("POST", path, std::nullopt, error);
    if (answer.code() != 200) {
        const int32_t result = statusResult(answer.status);
        YUBLOG("Fail to getSearchResult. error code: %li", static_cast<long>(result));
        return result;
    }
    std::optional<fw::Value> value;
    if (const int32_t result = readPage(answer.code(), answer.status, answer.body, Repair::fixEscapes, &value)) {
        return result;
    }
    if (value->asDictionary() == nullptr) {
        return kReaderError;
    }
    const fw::Value* results = value->find("searchResults");
    if (results != nullptr && results->isNull()) {
        YUBLOG("search result list is null");
        return 0;
    }
    forEachElement(*value, "searchResults", append);
    const fw::Value* inProgress = value->find("searchInProgress");
    *ongoing = inProgress != nullptr && inProgress->boolValue();
    if (numberReturned != nullptr) {
        const fw::Value* number = value->find("numberReturned");
        *numberReturned = number != nullptr ? number->longLongValue() : 0;
    }
    return 0;
}

int32_t YUBCCDLHCommander::getSearchResult(std::vector<VQFile>* results, const std::optional<fw::Value>& searchQueueId,
                                           bool* ongoing, const VQDevice* device, int64_t startIndex,
                                           int64_t maxPageSize, fw::ErrorPtr* error)
{
    if (results == nullptr || !searchQueueId || ongoing == nullptr || device == nullptr || error == nullptr) {
        return parameterError(error, "search");
    }
    return searchResults(
        searchQueueId, ongoing, device, startIndex, maxPageSize, error,
        [&](const fw::Value& element) {
            if (element.asDictionary() == nullptr) {
                return false;
            }
            results->push_back(parseRemoteFilefromJson(element, std::nullopt, *device));
            return true;
        },
        nullptr);
}

int32_t YUBCCDLHCommander::getSearchResultFullAttributes(fw::Array* results,
                                                         const std::optional<fw::Value>& searchQueueId,
                                                         int64_t* numberReturned, bool* ongoing,
                                                         const VQDevice* device, int64_t startIndex,
                                                         int64_t maxPageSize, fw::ErrorPtr* error)
{
    if (results == nullptr || !searchQueueId || numberReturned == nullptr || ongoing == nullptr ||
        device == nullptr || error == nullptr) {
        return parameterError(error, "search");
    }
    return searchResults(
        searchQueueId, ongoing, device, startIndex, maxPageSize, error,
        [&](const fw::Value& element) {
            results->push_back(element);
            return true;
        },
        numberReturned);
}

int32_t YUBCCDLHCommander::cancelSearchForSearchQueueId(const std::optional<fw::Value>& searchQueueId,
                                                        const VQDevice* device, fw::ErrorPtr* error)
{
    if (!searchQueueId || device == nullptr || error == nullptr) {
        return parameterError(error, "search");
    }
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return kParameterResult;
    }
    const Answer answer = send("POST",
                               "/rf/search/" + decimal(*dataset) + "/end?searchQueueId=" +
                                   component(searchQueueId->stringValue()),
                               std::nullopt, error);
    return leadingIntegerOr200(answer.code(), answer.status, answer.text());
}

fw::ErrorPtr YUBCCDLHCommander::uploadMedia(const std::vector<std::string>& levels, const std::string& localPath,
                                            int64_t* requestId)
{
    const std::shared_ptr<const VQDevice> server = manager_.mediaServer();
    if (requestId == nullptr || !server || !server->rfDatasetId()) {
        return makeParameterError(requestId == nullptr ? "requestId" : "mediaServer");
    }
    std::string directory = "[LOCALAPPDATA]";
    for (const std::string& level : levels) {
        directory += "/" + level;
        if (getMediaFile(nullptr, directory, server.get(), nullptr) == 0) {
            continue;
        }
        fw::ErrorPtr status;
        const int32_t created = createMediaDirectory(directory, server.get(), &status);
        if (created != 0 && created != 409) {
            return errorUnless200(status);
        }
    }
    const std::optional<std::string> path = jsonString(directory + "/" + lastComponent(localPath));
    const std::optional<std::string> filepath = jsonString(localPath);
    const std::optional<std::string> body =
        path && filepath ? createJSONString({{"datasetId", decimal(*server->rfDatasetId())},
                                             {"op", "\"upload\""},
                                             {"path", *path},
                                             {"filepath", *filepath}})
                         : std::nullopt;
    if (!body) {
        return makeParameterError("localPath");
    }
    const Answer answer = send("POST", "/media_rf/async", body, nullptr);
    if (answer.code() != 200) {
        return errorUnless200(answer.status);
    }
    *requestId = fw::leadingInteger(answer.text());
    return nullptr;
}

fw::ErrorPtr YUBCCDLHCommander::uploadPhoto(const std::string& localPath,
                                            const std::optional<std::string>& collectionId,
                                            const std::string& albumName, int64_t* requestId)
{
    const std::shared_ptr<VQCCDAccount> account = manager_.userAccount();
    const std::shared_ptr<const VQDevice> phone = manager_.localDevice();
    const std::optional<std::vector<std::string>> collection = safeComponents(collectionId.value_or("none"));
    const std::optional<std::vector<std::string>> album = safeComponents(albumName);
    if (!account || !phone || !collection || !album) {
        return makeParameterError(!collection || !album ? "albumName" : "device");
    }
    std::vector<std::string> levels = {"pelna", "upload", decimal(account->userId()), decimal(phone->deviceId()),
                                       "Photo"};
    levels.insert(levels.end(), collection->begin(), collection->end());
    levels.insert(levels.end(), album->begin(), album->end());
    return uploadMedia(levels, localPath, requestId);
}

fw::ErrorPtr YUBCCDLHCommander::uploadMusic(const std::string& localPath, int64_t* requestId)
{
    const std::shared_ptr<VQCCDAccount> account = manager_.userAccount();
    const std::optional<std::string> vendor = fw::ui::Device::currentDevice().identifierForVendor();
    if (!account || !vendor) {
        return makeParameterError("device");
    }
    return uploadMedia({"pelna", "Upload", decimal(account->userId()), *vendor, "Music", "0", "iDevice", "music"},
                       localPath, requestId);
}

fw::ErrorPtr YUBCCDLHCommander::getMediaAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId)
{
    if (progress == nullptr) {
        return makeParameterError("progress");
    }
    const Answer answer = send("GET", "/media_rf/async/" + std::to_string(requestId), std::nullopt, nullptr);
    if (answer.code() != 200) {
        return errorUnless200(answer.status);
    }
    fw::ErrorPtr readError;
    const std::optional<fw::Value> value = fw::JSON::parse(answer.text(), {}, &readError);
    if (!value || value->asDictionary() == nullptr) {
        return readError ? readError
                         : fw::Error::make(fw::kFoundationErrorDomain, fw::kPropertyListReadCorruptError);
    }
    copyProgress(*value->asDictionary(), *progress);
    return nullptr;
}

fw::ErrorPtr YUBCCDLHCommander::cancelMediaAsyncUpload(int64_t requestId)
{
    return errorUnless200(send("DELETE", "/media_rf/async/" + std::to_string(requestId), std::nullopt, nullptr).status);
}

int32_t YUBCCDLHCommander::getMediaFile(std::optional<VQFile>* file, const std::optional<std::string>& path,
                                        const VQDevice* device, fw::ErrorPtr* error)
{
    if (!path) {
        return parameterError(error, "path");
    }
    if (!datasetOf(device, error)) {
        return kParameterResult;
    }
    return fileRecord("/media_rf/filemetadata/", file, path, *device, *device, error);
}

int32_t YUBCCDLHCommander::createMediaDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("PUT", "/media_rf/dir/", path, "", device, std::nullopt, error);
}

int32_t YUBCCDLHCommander::deleteRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("DELETE", "/rf/dir/", path, "", device, std::nullopt, error);
}

int32_t YUBCCDLHCommander::deleteRemoteFile(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("DELETE", "/rf/file/", path, "", device, std::nullopt, error);
}
