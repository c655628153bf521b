// The commander's remote-file listing, metadata and file operations on a
// linked PC.
#include <algorithm>
#include <cctype>

#include "ccdlh_text.h"
#include "client_log.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "fw_url.h"
#include "remote_file_support.h"
#include "vq_media_records.h"
#include "vq_records.h"
#include "vq_utility.h"
#include "yub_ccdlh_commander.h"

using ccdlh_text::component;
using ccdlh_text::decimal;
using ccdlh_text::segment;
using Repair = YUBCCDLHCommander::AnswerRepair;

namespace remote_file_support {

int32_t parameterError(fw::ErrorPtr* error, const std::string& what)
{
    fw::setError(error, makeParameterError(what));
    return static_cast<int32_t>(kVQParameterErrorCode);
}

std::optional<uint64_t> datasetOf(const VQDevice* device, fw::ErrorPtr* error)
{
    if (device == nullptr || !device->rfDatasetId()) {
        parameterError(error, "device");
        return std::nullopt;
    }
    return device->rfDatasetId();
}

int32_t statusResult(const fw::ErrorPtr& status)
{
    return YUBCCDLHCommander::codeResult(status);
}

int32_t readPage(int64_t code, const fw::ErrorPtr& status, const std::optional<fw::Data>& body,
                 YUBCCDLHCommander::AnswerRepair repair, std::optional<fw::Value>* value, bool* repaired)
{
    if (code != 200) {
        return statusResult(status);
    }
    std::optional<std::string> text = body ? body->utf8() : std::nullopt;
    if (!text || text->empty()) {
        return kEmptyAnswer;
    }
    *value = YUBCCDLHCommander::readAnswer(*text, repair, repaired);
    return *value ? 0 : static_cast<int32_t>(fw::kPropertyListReadCorruptError);
}

void forEachElement(const fw::Value& answer, const char* member, const std::function<bool(const fw::Value&)>& append)
{
    const fw::Value* list = answer.find(member);
    if (list == nullptr || list->asArray() == nullptr) {
        return;
    }
    for (const fw::Value& element : *list->asArray()) {
        if (!append(element)) {
            return;
        }
    }
}

} // namespace remote_file_support

using namespace remote_file_support;

namespace {

constexpr int32_t kEmptyBody = -1;
constexpr int32_t kHiddenEntry = -108;
constexpr int32_t kShortcutWithoutTarget = -109;

// The value of one paging clause: between its first and second "=", quotes
// removed, white space trimmed; none without "=".
std::optional<std::string> clauseValue(const std::string& clause)
{
    const size_t first = clause.find('=');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const size_t second = clause.find('=', first + 1);
    std::string value = clause.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::erase(value, '\'');
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), blank));
    value.erase(std::find_if_not(value.rbegin(), value.rend(), blank).base(), value.end());
    return value;
}

// "?index=…&max=…&sortBy=…" as far as each is given.
std::string pageQuery(const std::optional<std::string>& condition, const std::optional<std::string>& sortColumn)
{
    std::optional<std::string> index;
    std::optional<std::string> max;
    if (condition) {
        std::string lower = *condition;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        size_t start = 0;
        while (true) {
            const size_t found = lower.find("and", start);
            const std::string piece = lower.substr(start, found == std::string::npos ? std::string::npos : found - start);
            if (piece.find("index") != std::string::npos) {
                if (std::optional<std::string> value = clauseValue(piece)) {
                    index = value;
                }
            }
            if (piece.find("max") != std::string::npos) {
                if (std::optional<std::string> value = clauseValue(piece)) {
                    max = value;
                }
            }
            if (found == std::string::npos) {
                break;
            }
            start = found + 3;
        }
    }
    std::string query;
    if (index) {
        query = "?index=" + component(*index);
    }
    if (max) {
        query += (query.empty() ? "?max=" : "&max=") + component(*max);
    }
    if (sortColumn) {
        query += (query.empty() ? "?sortBy=" : "&sortBy=") + component(*sortColumn);
    }
    return query;
}

