// The documents of the old kind: the devices that hold them (the root of
// the documents dataset), their listings as document records, and the
// download and preview URLs of the operations web service; the deletion of
// documents of either kind.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "client_log.h"
#include "fw_json.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "vq_utility.h"
#include "yub_ccdi_commander.h"
#include "yub_docs_commander.h"
#include "yub_ops_commander.h"

namespace {

constexpr const char* kReadDirectory = "/ops/json/readdirectory";
constexpr const char* kDeleteFile = "/ops/json/delete";
constexpr int32_t kErrorQuery = -301;
constexpr int32_t kErrorUnknown = -300;

// The device's folder in the documents dataset: its id in upper-case
// hexadecimal.
std::string deviceFolderName(uint64_t deviceId)
{
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIX64, deviceId);
    return text;
}

// The failure of a listing request: 0 for an answer that is a JSON object
// (returned through `parsed`), else -301 for the query error and -300 for
// any other failure text (the client answers "Error:" and the status's text,
// or the transport error's text).
int32_t listingFailure(const std::string& answer, std::optional<fw::Value>* parsed)
{
    if (answer == "Error:vssQueryError" || answer == "vssQueryError") {
        return kErrorQuery;
    }
    if (answer.rfind("Error", 0) == 0) {
        return kErrorUnknown;
    }
    *parsed = fw::JSON::parse(answer);
    return *parsed && (*parsed)->asDictionary() != nullptr ? 0 : kErrorUnknown;
}

// A hexadecimal number at the start of the text (blanks and "0x" first);
// none when no digit follows or the number does not fit.
std::optional<uint64_t> scanHex(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    if (text.size() - at >= 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        at += 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
            return std::nullopt;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return digits > 0 ? std::optional<uint64_t>(value) : std::nullopt;
}

const fw::Array* entryList(const fw::Value& directory)
{
    const fw::Value* list = directory.find("entryList");
    return list != nullptr ? list->asArray() : nullptr;
}

// A text member: its text ("" for JSON null; "" too when absent, which the
// record cannot tell from empty).
std::string textMember(const fw::Value& entry, const char* key)
{
    const fw::Value* value = entry.find(key);
    return value == nullptr || value->isNull() ? std::string() : value->stringValue();
}

// A number member (a numeric text too) read as a double: 0 when absent, none
// for JSON null.
std::optional<int64_t> numberMember(const fw::Value& entry, const char* key)
{
    const fw::Value* value = entry.find(key);
    if (value == nullptr) {
        return 0;
    }
    if (value->isNull()) {
        return std::nullopt;
    }
    const double number = value->doubleValue();
    if (std::isnan(number)) {
        return 0;
    }
    if (number >= 9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (number <= -9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(number);
}

bool holdsNull(const fw::Value& entry, const char* key)
{
    const fw::Value* value = entry.find(key);
    return value != nullptr && value->isNull();
}

std::string lastPathComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

int64_t documentFileType(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return 0;
    }
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == "doc" || extension == "docx") {
        return 1;
    }
    if (extension == "ppt" || extension == "pptx") {
        return 2;
    }
    return extension == "xls" || extension == "xlsx" ? 3 : 0;
}

} // namespace

std::optional<VQCCDManager::DocumentList> VQCCDManager::ListDocs(fw::ErrorPtr* error)
{
    return docsCommander_->ListDocs(error);
}

YUBOPSCommander::Parameters VQCCDManager::documentsRequestParameters(const std::string& path)
{
    const auto account = userAccount();
    return {{"userId", std::to_string(account ? account->userId() : 0)},
            {"datasetId", std::to_string(docsDatasetId())},
            {"path", path}};
}

std::string VQCCDManager::readDirectoryRequest(const std::string& path)
{
    return opsCommander_->request(kReadDirectory, "GET", documentsRequestParameters(path));
}

