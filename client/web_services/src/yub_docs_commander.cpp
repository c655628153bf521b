#include "yub_docs_commander.h"

#include <cctype>
#include <string_view>

#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "fw_user_defaults.h"
#include "vq_records.h"
#include "vq_utility.h"
#include "yub_utility.h"

namespace {

constexpr const char* kLogClass = YUBDocsCommander::kLogClass;

std::string textForm(const fw::Value* value)
{
    return value == nullptr ? std::string() : value->stringValue();
}

// The integer the text form begins with (after white space), 0 without one.
int32_t integerOf(const fw::Value* value)
{
    return fw::Value(textForm(value)).intValue();
}

// The readers of one element's values. A value that cannot be read the way
// its field needs it marks the element malformed, and it is left out.
struct Reader {
    bool malformed = false;

    // A JSON number; for revision and size a string holding one serves too.
    // Missing: 0.
    int64_t number(const fw::Value* value, bool textServes)
    {
        if (value == nullptr) {
            return 0;
        }
        if (value->isNumber() || (textServes && value->stringPtr() != nullptr)) {
            return value->longLongValue();
        }
        malformed = true;
        return 0;
    }
    uint64_t unsignedNumber(const fw::Value* value)
    {
        if (value != nullptr && value->kind() == fw::Value::Kind::UInt64) {
            return *value->asUInt64();
        }
        return static_cast<uint64_t>(number(value, false));
    }
    // "lastChanged": a number or a string holding one; null or missing 0.
    int64_t time(const fw::Value* value)
    {
        if (value == nullptr || value->isNull()) {
            return 0;
        }
        if (value->isNumber() || value->stringPtr() != nullptr) {
            return static_cast<int64_t>(value->doubleValue());
        }
        malformed = true;
        return 0;
    }
};

// The unsigned-number rule: white space skipped, then the base the prefix
// names.
uint64_t deviceIdOf(const fw::Value* value)
{
    std::string text = textForm(value);
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0) {
        ++start;
    }
    text.erase(0, start);
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])) == 0) {
        return 0;
    }
    return YUBUtility::convertStringToNumber(text).value_or(0);
}

std::string fileNameOf(std::string entryName)
{
    for (char& c : entryName) {
        if (c == '\\') {
            c = '/';
        }
    }
    const size_t slash = entryName.find_last_of('/');
    return slash == std::string::npos ? entryName : entryName.substr(slash + 1);
}

std::optional<std::string> localBase()
{
    const auto manager = ClientViews::engineManager();
    const auto url = manager ? manager->getLocalHostUrl() : std::nullopt;
    return url ? std::optional<std::string>(url->absoluteString()) : std::nullopt;
}

std::optional<fw::URL> downloadURL(const std::string& name, const std::string& compId, int64_t revision)
{
    const auto base = localBase();
    if (!base) {
        return std::nullopt;
    }
    return fw::URL::fromString(*base + "/clouddoc/file/" + VQUtility::urlEncodedSegment(name) +
                               "?compId=" + VQUtility::urlEncodedQueryValue(compId) +
                               "&revision=" + std::to_string(revision));
}

std::optional<fw::URL> previewURL(const fw::Value* previewUri)
{
    const auto base = localBase();
    if (previewUri == nullptr || !base) {
        return std::nullopt;
    }
    return fw::URL::fromString(*base + previewUri->stringValue());
}

void setDeviceOf(VQDocument& document, uint64_t deviceId)
{
    document.setDeviceId(deviceId);
    if (auto name = YUBDocsCommander::getDeviceName(deviceId)) {
        document.setDeviceName(std::move(*name));
    }
}