// The text form of a drive member from its first non-blank character; on a
// repaired answer it ends before the first occurrence of the member's name.
std::optional<std::string> driveText(const fw::Value& element, const std::string& key, bool repaired)
{
    const fw::Value* value = element.find(key);
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    std::string text = value->stringValue();
    const size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    text = begin == std::string::npos ? std::string() : text.substr(begin);
    if (repaired) {
        text = text.substr(0, text.find(key));
    }
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::string objectIdOf(uint64_t deviceId, std::optional<int64_t> time, const std::string& path)
{
    return decimal(deviceId) + "/" + std::to_string(time.value_or(0)) + "/" + path;
}

} // namespace

std::string YUBCCDLHCommander::Answer::text() const
{
    std::optional<std::string> utf8 = body ? body->utf8() : std::nullopt;
    return utf8.value_or("");
}

YUBCCDLHCommander::Answer YUBCCDLHCommander::send(const std::string& method, const std::string& path,
                                                  const std::optional<std::string>& body, fw::ErrorPtr* error)
{
    Answer answer;
    sendHttpRequest(path, nullptr, method, body, &answer.body, &answer.status);
    if (answer.body) {
        YUBLOG("answer of %zu bytes", answer.body->length());
    }
    fw::setError(error, answer.status);
    return answer;
}

int32_t YUBCCDLHCommander::directoryPage(const std::optional<std::string>& path, const VQDevice* device,
                                         const std::optional<std::string>& condition,
                                         const std::optional<std::string>& sortColumn, fw::ErrorPtr* error,
                                         const std::function<bool(const fw::Value&)>& append)
{
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    std::string target = "/rf/dir/" + decimal(*dataset);
    if (path) {
        target += path->empty() ? "//" : "/" + segment(*path);
    }
    const Answer answer = send("GET", target + pageQuery(condition, sortColumn), std::nullopt, error);
    std::optional<fw::Value> value;
    if (const int32_t result = readPage(answer.code(), answer.status, answer.body, Repair::fixEscapes, &value)) {
        return result;
    }
    forEachElement(*value, "fileList", append);
    return 0;
}

namespace {

// A path that ends in "/" in its standard form; any other as given.
std::optional<std::string> normalisedPath(const std::optional<std::string>& path)
{
    if (path && path->ends_with('/')) {
        return fw::path::standardizingPath(*path);
    }
    return path;
}

} // namespace

int32_t YUBCCDLHCommander::readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path,
                                           const VQDevice* device, const std::optional<std::string>& condition,
                                           const std::optional<std::string>& sortColumn, fw::ErrorPtr* error)
{
    const std::optional<std::string> parent = normalisedPath(path);
    return directoryPage(parent, device, condition, sortColumn, error, [&](const fw::Value& element) {
        if (element.asDictionary() == nullptr) {
            return false;
        }
        list.push_back(parseRemoteFilefromJson(element, parent, *device));
        return true;
    });
}

int32_t YUBCCDLHCommander::readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path,
                                           const VQDevice* device, fw::ErrorPtr* error)
{
    return readRemoteFiles(list, path, device, std::nullopt, std::nullopt, error);
}

int32_t YUBCCDLHCommander::readRemoteFilesFullAttributes(fw::Array& list, const std::optional<std::string>& path,
                                                         const VQDevice* device,
                                                         const std::optional<std::string>& condition,
                                                         const std::optional<std::string>& sortColumn,
                                                         fw::ErrorPtr* error)
{
    return directoryPage(normalisedPath(path), device, condition, sortColumn, error, [&](const fw::Value& element) {
        list.push_back(element);
        return true;
    });
}

int32_t YUBCCDLHCommander::readRemoteLibraries(std::vector<VQFile>& list, const VQDevice* device, fw::ErrorPtr* error)
{
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    const Answer answer = send("GET", "/rf/dir/" + decimal(*dataset) + "/Libraries", std::nullopt, error);
    std::optional<fw::Value> value;
    if (const int32_t result =
            readPage(answer.code(), answer.status, answer.body, Repair::doubleBackslashesTwice, &value)) {
        return result;
    }
    const std::optional<std::string> parent = std::string("Libraries");
    forEachElement(*value, "fileList", [&](const fw::Value& element) {
        if (element.asDictionary() == nullptr) {
            return false;
        }
        list.push_back(parseRemoteFilefromJson(element, parent, *device));
        return true;
    });
    return 0;
}