int32_t VQCCDManager::deleteFiles(const DocumentList& documents)
{
    std::string names;
    for (const auto& document : documents) {
        names += (names.empty() ? "" : ", ") + document->entryName();
    }
    YUBLOG("Delete %zu documents: [%s]", documents.size(), names.c_str());

    // The command layer counts deletions in progress: while any runs, its
    // event loop keeps quiet about the documents' content changes.
    ccdiCommander_->setIsFileDeleting(true);
    struct FileDeletingScope {
        YUBCCDICommander& commander;
        ~FileDeletingScope() { commander.setIsFileDeleting(false); }
    } scope{*ccdiCommander_};

    const bool oldKind = isOldDocsApi();
    for (const auto& document : documents) {
        if (oldKind) {
            const std::string answer = opsCommander_->request(
                kDeleteFile, "GET",
                documentsRequestParameters("/" + deviceFolderName(document->deviceId()) + "/files/" +
                                           document->entryName()));
            std::optional<fw::Value> parsed;
            if (const int32_t failure = listingFailure(answer, &parsed); failure != 0) {
                YUBLOG("Failed to delete %s: %li", document->entryName().c_str(), static_cast<long>(failure));
                return failure;
            }
            YUBLOG("Deleted %s", document->entryName().c_str());
            continue;
        }
        fw::ErrorPtr error;
        docsCommander_->deleteFile(*document, &error);
        const int64_t code = error ? error->code() : -1;
        YUBLOG("Delete %s: %lli", document->entryName().c_str(), static_cast<long long>(code));
        if (code != 200) {
            return static_cast<int32_t>(code);
        }
    }
    return 0;
}

std::optional<VQCCDManager::DocumentList> VQCCDManager::getDataSetChangeList(const std::string& version,
                                                                              std::optional<std::string>* currentVersion)
{
    return docsCommander_->getDataSetChangeList(version, currentVersion);
}

int32_t VQCCDManager::getRootDirForServiceType(int32_t serviceType)
{
    if (serviceType != 0) {
        return 0;
    }
    std::optional<fw::Value> answer;
    if (const int32_t failure = listingFailure(readDirectoryRequest("/"), &answer); failure != 0) {
        YUBLOG("Failed to read the documents root: %li", static_cast<long>(failure));
        return failure;
    }
    const fw::Value* directory = answer->find("directory");
    if (directory == nullptr || directory->isNull()) {
        return 0;
    }
    const auto linked = devices();
    auto found = std::make_shared<DeviceList>();
    if (const fw::Array* entries = entryList(*directory)) {
        for (const fw::Value& entry : *entries) {
            const auto id = scanHex(textMember(entry, "entryName"));
            if (!id) {
                YUBLOG("Skip a documents folder that names no device.");
                continue;
            }
            const size_t before = found->size();
            for (const auto& device : linked ? *linked : DeviceList()) {
                if (device->deviceId() == *id) {
                    found->push_back(device);
                }
            }
            if (found->size() == before) {
                YUBLOG("Docs server is not linked: %llu", static_cast<unsigned long long>(*id));
                auto placeholder = std::make_shared<VQDevice>();
                placeholder->setDeviceId(*id);
                placeholder->setDeviceName(YUBBundle::bundle()->localizedString("Removed Device", "YubSdk"));
                found->push_back(std::move(placeholder));
            }
        }
    }
    setDocsDevices(std::move(found));
    return 0;
}

std::optional<VQCCDManager::DocumentList> VQCCDManager::readDirectory()
{
    const auto holders = docsDevices();
    if (!holders || holders->empty()) {
        YUBLOG("The documents root is empty: the set-up has not read it.");
        return std::nullopt;
    }
    DocumentList all;
    for (const auto& device : *holders) {
        if (auto listed = readDirectoryWithPath("/" + deviceFolderName(device->deviceId()) + "/files", *device)) {
            all.insert(all.end(), listed->begin(), listed->end());
        }
    }
    return all.empty() ? std::nullopt : std::optional<DocumentList>(std::move(all));
}

std::optional<VQCCDManager::DocumentList> VQCCDManager::readDirectoryWithPath(const std::string& path,
                                                                              const VQDevice& device)
{
    const std::string answer = readDirectoryRequest(path);
    std::optional<fw::Value> parsed;
    if (listingFailure(answer, &parsed) != 0) {
        YUBLOG("Error !! return nil!");
        return std::nullopt;
    }
    return parseStringToDocuments(answer, device);
}

