// The help screen's data: departments, categories and FAQ entries from the
// online FAQ service in the user's language, and offline pages from the
// client layer's bundle when the network may not be used.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "client_log.h"
#include "fw_date.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "manager_settings.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "vq_utility.h"

namespace {

constexpr const char* kHelpErrorDomain = "Online FAQ";
constexpr double kHelpTimeout = 30;
constexpr size_t kMaxPageLength = size_t(4) << 20;

fw::ErrorPtr helpError(int64_t code)
{
    return fw::Error::make(kHelpErrorDomain, code);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The member as text with leading blanks and line breaks skipped; none when
// absent, null or nothing remains.
std::optional<std::string> textField(const fw::Dictionary& element, const char* member)
{
    const auto found = element.find(member);
    if (found == element.end() || found->second.isNull()) {
        return std::nullopt;
    }
    const std::string text = found->second.stringValue();
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    return first == text.end() ? std::nullopt : std::optional<std::string>(std::string(first, text.end()));
}

int64_t integerField(const fw::Dictionary& element, const char* member)
{
    const auto found = element.find(member);
    return found == element.end() ? 0 : fw::leadingInteger(found->second.stringValue());
}

// The answer's status: an integer, or a text that begins with one; -1 for
// anything else.
int64_t answerStatus(const fw::Value& answer)
{
    const fw::Value* status = answer.find("intStatus");
    if (status == nullptr) {
        return -1;
    }
    if (const auto number = status->asInt64()) {
        return *number;
    }
    const std::string* text = status->stringPtr();
    if (text == nullptr) {
        return -1;
    }
    size_t at = 0;
    while (at < text->size() && isBlank((*text)[at])) {
        ++at;
    }
    if (at < text->size() && (*text)[at] == '+') {
        ++at;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data() + at, text->data() + text->size(), value);
    return ec == std::errc() && end != text->data() + at ? value : -1;
}

bool isWebLink(const std::string& link)
{
    const auto url = fw::URL::fromString(link);
    if (!url) {
        return false;
    }
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && !url->host().empty();
}

enum class RecordKind { department, category, faq };

// One element of "Data" as a record; none when it is not a JSON object.
std::optional<fw::Dictionary> helpRecord(const fw::Value& element, RecordKind kind)
{
    const fw::Dictionary* fields = element.asDictionary();
    if (fields == nullptr) {
        return std::nullopt;
    }
    fw::Dictionary record;
    const auto text = [&](const char* key, const char* member) {
        if (auto value = textField(*fields, member)) {
            record[key] = fw::Value(std::move(*value));
        }
    };
    record["DeptID"] = fw::Value(static_cast<long long>(integerField(*fields, "DeptID")));
    if (kind != RecordKind::department) {
        record["CategoryID"] = fw::Value(static_cast<long long>(integerField(*fields, "CategoryID")));
    }
    if (kind == RecordKind::faq) {
        text("faqID", "FaqID");
        text("Title", "Title");
        text("content", "content");
        // Links are opened as pages: only web links are passed on.
        if (auto link = textField(*fields, "LinkURL"); link && isWebLink(*link)) {
            record["LinkURL"] = fw::Value(std::move(*link));
        }
    }
    text("DeptName", "DeptName");
    if (kind != RecordKind::department) {
        text("CategoryName", "CategoryName");
    }
    text("DeptPic", "DeptPic");
    if (kind != RecordKind::department) {
        text("categoryPic", "categoryPic");
    }
    return record;
}

// Every element of "Data" as a record; none when "Data" is not an array or
// an element is not a JSON object.
std::optional<VQCCDManager::HelpRecords> helpRecords(const fw::Value& data, RecordKind kind)
{
    const fw::Array* elements = data.asArray();
    if (elements == nullptr) {
        return std::nullopt;
    }
    VQCCDManager::HelpRecords records;
    for (const fw::Value& element : *elements) {
        auto record = helpRecord(element, kind);
        if (!record) {
            return std::nullopt;
        }
        records.push_back(std::move(*record));
    }
    return records;
}

constexpr const char* kLogClass = VQCCDManager::kLogClass;

// The records of the answer's "Data"; none, logged under `operation`,
// without "Data" or when it is not a list of objects.
std::optional<VQCCDManager::HelpRecords> dataRecords(const fw::Value& answer, RecordKind kind, const char* operation)
{
    const fw::Value* data = answer.find("Data");
    if (data == nullptr) {
        YUBLOG("%s is NSNull", operation);
        return std::nullopt;
    }
    auto records = helpRecords(*data, kind);
    if (!records) {
        YUBLOG("%s Error! Fail to parse directory. \"Data\" is not a list of objects.", operation);
    }
    return records;
}

} // namespace

std::string VQCCDManager::getHelpFaqLanguageCode()
{
    return VQUtility::getLangCodeFromHelpFapTableWithLocale(std::nullopt);
}

std::optional<fw::Value> VQCCDManager::fetchHelpAnswer(const std::string& query, int64_t* failure)
{
    return fetchHelpUrl(ClientSettings::get(kHelpFaqBaseUrl) + query, failure);
}

std::optional<fw::Value> VQCCDManager::fetchHelpUrl(const std::string& urlText, int64_t* failure)
{
    const auto url = fw::URL::fromString(urlText);
    if (!url || url->scheme() != "https") {
        YUBLOG("Error! The help service's address is not an https address.");
        *failure = kErrorMissingArgument;
        return std::nullopt;
    }
    fw::URLRequest request(*url, kHelpTimeout);
    std::shared_ptr<fw::HTTPURLResponse> response;
    fw::ErrorPtr error;
    const auto body = fw::URLConnection::sendSynchronousRequest(request, &response, &error);
    YUBLOG("%s: error %lli, %zu bytes", url->absoluteString().c_str(),
           static_cast<long long>(error ? error->code() : 0), body ? body->length() : size_t(0));
    if (!body) {
        *failure = error && error->code() < 0 ? error->code() : -1;
        return std::nullopt;
    }
    YUBLOG("%.*s", static_cast<int>(body->length()), body->bytes().data());
    auto answer = fw::JSON::parse(*body);
    if (!answer) {
        *failure = -1;
    }
    return answer;
}

std::optional<fw::Value> VQCCDManager::getHttpResponseToJson(const std::string& url)
{
    int64_t failure = 0;
    return fetchHelpUrl(url, &failure);
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::helpDepartments(fw::ErrorPtr* error, int64_t* failure)
{
    const auto answer = fetchHelpAnswer("/dept?langcode=" + getHelpFaqLanguageCode() + "&os=ios", failure);
    if (!answer) {
        return std::nullopt;
    }
    auto records = dataRecords(*answer, RecordKind::department, "getHelpRootCategory");
    if (records && error != nullptr) {
        *error = helpError(answerStatus(*answer));
    }
    return records;
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::getHelpRootCategory(fw::ErrorPtr* error)
{
    int64_t failure = 0;
    return helpDepartments(error, &failure);
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::getHelpChildCategory(int64_t departmentId)
{
    int64_t failure = 0;
    const auto answer = fetchHelpAnswer(
        "/category?langcode=" + getHelpFaqLanguageCode() + "&os=ios&deptId=" + std::to_string(departmentId), &failure);
    if (!answer) {
        return std::nullopt;
    }
    return dataRecords(*answer, RecordKind::category, "getHelpChildCategory");
}

VQCCDManager::HelpRecords VQCCDManager::getFaqData(const fw::Value& answer)
{
    HelpRecords entries;
    const fw::Value* data = answer.find("Data");
    const fw::Array* elements = data != nullptr ? data->asArray() : nullptr;
    if (elements == nullptr) {
        YUBLOG("getFaqData Error! Fail to parse directory. \"Data\" is not a list.");
        return entries;
    }
    for (const fw::Value& element : *elements) {
        auto entry = helpRecord(element, RecordKind::faq);
        if (!entry) {
            YUBLOG("getFaqData Error! Fail to parse directory. An element is not an object.");
            break;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::getHelpFaq(int64_t departmentId, int64_t categoryId)
{
    int64_t failure = 0;
    const auto answer =
        fetchHelpAnswer("/faq?langcode=" + getHelpFaqLanguageCode() + "&os=ios&deptId=" + std::to_string(departmentId) +
                            "&categoryid=" + std::to_string(categoryId),
                        &failure);
    if (!answer) {
        return std::nullopt;
    }
    if (answer->find("Data") == nullptr) {
        YUBLOG("getHelpFaq is NSNull");
        return std::nullopt;
    }
    return getFaqData(*answer);
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::departmentFaq(int64_t departmentId, fw::ErrorPtr* error,
                                                                     int64_t* failure)
{
    const auto answer = fetchHelpAnswer(
        "/deptfaq?langcode=" + getHelpFaqLanguageCode() + "&os=ios&deptId=" + std::to_string(departmentId), failure);
    if (!answer) {
        return std::nullopt;
    }
    const int64_t status = answerStatus(*answer);
    if (error != nullptr) {
        *error = helpError(status);
    }
    if (status != 0) {
        return std::nullopt;
    }
    if (answer->find("Data") == nullptr) {
        YUBLOG("getHelpRootCategoryFaq is NSNull");
        return std::nullopt;
    }
    return getFaqData(*answer);
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::getHelpRootCategoryFaq(int64_t departmentId, fw::ErrorPtr* error)
{
    int64_t failure = 0;
    return departmentFaq(departmentId, error, &failure);
}

std::optional<VQCCDManager::HelpRecords> VQCCDManager::getHelpAllFaq(fw::ErrorPtr* error)
{
    // No answer is a failure with the transport's code, never an empty
    // list that reads as success.
    const auto report = [error](const fw::ErrorPtr& result, int64_t failure) {
        if (error != nullptr) {
            *error = result ? helpError(result->code()) : helpError(failure);
        }
        return result ? result->code() : failure;
    };
    fw::ErrorPtr departmentsError;
    int64_t failure = 0;
    const auto departments = helpDepartments(&departmentsError, &failure);
    if (report(departmentsError, failure) != 0) {
        return std::nullopt;
    }
    HelpRecords entries;
    if (!departments) {
        return entries;
    }
    for (const fw::Dictionary& department : *departments) {
        const auto id = department.find("DeptID");
        fw::ErrorPtr departmentError;
        failure = 0;
        const auto found =
            departmentFaq(id != department.end() ? id->second.longLongValue() : 0, &departmentError, &failure);
        report(departmentError, failure);
        if (found) {
            entries.insert(entries.end(), found->begin(), found->end());
        }
    }
    return entries;
}

std::vector<const char*> VQCCDManager::offlinePagePrefixes() const
{
    switch (serviceType()) {
    case 0:
        return {"9902001-iOS-", "9908003-iOS-"};
    case 1:
        return {"9904001-iOS-", "9904002-iOS-", "9908003-iOS-"};
    case 2:
        return {"9905001-iOS-", "9908003-iOS-"};
    case 4:
        return {"9903001-iOS-", "9908003-iOS-"};
    default:
        return {"9908003-iOS-"};
    }
}

VQCCDManager::HelpRecords VQCCDManager::getOfflineCatagory()
{
    HelpRecords entries;
    for (const char* prefix : offlinePagePrefixes()) {
        entries.push_back(getOfflineDictionary(prefix));
    }
    return entries;
}

fw::Dictionary VQCCDManager::getOfflineDictionary(const std::string& prefix)
{
    fw::Dictionary entry;
    const auto bundle = YUBBundle::bundle();
    const auto path = bundle ? bundle->pathForResource(prefix + getHelpFaqLanguageCode(), "html") : std::nullopt;
    if (!path) {
        return entry;
    }
    const auto page = fw::readFile(*path, kMaxPageLength);
    const auto text = page ? page->utf8() : std::nullopt;
    if (auto title = getFAQTitle(text)) {
        entry["Title"] = fw::Value(std::move(*title));
    }
    entry["LinkURL"] = fw::Value(*path);
    return entry;
}

std::optional<std::string> VQCCDManager::getFAQTitle(const std::optional<std::string>& html)
{
    static constexpr std::string_view kMarker = "class=\"maintitle2\">";
    if (!html) {
        return std::nullopt;
    }
    const size_t marker = html->find(kMarker);
    if (marker == std::string::npos) {
        return std::nullopt;
    }
    const size_t start = marker + kMarker.size();
    const size_t end = html->find("</div>", start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string title = html->substr(start, end - start);
    const auto first = std::find_if_not(title.begin(), title.end(), isBlank);
    title.erase(title.begin(), first);
    while (!title.empty() && isBlank(title.back())) {
        title.pop_back();
    }
    static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
        {"&quot;", "\""},     {"&#224;", "\u00e0"}, {"&#227;", "\u00e3"}, {"&#225;", "\u00e1"},
        {"&#231;", "\u00e7"}, {"&#245;", "\u00f5"}, {"&#250;", "\u00fa"}, {"&#233;", "\u00e9"},
        {"&#39;", "'"},       {"&#228;", "\u00e4"}, {"&#232;", "\u00e8"}, {"&#191;", "\u00bf"},
        {"&#243;", "\u00f3"}, {"&#229;", "\u00e5"}, {"&#246;", "\u00f6"}, {"&#237;", "\u00ed"},
    };
    for (const auto& [reference, character] : kReferences) {
        for (size_t at = title.find(reference); at != std::string::npos;
             at = title.find(reference, at + character.size())) {
            title.replace(at, reference.size(), character);
        }
    }
    return title;
}