int32_t YUBCCDLHCommander::readRemoteDrive(std::vector<VQDrive>& list, const VQDevice* device, fw::ErrorPtr* error)
{
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    const Answer answer = send("GET", "/rf/dir/" + decimal(*dataset) + "/Computer", std::nullopt, error);
    std::optional<fw::Value> value;
    bool repaired = false;
    if (const int32_t result =
            readPage(answer.code(), answer.status, answer.body, Repair::doubleBackslashes, &value, &repaired)) {
        return result;
    }
    forEachElement(*value, "fileList", [&](const fw::Value& element) {
        if (element.asDictionary() == nullptr) {
            return false;
        }
        VQDrive drive;
        drive.entryName = driveText(element, "name", repaired);
        drive.driveType = driveText(element, "driveType", repaired);
        drive.path = "Computer/" + drive.entryName.value_or("");
        list.push_back(std::move(drive));
        return true;
    });
    return 0;
}

int32_t YUBCCDLHCommander::fileRecord(const char* prefix, std::optional<VQFile>* file,
                                      const std::optional<std::string>& path, const VQDevice& requestDevice,
                                      const VQDevice& recordDevice, fw::ErrorPtr* error)
{
    const uint64_t dataset = *requestDevice.rfDatasetId();
    const Answer answer = send("GET", prefix + decimal(dataset) + "/" + segment(*path), std::nullopt, error);
    if (answer.code() != 200) {
        return statusResult(answer.status);
    }
    if (!answer.body || answer.body->empty()) {
        return kEmptyBody;
    }
    const std::optional<fw::Value> value = readAnswer(answer.text(), Repair::fixEscapes);
    if (!value || value->asDictionary() == nullptr) {
        return static_cast<int32_t>(fw::kPropertyListReadCorruptError);
    }
    const fw::Value* hidden = value->find("isHidden");
    if (hidden != nullptr && hidden->boolValue()) {
        return kHiddenEntry;
    }
    VQFile record = parseRemoteFilefromJson(*value, path, recordDevice);
    const bool shortcut = record.fileType == VQFile::kFileShortcut || record.fileType == VQFile::kFolderShortcut;
    if (shortcut && !record.shortcutTargetPath) {
        if (file != nullptr) {
            *file = std::move(record);
        }
        return kShortcutWithoutTarget;
    }
    record.path = *path;
    record.objectId = objectIdOf(recordDevice.deviceId(), record.updatedTime, *path);
    record.remoteUrl = manager_.getRemoteURL(*path, *recordDevice.rfDatasetId());
    if (file != nullptr) {
        *file = std::move(record);
    }
    return 0;
}

int32_t YUBCCDLHCommander::getRemoteFile(std::optional<VQFile>* file, const std::optional<std::string>& path,
                                         const VQDevice* device, fw::ErrorPtr* error)
{
    if (file == nullptr || !path) {
        return parameterError(error, file == nullptr ? "file" : "path");
    }
    if (device == nullptr) {
        return parameterError(error, "device");
    }
    // The listed device with this id supplies the dataset and the record's ids.
    const std::shared_ptr<VQDevice> target = manager_.getVQDeviceFromDriveId(device->deviceId());
    if (!datasetOf(target.get(), error)) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    return fileRecord("/rf/filemetadata/", file, path, *target, *target, error);
}

int32_t YUBCCDLHCommander::metadata(const char* prefix, std::optional<fw::Dictionary>* metadata,
                                    const std::optional<std::string>& path, const VQDevice* device,
                                    fw::ErrorPtr* error)
{
    if (metadata == nullptr || !path) {
        return parameterError(error, metadata == nullptr ? "metadata" : "path");
    }
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    const Answer answer = send("GET", prefix + decimal(*dataset) + "/" + segment(*path), std::nullopt, error);
    if (answer.code() != 200) {
        return statusResult(answer.status);
    }
    if (!answer.body || answer.body->empty()) {
        return kEmptyBody;
    }
    std::optional<fw::Value> value = readAnswer(answer.text(), Repair::fixEscapes);
    if (!value || value->asDictionary() == nullptr) {
        return static_cast<int32_t>(fw::kPropertyListReadCorruptError);
    }
    *metadata = std::move(*value->asDictionary());
    return 0;
}

int32_t YUBCCDLHCommander::getRemoteFileMetadata(std::optional<fw::Dictionary>* metadata,
                                                 const std::optional<std::string>& path, const VQDevice* device,
                                                 fw::ErrorPtr* error)
{
    return this->metadata("/rf/filemetadata/", metadata, path, device, error);
}