const fw::Value* member(const fw::Dictionary& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

std::shared_ptr<VQDocument> listingEntry(const fw::Value& element)
{
    const fw::Dictionary* entry = element.asDictionary();
    if (entry == nullptr) {
        return nullptr;
    }
    Reader read;
    auto document = std::make_shared<VQDocument>();
    document->setEntryName(textForm(member(*entry, "name")));
    document->setCompId(integerOf(member(*entry, "compId")));
    document->setNumOfRevisions(integerOf(member(*entry, "numOfRevisions")));
    document->setVersion(integerOf(member(*entry, "version")));
    const fw::Value* latest = member(*entry, "latestRevision");
    const fw::Dictionary* revision = latest != nullptr ? latest->asDictionary() : nullptr;
    if (latest != nullptr && revision == nullptr) {
        return nullptr;
    }
    static const fw::Dictionary kNone;
    const fw::Dictionary& latestRevision = revision != nullptr ? *revision : kNone;
    document->setRevision(static_cast<int32_t>(read.number(member(latestRevision, "revision"), true)));
    document->setSize(static_cast<int32_t>(read.number(member(latestRevision, "size"), true)));
    document->setModifyTime(read.time(member(latestRevision, "lastChanged")));
    document->setUpdateDevice(static_cast<int64_t>(read.unsignedNumber(member(latestRevision, "updateDevice"))));
    setDeviceOf(*document, deviceIdOf(member(*entry, "originDevice")));
    document->setObjectId("R" + std::to_string(*document->revision()) + "_" + std::to_string(*document->compId()) +
                          "_" + document->entryName());
    document->setThumbRemoteUrl(previewURL(member(latestRevision, "previewUri")));
    document->setFileRemoteUrl(
        downloadURL(document->entryName(), std::to_string(*document->compId()), *document->revision()));
    document->setFileName(fileNameOf(document->entryName()));
    document->setIsConflict(*document->numOfRevisions() > 1 ? 1 : 0);
    return read.malformed ? nullptr : document;
}

std::shared_ptr<VQDocument> revisionEntry(const fw::Value& element, const fw::Dictionary& answer,
                                          const VQDocument& record)
{
    const fw::Dictionary* entry = element.asDictionary();
    if (entry == nullptr) {
        return nullptr;
    }
    Reader read;
    auto document = std::make_shared<VQDocument>();
    const std::string name = textForm(member(answer, "name"));
    document->setEntryName(name);
    document->setCompId(record.compId());
    document->setNumOfRevisions(integerOf(member(answer, "numOfRevisions")));
    document->setRevision(integerOf(member(*entry, "revision")));
    document->setSize(static_cast<int32_t>(read.number(member(*entry, "size"), true)));
    document->setModifyTime(read.time(member(*entry, "lastChanged")));
    const uint64_t device = read.unsignedNumber(member(*entry, "updateDevice"));
    document->setUpdateDevice(static_cast<int64_t>(device));
    setDeviceOf(*document, device);
    document->setObjectId("R" + std::to_string(*document->revision()) + "_" + name);
    document->setThumbRemoteUrl(previewURL(member(*entry, "previewUri")));
    document->setFileRemoteUrl(downloadURL(name, record.compId() ? std::to_string(*record.compId()) : std::string(),
                                           *document->revision()));
    document->setFileName(fileNameOf(record.entryName()));
    document->setIsConflict(*document->numOfRevisions() > 1 ? 1 : 0);
    return read.malformed ? nullptr : document;
}

std::shared_ptr<VQDocument> changeEntry(const fw::Value& element)
{
    const fw::Dictionary* entry = element.asDictionary();
    if (entry == nullptr) {
        return nullptr;
    }
    auto document = std::make_shared<VQDocument>();
    std::string name = textForm(member(*entry, "name"));
    size_t start = 0;
    while (start < name.size() && std::isspace(static_cast<unsigned char>(name[start])) != 0) {
        ++start;
    }
    document->setEntryName(name.substr(start));
    document->setCompId(integerOf(member(*entry, "compId")));
    document->setDeleteTime(integerOf(member(*entry, "isDeleted")));
    return document;
}

// Every element of `list` that reads whole, in order; the count of those
// left out is logged.
template <class Build>
YUBDocsCommander::DocumentList readElements(const fw::Array& list, const char* what, Build build)
{
    YUBDocsCommander::DocumentList documents;
    size_t skipped = 0;
    for (const fw::Value& element : list) {
        if (std::shared_ptr<VQDocument> document = build(element)) {
            documents.push_back(std::move(document));
        } else {
            ++skipped;
        }
    }
    if (skipped != 0) {
        YUBLOG("%zu malformed %s left out, %zu read", skipped, what, documents.size());
    }
    return documents;
}

// The answer's top-level object, or null when the text is not one.
std::optional<fw::Dictionary> answerObject(const std::string& text)
{
    std::optional<fw::Value> value = fw::JSON::parse(text);
    if (!value || value->asDictionary() == nullptr) {
        YUBLOG("The answer is not a JSON object (%zu bytes)", text.size());
        return std::nullopt;
    }
    return *value->asDictionary();
}

// The integer the result text begins with; 0 without one.
int32_t resultCode(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text).intValue() : 0;
}