std::optional<VQCCDManager::DocumentList> VQCCDManager::parseStringToDocuments(const std::string& answer,
                                                                               const VQDevice& device)
{
    const auto parsed = fw::JSON::parse(answer);
    const fw::Value* directory = parsed ? parsed->find("directory") : nullptr;
    if (directory != nullptr && directory->isNull()) {
        return std::nullopt;
    }
    DocumentList documents;
    const fw::Array* entries = directory != nullptr ? entryList(*directory) : nullptr;
    if (entries == nullptr) {
        return documents;
    }
    documents.reserve(entries->size());
    const std::string folder = "/" + deviceFolderName(device.deviceId());
    for (const fw::Value& entry : *entries) {
        if (entry.asDictionary() == nullptr) {
            continue;
        }
        if (const fw::Value* type = entry.find("entryType"); type != nullptr && type->asString() == "dir") {
            continue;
        }
        auto document = std::make_shared<VQDocument>();
        document->setDeviceId(device.deviceId());
        document->setDeviceName(device.deviceName());
        document->setDatasetId(textMember(entry, "datasetId"));
        document->setDatasetName(textMember(entry, "datasetName"));
        document->setEntryName(textMember(entry, "entryName"));
        document->setEntryType(textMember(entry, "entryType"));
        document->setMimeType(textMember(entry, "mimeType"));
        document->setRecordId(textMember(entry, "recordId"));
        document->setRecordLocation(textMember(entry, "recordLocation"));
        document->setCreateTime(numberMember(entry, "createTime"));
        document->setModifyTime(numberMember(entry, "modifyTime"));
        document->setDeleteTime(numberMember(entry, "deleteTime"));
        document->setSize(numberMember(entry, "size"));
        document->setCreateDisplayTime(textMember(entry, "createDisplayTime"));
        document->setModifyDisplayTime(textMember(entry, "modifyDisplayTime"));
        document->setDeleteDisplayTime(textMember(entry, "deleteDisplayTime"));
        const std::string& name = document->entryName();
        document->setFileRemoteUrl(buildDownloadUrlWithPath(folder + "/files/", name));
        document->setThumbRemoteUrl(buildThumbUrlWithPath(folder + "/thumbs/", name));
        document->setObjectId(holdsNull(entry, "objectId") ? std::string()
                                                           : std::to_string(device.deviceId()) + "/" + name);
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        document->setFileName(holdsNull(entry, "fileName") ? std::string() : lastPathComponent(slashed));
        document->setFileType(holdsNull(entry, "fileType") ? std::nullopt
                                                           : std::optional<int64_t>(documentFileType(name)));
        document->setIsConflict(0);
        documents.push_back(std::move(document));
    }
    return documents;
}

std::optional<fw::URL> VQCCDManager::buildDocumentUrl(const char* operation, bool withUserName, const std::string& path,
                                                      const std::string& entryName)
{
    const auto base = opsCommander_->infraURL();
    if (!base) {
        YUBLOG("No operations address: no %s URL.", operation);
        return std::nullopt;
    }
    const auto account = userAccount();
    const auto encoded = [](const std::optional<std::string>& text) {
        return VQUtility::urlEncodedQueryValue(text.value_or(""));
    };
    // The URL with these ticket and handle values.
    const auto build = [&](const std::string& ticket, const std::string& handle) {
        std::string url = base->absoluteString() + "/ops/json/" + operation + "?serviceTicket=" + ticket +
                          "&sessionHandle=" + handle + "&userId=" + std::to_string(account ? account->userId() : 0);
        if (withUserName) {
            url += "&userName=" + encoded(account ? account->userName() : std::nullopt);
        }
        return url + "&path=" + VQUtility::urlEncodedQueryValue(path) + VQUtility::urlEncodedQueryValue(entryName) +
               "&datasetId=" + std::to_string(docsDatasetId());
    };
    YUBLOG("%s url: %s", operation, build(kYUBLogMask, kYUBLogMask).c_str());
    return fw::URL::fromString(build(encoded(opsCommander_->serviceTicket()), encoded(opsCommander_->sessionHandle())));
}

std::optional<fw::URL> VQCCDManager::buildDownloadUrlWithPath(const std::string& path, const std::string& entryName)
{
    return buildDocumentUrl("download", true, path, entryName);
}

std::optional<fw::URL> VQCCDManager::buildThumbUrlWithPath(const std::string& path, const std::string& entryName)
{
    return buildDocumentUrl("getPreviewImage", false, path, entryName);
}
