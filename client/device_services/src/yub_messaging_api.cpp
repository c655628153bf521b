#include "yub_messaging_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client_log.h"
#include "client_views.h"
#include "device_layer.h"
#include "engine_manager_view.h"
#include "fw_date.h"
#include "fw_json.h"
#include "fw_queue.h"
#include "vq_records.h"
#include "vq_utility.h"
#include "yub_ccdlh_commander.h"
#include "yub_data_access_service.h"
#include "yub_error_manager.h"

namespace {

constexpr const char* kLogClass = YUBMessagingApi::kLogClass;
using device_layer::checkLayer;
using device_layer::kInvalidParameter;
using device_layer::kNotStarted;

// The facade's data access service (the shared one, which behaves the same,
// where the facade gives none).
std::shared_ptr<YUBDataAccessService> stores()
{
    const auto facade = ClientViews::facade();
    std::shared_ptr<YUBDataAccessService> service = facade ? facade->getDataAccessService() : nullptr;
    return service ? service : YUBDataAccessService::sharedInstance();
}

std::optional<uint64_t> localDeviceId()
{
    const auto manager = ClientViews::engineManager();
    const auto device = manager ? manager->localDevice() : nullptr;
    return device ? std::optional<uint64_t>(device->deviceId()) : std::nullopt;
}

// This phone's device id once the layer may be used; else none with the
// reason in `error`.
std::optional<uint64_t> readyDeviceId(fw::ErrorPtr* error)
{
    if (fw::ErrorPtr refused = checkLayer()) {
        fw::setError(error, std::move(refused));
        return std::nullopt;
    }
    const auto local = localDeviceId();
    if (!local) {
        fw::setError(error, YUBErrorManager::errorWithError(
                                fw::Error::make(kCcdErrorDomain, 0, std::string("No local device."))));
    }
    return local;
}

bool notWrittenYet(const fw::ErrorPtr& error)
{
    return error && error->underlyingError() && error->underlyingError()->code() == 404;
}

fw::ErrorPtr notAnObject()
{
    return fw::Error::make(fw::kFoundationErrorDomain, fw::kPropertyListReadCorruptError,
                           std::string("The store does not hold a JSON object."));
}

// The store's object: empty for a store never written; none with the
// step's error in *failure (the data access service's or the parser's).
std::optional<fw::Dictionary> readStore(const std::string& storeId, fw::ErrorPtr* failure)
{
    fw::ErrorPtr error;
    const std::optional<fw::Data> body = stores()->getStoreContentsWithStoreId(storeId, &error);
    if (!body) {
        if (notWrittenYet(error)) {
            return fw::Dictionary();
        }
        *failure = error;
        return std::nullopt;
    }
    fw::ErrorPtr parseError;
    std::optional<fw::Value> value = fw::JSON::parse(*body, {}, &parseError);
    if (!value || value->asDictionary() == nullptr) {
        *failure = parseError ? parseError : notAnObject();
        return std::nullopt;
    }
    return *value->asDictionary();
}

std::optional<std::string> textOf(const fw::Dictionary& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : std::optional<std::string>(found->second.stringValue());
}

struct Entry {
    std::string sendTime;
    std::string dataStoreId;
};

std::vector<Entry> entriesOf(const fw::Dictionary& index)
{
    std::vector<Entry> entries;
    const auto list = index.find("message");
    if (list == index.end() || list->second.asArray() == nullptr) {
        return entries;
    }
    for (const fw::Value& element : *list->second.asArray()) {
        if (const fw::Dictionary* entry = element.asDictionary()) {
            entries.push_back(Entry{textOf(*entry, "sendTime").value_or(""), textOf(*entry, "dataStoreId").value_or("")});
        }
    }
    return entries;
}

bool earlier(const Entry& a, const Entry& b)
{
    return YUBMessagingApi::compareDoubleString(a.sendTime, b.sendTime) < 0;
}

// Milliseconds of a time text, and the text of milliseconds.
int64_t millisecondsOf(const std::string& time)
{
    return std::llround(fw::Value(time).doubleValue() * 1000.0);
}

std::string timeText(int64_t milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

fw::ErrorPtr rawSend(uint64_t deviceId, const fw::Data& data)
{
    const auto manager = ClientViews::engineManager();
    const auto commander = manager ? manager->ccdlhCommander() : nullptr;
    if (!commander) {
        return YUBErrorManager::errorWithErrorCode(kNotStarted);
    }
    const fw::ErrorPtr engine =
        commander->sendUniDirMessageToDstDeviceId(deviceId, fw::Data(data.base64EncodedString()));
    if (engine && engine->code() == 200) {
        return nullptr;
    }
    return YUBErrorManager::errorWithError(engine ? engine : fw::Error::make(kCcdErrorDomain, 0));
}

std::optional<std::string> storeText(const fw::JSON::Object& object, fw::ErrorPtr* error)
{
    return VQUtility::createJSONStringWithJSONObject(object, error);
}

} // namespace

std::shared_ptr<YUBMessagingApi> YUBMessagingApi::sharedInstance()
{
    static const std::shared_ptr<YUBMessagingApi> instance = std::make_shared<YUBMessagingApi>();
    return instance;
}

std::string YUBMessagingApi::createStringWithCurrentTime()
{
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", fw::Date::now().timeIntervalSince1970());
    return text;
}

std::string YUBMessagingApi::createLastSentTimeStoreIdFromSrcDeviceId(uint64_t srcDeviceId, uint64_t dstDeviceId)
{
    return "msg-" + std::to_string(srcDeviceId) + "-" + std::to_string(dstDeviceId);
}

std::string YUBMessagingApi::createLastReadTimeStoreIdFromSrcDeviceId(uint64_t srcDeviceId, uint64_t dstDeviceId)
{
    return "rmsg-" + std::to_string(srcDeviceId) + "-" + std::to_string(dstDeviceId);
}

std::optional<std::string> YUBMessagingApi::createDataStoreIdWithDstDeviceId(uint64_t dstDeviceId, long index)
{
    const auto local = localDeviceId();
    if (!local) {
        return std::nullopt;
    }
    return createLastSentTimeStoreIdFromSrcDeviceId(*local, dstDeviceId) + "-data-" + std::to_string(index);
}

int YUBMessagingApi::compareDoubleString(const std::optional<std::string>& first,
                                         const std::optional<std::string>& second)
{
    const double a = first ? fw::Value(*first).doubleValue() : 0.0;
    const double b = second ? fw::Value(*second).doubleValue() : 0.0;
    return a < b ? -1 : (a > b ? 1 : 0);
}

fw::ErrorPtr YUBMessagingApi::sendUnencodedMessageToDstDeviceId(uint64_t deviceId, const fw::Data& data)
{
    YUBLOG("%zu bytes to device %llu", data.length(), static_cast<unsigned long long>(deviceId));
    return rawSend(deviceId, data);
}

fw::ErrorPtr YUBMessagingApi::sendUniDirMessageToDeviceId(uint64_t deviceId, const fw::Data& data)
{
    if (fw::ErrorPtr refused = checkLayer()) {
        return refused;
    }
    const std::optional<std::string> text = data.utf8();
    if (text && (text->starts_with("#MSG") || text->starts_with("#RMSG"))) {
        YUBLOG("Refused: a payload of %zu bytes in the stores' announcement form", data.length());
        return YUBErrorManager::errorWithErrorCode(kInvalidParameter);
    }
    return sendUnencodedMessageToDstDeviceId(deviceId, data);
}

std::optional<std::vector<std::string>> YUBMessagingApi::sendMessageToDeviceId(uint64_t deviceId,
                                                                               const std::string& data,
                                                                               fw::ErrorPtr* error)
{
    const auto local = readyDeviceId(error);
    if (!local) {
        return std::nullopt;
    }
    const auto fail = [error](const fw::ErrorPtr& step) {
        fw::setError(error, YUBErrorManager::errorWithError(step));
        return std::nullopt;
    };
    std::lock_guard<std::mutex> lock(indexMutex_);
    const std::string indexId = createLastSentTimeStoreIdFromSrcDeviceId(*local, deviceId);
    fw::ErrorPtr failure;
    const std::optional<fw::Dictionary> index = readStore(indexId, &failure);
    if (!index) {
        return fail(failure);
    }
    std::vector<Entry> entries = entriesOf(*index);

    // Send times order the entries: a clock that stands or steps back still
    // gives a time after every one in the index.
    std::string sendTime = createStringWithCurrentTime();
    std::optional<std::string> latest = textOf(*index, "lastSentTime");
    for (const Entry& entry : entries) {
        if (!latest || compareDoubleString(entry.sendTime, latest) > 0) {
            latest = entry.sendTime;
        }
    }
    if (latest && compareDoubleString(sendTime, latest) <= 0) {
        sendTime = timeText(millisecondsOf(*latest) + 1);
    }

    std::optional<std::vector<std::string>> replaced;
    std::string slot;
    if (entries.size() < kIndexCapacity) {
        slot = *createDataStoreIdWithDstDeviceId(deviceId, static_cast<long>(entries.size()));
        entries.push_back(Entry{sendTime, slot});
    } else {
        Entry& oldest = *std::min_element(entries.begin(), entries.end(), earlier);
        replaced = std::vector<std::string>{oldest.sendTime};
        slot = oldest.dataStoreId;
        oldest.sendTime = sendTime;
    }

    // The slot before the index, so an index entry always finds its slot.
    fw::ErrorPtr writerError;
    const std::optional<std::string> slotText = storeText(fw::JSON::Object().add("data", data), &writerError);
    if (!slotText) {
        return fail(writerError);
    }
    if (fw::ErrorPtr written = stores()->setStoreContentsWithStoreId(slot, 0, *slotText)) {
        return fail(written);
    }
    std::vector<fw::JSON::Object> messages;
    for (const Entry& entry : entries) {
        messages.push_back(fw::JSON::Object().add("sendTime", entry.sendTime).add("dataStoreId", entry.dataStoreId));
    }
    const std::optional<std::string> indexText =
        storeText(fw::JSON::Object().add("lastSentTime", sendTime).add("message", std::move(messages)), &writerError);
    if (!indexText) {
        return fail(writerError);
    }
    if (fw::ErrorPtr written = stores()->setStoreContentsWithStoreId(indexId, 0, *indexText)) {
        return fail(written);
    }
    YUBLOG("Stored %zu bytes for device %llu in %s", data.size(), static_cast<unsigned long long>(deviceId),
           slot.c_str());
    if (fw::ErrorPtr sent = sendUnencodedMessageToDstDeviceId(deviceId, fw::Data(std::string(kNewMessagePayload)))) {
        return fail(sent);
    }
    return replaced;
}

std::optional<std::vector<YUBMessageIndex>> YUBMessagingApi::readMessageAsyncFromDeviceId(uint64_t deviceId,
                                                                                          ContentHandler handler,
                                                                                          fw::ErrorPtr* error)
{
    const auto local = readyDeviceId(error);
    if (!local) {
        return std::nullopt;
    }
    if (!handler) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kInvalidParameter));
        return std::nullopt;
    }
    fw::ErrorPtr failure;
    const std::optional<fw::Dictionary> index =
        readStore(createLastSentTimeStoreIdFromSrcDeviceId(deviceId, *local), &failure);
    const std::string markId = createLastReadTimeStoreIdFromSrcDeviceId(deviceId, *local);
    const std::optional<fw::Dictionary> mark = index ? readStore(markId, &failure) : std::nullopt;
    if (!index || !mark) {
        fw::setError(error, YUBErrorManager::errorWithError(failure));
        return std::nullopt;
    }
    const std::optional<std::string> lastRead = textOf(*mark, "lastReadTime");
    std::vector<Entry> unread;
    if (compareDoubleString(textOf(*index, "lastSentTime"), lastRead) > 0) {
        for (const Entry& entry : entriesOf(*index)) {
            if (compareDoubleString(entry.sendTime, lastRead) > 0) {
                unread.push_back(entry);
            }
        }
    }
    // A ring replacement puts a newer message before older ones: the host
    // gets them by send time, so the read mark only ever moves forward.
    std::stable_sort(unread.begin(), unread.end(), earlier);
    std::vector<YUBMessageIndex> answer;
    for (const Entry& entry : unread) {
        answer.emplace_back(deviceId, entry.sendTime);
    }
    YUBLOG("%zu unread from device %llu", unread.size(), static_cast<unsigned long long>(deviceId));

    fw::dispatch::async(fw::dispatch::globalQueue(), [deviceId, unread, lastRead, markId, handler] {
        std::optional<std::string> markTime = lastRead;
        for (const Entry& entry : unread) {
            fw::ErrorPtr stepError;
            const std::optional<fw::Dictionary> slot = readStore(entry.dataStoreId, &stepError);
            if (!slot) {
                handler(0, std::nullopt, std::nullopt, stepError);
                return;
            }
            handler(deviceId, entry.sendTime, textOf(*slot, "data"), nullptr);
            if (compareDoubleString(entry.sendTime, markTime) <= 0) {
                continue;
            }
            const std::optional<std::string> markText =
                storeText(fw::JSON::Object().add("lastReadTime", entry.sendTime), &stepError);
            fw::ErrorPtr written = markText ? stores()->setStoreContentsWithStoreId(markId, 0, *markText) : stepError;
            if (written) {
                handler(0, std::nullopt, std::nullopt, written);
                return;
            }
            markTime = entry.sendTime;
            if (fw::ErrorPtr sent = rawSend(deviceId, fw::Data(std::string(YUBMessagingApi::kReadPayload)))) {
                handler(0, std::nullopt, std::nullopt, sent);
                return;
            }
        }
    });
    return answer;
}

std::optional<std::string> YUBMessagingApi::getLastReadTimeWithDeviceId(uint64_t deviceId, fw::ErrorPtr* error)
{
    const auto local = readyDeviceId(error);
    if (!local) {
        return std::nullopt;
    }
    fw::ErrorPtr failure;
    const std::optional<fw::Dictionary> mark =
        readStore(createLastReadTimeStoreIdFromSrcDeviceId(*local, deviceId), &failure);
    if (!mark) {
        fw::setError(error, YUBErrorManager::errorWithError(failure));
        return std::nullopt;
    }
    fw::setError(error, nullptr);
    return textOf(*mark, "lastReadTime");
}