int32_t YUBCCDLHCommander::getRemoteDirectoryMetadata(std::optional<fw::Dictionary>* metadata,
                                                      const std::optional<std::string>& path, const VQDevice* device,
                                                      fw::ErrorPtr* error)
{
    return this->metadata("/rf/dirmetadata/", metadata, path, device, error);
}

int32_t YUBCCDLHCommander::getRemoteDesktop(VQFile* file, const VQDevice* device, fw::ErrorPtr* error)
{
    if (device == nullptr || file == nullptr || error == nullptr) {
        return parameterError(error, "desktop");
    }
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    const Answer answer = send("GET", "/rf/dir/" + decimal(*dataset) + "/" + segment("/"), std::nullopt, error);
    if (answer.code() != 200) {
        return statusResult(answer.status);
    }
    if (!answer.body || answer.body->empty()) {
        return kEmptyBody;
    }
    const std::optional<fw::Value> value = readAnswer(answer.text(), Repair::doubleBackslashes);
    bool found = false;
    if (value) {
        forEachElement(*value, "fileList", [&](const fw::Value& element) {
            const fw::Value* name = element.find("name");
            if (name == nullptr || name->stringPtr() == nullptr || *name->stringPtr() != "Desktop") {
                return true;
            }
            const fw::Value* display = element.find("displayName");
            if (display == nullptr) {
                display = element.find("display_name");
            }
            file->entryName = "Desktop";
            file->fileName = display != nullptr && !display->isNull() ? std::optional(display->stringValue())
                                                                      : std::nullopt;
            file->fileType = VQFile::kFolder;
            file->path = "Desktop";
            file->objectId = objectIdOf(device->deviceId(), file->updatedTime, "Desktop");
            file->remoteUrl = manager_.getRemoteURL("Desktop", *dataset);
            found = true;
            return false;
        });
    }
    return found ? 0 : kEmptyBody;
}

int32_t YUBCCDLHCommander::codeCall(const std::string& method, const char* prefix, const std::string& path,
                                    const std::string& query, const VQDevice* device,
                                    const std::optional<std::string>& body, fw::ErrorPtr* error)
{
    const std::optional<uint64_t> dataset = datasetOf(device, error);
    if (!dataset) {
        return static_cast<int32_t>(kVQParameterErrorCode);
    }
    return codeResult(send(method, prefix + decimal(*dataset) + "/" + segment(path) + query, body, error).status);
}

int32_t YUBCCDLHCommander::setRemoteFilePermissionInDevice(const VQDevice* device, const std::string& path,
                                                           bool readOnly, bool hidden, bool system, bool archive,
                                                           fw::ErrorPtr* error)
{
    const fw::Dictionary attributes{
        {"isReadOnly", readOnly}, {"isHidden", hidden}, {"isSystem", system}, {"isArchive", archive}};
    const std::optional<std::string> body =
        VQUtility::createJSONStringWithJSONObject(fw::Value(attributes), nullptr);
    return codeCall("PUT", "/rf/filemetadata/", path, "", device, body, error);
}

int32_t YUBCCDLHCommander::createRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("PUT", "/rf/dir/", path, "", device, std::nullopt, error);
}

int32_t YUBCCDLHCommander::copyRemoteDirectory(const std::string& newPath, const std::string& sourcePath,
                                               const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("POST", "/rf/dir/", newPath, "?copyFrom=" + component(sourcePath), device, std::nullopt, error);
}

int32_t YUBCCDLHCommander::moveRemoteDirectory(const std::string& newPath, const std::string& sourcePath,
                                               const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("POST", "/rf/dir/", newPath, "?moveFrom=" + component(sourcePath), device, std::nullopt, error);
}

int32_t YUBCCDLHCommander::copyRemoteFile(const std::string& newPath, const std::string& sourcePath,
                                          const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("POST", "/rf/file/", newPath, "?copyFrom=" + component(sourcePath), device, std::nullopt, error);
}

int32_t YUBCCDLHCommander::moveRemoteFile(const std::string& newPath, const std::string& sourcePath,
                                          const VQDevice* device, fw::ErrorPtr* error)
{
    return codeCall("POST", "/rf/file/", newPath, "?moveFrom=" + component(sourcePath), device, std::nullopt, error);
}