std::string revisionText(const VQDocument& document)
{
    return document.revision() ? std::to_string(*document.revision()) : std::string();
}

std::string compIdText(const VQDocument& document)
{
    return document.compId() ? std::to_string(*document.compId()) : std::string();
}

} // namespace

std::optional<std::string> YUBDocsCommander::request(const std::string& path, const std::string& method,
                                                     const std::optional<fw::Dictionary>& parameters,
                                                     fw::ErrorPtr* error)
{
    const auto manager = ClientViews::engineManager();
    const auto base = localBase();
    std::string address = base.value_or(std::string());
    address += path;
    std::optional<fw::Data> body;
    const fw::Value* compId = parameters ? member(*parameters, "compId") : nullptr;
    if (compId != nullptr && method != "POST") {
        address += (path.find('?') == std::string::npos ? "?compId=" : "&compId=") +
                   VQUtility::urlEncodedQueryValue(compId->stringValue());
    } else if (parameters && (method == "POST" || method == "PUT")) {
        body = createJSONData(*parameters);
    }
    YUBLOG("%s %s, body of %zu bytes", method.c_str(), path.c_str(), body ? body->length() : size_t{0});

    int64_t code = fw::kURLErrorCannotConnectToHost;
    std::optional<std::string> description;
    std::optional<std::string> result;
    const auto url = base ? fw::URL::fromString(address) : std::nullopt;
    if (!url) {
        YUBLOG("No local service address");
        description = fw::makeURLError(code)->localizedDescription();
        result = std::to_string(code);
    } else {
        fw::URLRequest request(*url, 0);
        request.httpMethod = method;
        request.httpShouldHandleCookies = false;
        request.allHTTPHeaderFields = manager->getLocalHttpHeaders();
        if (body) {
            request.httpBody = *body;
        }
        std::shared_ptr<fw::HTTPURLResponse> response;
        fw::ErrorPtr transport;
        const std::optional<fw::Data> data = fw::URLConnection::sendSynchronousRequest(request, &response, &transport);
        const int status = response ? response->statusCode() : 0;
        if (status == 200) {
            code = 200;
            result = data ? data->utf8() : std::nullopt;
            if (transport) {
                description = transport->localizedDescription();
            }
        } else if (status != 0) {
            code = status;
            result = std::to_string(status);
            description = data ? data->utf8() : std::nullopt;
        } else {
            code = transport ? transport->code() : code;
            result = std::to_string(code);
            description = data && data->length() != 0 ? data->utf8()
                          : transport                  ? std::optional<std::string>(transport->localizedDescription())
                                                       : std::nullopt;
        }
        YUBLOG("status %d, answer of %zu bytes", status, data ? data->length() : size_t{0});
    }
    if (error != nullptr) {
        *error = fw::Error::make(kDocsRequestErrorDomain, code, description, std::to_string(code));
    }
    return result;
}

std::optional<fw::Data> YUBDocsCommander::createJSONData(const fw::Dictionary& parameters)
{
    std::optional<std::string> text = fw::JSON::write(fw::Value(parameters));
    if (!text) {
        return std::nullopt;
    }
    return fw::Data(*text);
}

void YUBDocsCommander::encodeOldDocName(std::string& text)
{
    static constexpr std::string_view kFrom = "moveFrom=";
    static constexpr std::string_view kCompId = "&compId=";
    const size_t from = text.find(kFrom);
    const size_t end = text.rfind(kCompId);
    if (from == std::string::npos || end == std::string::npos || end < from + kFrom.size()) {
        return;
    }
    const size_t start = from + kFrom.size();
    text.replace(start, end - start, *urlEncodedPercentString(text.substr(start, end - start)));
}

std::optional<std::string> YUBDocsCommander::urlEncodedPercentString(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    return VQUtility::urlEncodedQueryValue(*text);
}

std::optional<std::string> YUBDocsCommander::getDeviceName(uint64_t deviceId)
{
    const auto manager = ClientViews::engineManager();
    const auto devices = manager ? manager->devices() : nullptr;
    if (!devices) {
        return std::nullopt;
    }
    for (const auto& device : *devices) {
        if (device && device->deviceId() == deviceId) {
            return device->deviceName();
        }
    }
    return std::nullopt;
}

std::optional<YUBDocsCommander::DocumentList> YUBDocsCommander::ListDocs(fw::ErrorPtr* error)
{
    const std::optional<std::string> text = request("/clouddoc/dir", "GET", std::nullopt, error);
    if (!text) {
        return DocumentList();
    }
    const std::optional<fw::Dictionary> answer = answerObject(*text);
    if (!answer) {
        return std::nullopt;
    }
    const fw::Value* list = member(*answer, "fileList");
    if (list == nullptr) {
        return DocumentList();
    }
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    if (const fw::Value* version = member(*answer, "currentDirVersion")) {
        defaults->setObject(*version, kCurrentDirVersionKey);
    } else {
        defaults->removeObjectForKey(kCurrentDirVersionKey);
    }
    defaults->synchronize();
    if (list->asArray() == nullptr) {
        YUBLOG("The listing's fileList is not a list");
        return std::nullopt;
    }
    return readElements(*list->asArray(), "documents", listingEntry);
}

int32_t YUBDocsCommander::readConflictDocs(DocumentList& revisions, const VQDocument& document)
{
    fw::Dictionary parameters;
    if (document.compId()) {
        parameters["compId"] = fw::Value(*document.compId());
    }
    const std::optional<std::string> text = request(
        "/clouddoc/filemetadata/" + VQUtility::urlEncodedSegment(document.entryName()), "GET", parameters, nullptr);
    if (!text) {
        return 0;
    }
    const std::optional<fw::Dictionary> answer = answerObject(*text);
    if (!answer) {
        return -1;
    }
    const fw::Value* list = member(*answer, "revisionList");
    if (list == nullptr) {
        return 0;
    }
    if (list->asArray() == nullptr) {
        YUBLOG("The revisionList is not a list");
        return -1;
    }
    DocumentList read = readElements(*list->asArray(), "revisions", [&](const fw::Value& element) {
        return revisionEntry(element, *answer, document);
    });
    revisions.insert(revisions.end(), read.begin(), read.end());
    return 0;
}

int32_t YUBDocsCommander::moveDocument(const VQDocument& document, const std::string& newName)
{
    std::string path = "/clouddoc/file/" + VQUtility::urlEncodedSegment(newName) + "?moveFrom=" +
                       document.entryName() + "&compId=" + compIdText(document) + "&revision=" +
                       revisionText(document);
    encodeOldDocName(path);
    return resultCode(request(path, "POST", std::nullopt, nullptr));
}

int32_t YUBDocsCommander::deleteDocument(const VQDocument& document)
{
    const std::string path = "/clouddoc/file/" + VQUtility::urlEncodedSegment(document.entryName()) +
                             "?compId=" + compIdText(document) + "&revision=" + revisionText(document);
    return resultCode(request(path, "DELETE", std::nullopt, nullptr));
}

std::optional<std::string> YUBDocsCommander::deleteFile(const VQDocument& document, fw::ErrorPtr* error)
{
    fw::Dictionary parameters;
    if (document.compId()) {
        parameters["compId"] = fw::Value(*document.compId());
    }
    return request("/clouddoc/file/" + VQUtility::urlEncodedSegment(document.entryName()), "DELETE", parameters,
                   error);
}

std::optional<YUBDocsCommander::DocumentList> YUBDocsCommander::getDataSetChangeList(
    const std::string& version, std::optional<std::string>* currentVersion)
{
    const auto manager = ClientViews::engineManager();
    const uint64_t dataset = manager ? manager->docsDatasetId() : 0;
    const std::optional<std::string> text =
        request("/ds/datasetchanges/" + std::to_string(dataset) + "?changeSince=" +
                    VQUtility::urlEncodedQueryValue(version),
                "GET", std::nullopt, nullptr);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<fw::Dictionary> answer = answerObject(*text);
    if (!answer) {
        return std::nullopt;
    }
    if (currentVersion != nullptr) {
        const fw::Value* current = member(*answer, "currentVersion");
        *currentVersion = current != nullptr ? std::optional<std::string>(current->stringValue()) : std::nullopt;
    }
    const fw::Value* list = member(*answer, "changeList");
    if (list == nullptr) {
        return DocumentList();
    }
    if (list->asArray() == nullptr) {
        YUBLOG("The changeList is not a list");
        return std::nullopt;
    }
    return readElements(*list->asArray(), "changes", changeEntry);
}
