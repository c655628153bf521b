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
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "fw_ui_application.h"
#include "fw_urlloading.h"
#include "vq_reachability.h"
#include "vq_records.h"
#include "vq_utility.h"
#include "yub_ccdlh_commander.h"
#include "yub_data_access_service.h"
#include "yub_error_manager.h"

namespace {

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
            entries.push_back(
                Entry{textOf(*entry, "sendTime").value_or(""), textOf(*entry, "dataStoreId").value_or("")});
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

std::optional<std::vector<std::string>>
YUBMessagingApi::sendMessageToDeviceId(uint64_t deviceId, const std::string& data, fw::ErrorPtr* error)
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

std::optional<std::vector<YUBMessageIndex>>
YUBMessagingApi::readMessageAsyncFromDeviceId(uint64_t deviceId, ContentHandler handler, fw::ErrorPtr* error)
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

// Receiving: the notification connection, its lines and the search.

namespace {

fw::ErrorPtr overlongLineError()
{
    return fw::Error::make(fw::kFoundationErrorDomain, fw::kPropertyListReadCorruptError,
                           std::string("A message line longer than 64 KiB was dropped."));
}

fw::ErrorPtr streamEndedError()
{
    return fw::Error::make(fw::kFoundationErrorDomain, fw::kPropertyListReadCorruptError,
                           std::string("The message stream ended."));
}

} // namespace

// Hands one connection's events to the messaging object, which it holds
// weakly: a connection left behind never keeps the object alive.
class YUBMessagingApi::Listener final : public fw::URLConnectionDelegate {
public:
    explicit Listener(std::weak_ptr<YUBMessagingApi> api) : api_(std::move(api)) {}
    void didReceiveResponse(fw::URLConnection& connection, const std::shared_ptr<fw::HTTPURLResponse>&) override
    {
        if (auto api = api_.lock()) {
            api->connectionDidReceiveResponse(connection);
        }
    }
    void didReceiveData(fw::URLConnection& connection, const fw::Data& data) override
    {
        if (auto api = api_.lock()) {
            api->connectionDidReceiveData(connection, data);
        }
    }
    void didFailWithError(fw::URLConnection& connection, const fw::ErrorPtr& error) override
    {
        if (auto api = api_.lock()) {
            api->connectionDidFailWithError(connection, error);
        }
    }
    void didFinishLoading(fw::URLConnection& connection) override
    {
        if (auto api = api_.lock()) {
            api->connectionDidFinishLoading(connection);
        }
    }

private:
    std::weak_ptr<YUBMessagingApi> api_;
};

YUBMessagingApi::~YUBMessagingApi()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    if (std::shared_ptr<fw::URLConnection> open = connection_.get()) {
        open->cancel();
    }
}

std::shared_ptr<YUBMessagingApiDelegate> YUBMessagingApi::delegate() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return delegate_.lock();
}

double YUBMessagingApi::backOffSeconds(int32_t count)
{
    double seconds = 1.0;
    for (int32_t i = 1; i < count && seconds < kMaxBackOffSeconds; ++i) {
        seconds *= 2.0;
    }
    return std::min(seconds, kMaxBackOffSeconds);
}

void YUBMessagingApi::setDelegate(const std::shared_ptr<YUBMessagingApiDelegate>& delegate)
{
    std::lock_guard<std::mutex> instance(instanceMutex_);
    uint64_t generation = 0;
    uint64_t delegateGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        delegate_ = delegate;
        generation = ++generation_;
        delegateGeneration = ++delegateGeneration_;
    }
    YUBLOG("Delegate %s", delegate ? "set" : "cleared");
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    if (!delegate) {
        if (std::shared_ptr<fw::URLConnection> open = connection_.get()) {
            open->cancel();
            connection_.set(nullptr);
        }
        return;
    }
    retryConnectionCount_.store(0);
    if (!connection_.get()) {
        openConnection(generation);
    }
    const std::weak_ptr<YUBMessagingApi> weak = weak_from_this();
    const auto stillCurrent = [weak, delegateGeneration]() -> std::shared_ptr<YUBMessagingApi> {
        auto self = weak.lock();
        if (!self) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(self->stateMutex_);
        return self->delegateGeneration_ == delegateGeneration ? self : nullptr;
    };
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, stillCurrent] {
        // Every setting searches; only the latest adds the observers.
        if (auto api = weak.lock()) {
            api->searchAllUnreadMessageToDelegate();
        }
        auto self = stillCurrent();
        if (!self) {
            return;
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, stillCurrent] {
            auto self = stillCurrent();
            if (!self) {
                return;
            }
            std::lock_guard<std::mutex> instance(self->instanceMutex_);
            fw::NotificationCenter::defaultCenter()->addObserver(self.get(), kVQNetworkReachabilityChangedNotification,
                                                                 nullptr, [weak](const fw::Notification& notification) {
                                                                     if (auto api = weak.lock()) {
                                                                         api->handleReachabilityChanged(notification);
                                                                     }
                                                                 });
        });
        std::lock_guard<std::mutex> instance(self->instanceMutex_);
        fw::NotificationCenter::defaultCenter()->addObserver(self.get(),
                                                             fw::ui::ApplicationWillEnterForegroundNotification,
                                                             nullptr, [weak](const fw::Notification& notification) {
                                                                 if (auto api = weak.lock()) {
                                                                     api->appWillEnterForeground(notification);
                                                                 }
                                                             });
    });
}

void YUBMessagingApi::openConnection(uint64_t generation)
{
    const std::weak_ptr<YUBMessagingApi> weak = weak_from_this();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, generation] {
        auto self = weak.lock();
        const auto manager = ClientViews::engineManager();
        const auto commander = manager ? manager->ccdlhCommander() : nullptr;
        if (!self || !commander) {
            return;
        }
        std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
        const auto stillWanted = [&] {
            return self->generation_ == generation && self->delegate_.lock() && !self->connection_.get();
        };
        {
            std::lock_guard<std::mutex> lock(self->stateMutex_);
            if (!stillWanted()) {
                return;
            }
        }
        // Made and started out of this object's locks: the connection calls
        // its delegate under its own lock, and those calls take ours, so
        // starting it under ours would take the two the other way round. It
        // starts on this worker's loop, which runs below: no event of it
        // comes before it is the current one.
        std::shared_ptr<fw::URLConnection> connection =
            commander->getMessageNotificationWithDelegate(std::make_shared<Listener>(weak));
        if (!connection) {
            return;
        }
        bool current = false;
        {
            std::lock_guard<std::recursive_mutex> delivery(self->deliveryMutex_);
            std::lock_guard<std::mutex> lock(self->stateMutex_);
            current = stillWanted();
            if (current) {
                self->reader_ = MessageLineReader();
                self->connection_.set(connection);
            }
        }
        if (!current) {
            connection->cancel(); // a newer setting or an end came meanwhile
            return;
        }
        YUBLOG("Notification connection opened");
        self.reset();
        loop->run();
    });
}

bool YUBMessagingApi::isCurrent(const fw::URLConnection& connection) const
{
    return connection_.get().get() == &connection;
}

void YUBMessagingApi::handleReachabilityChanged(const fw::Notification& notification)
{
    const auto reachability = std::static_pointer_cast<VQReachability>(notification.object);
    if (delegate() && reachability && reachability->currentReachabilityStatus() != 0) {
        searchAllUnreadMessageToDelegate();
    }
}

void YUBMessagingApi::appWillEnterForeground(const fw::Notification&)
{
    if (delegate()) {
        searchAllUnreadMessageToDelegate();
    }
}

void YUBMessagingApi::searchAllUnreadMessageToDelegate()
{
    const std::shared_ptr<YUBMessagingApiDelegate> target = delegate();
    if (!target) {
        return;
    }
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
    const auto facade = ClientViews::facade();
    const auto local = localDeviceId();
    fw::ErrorPtr error;
    const std::optional<std::vector<uint64_t>> devices = facade ? facade->getDeviceIdsError(&error) : std::nullopt;
    if (!devices || !local) {
        YUBLOG("Search stopped: no device list");
        return;
    }
    for (const uint64_t device : *devices) {
        fw::ErrorPtr failure;
        const std::optional<fw::Dictionary> index =
            readStore(createLastSentTimeStoreIdFromSrcDeviceId(device, *local), &failure);
        const std::optional<fw::Dictionary> mark =
            index ? readStore(createLastReadTimeStoreIdFromSrcDeviceId(device, *local), &failure) : std::nullopt;
        if (!index || !mark) {
            YUBLOG("Search stopped at device %llu", static_cast<unsigned long long>(device));
            return;
        }
        if (compareDoubleString(textOf(*index, "lastSentTime"), textOf(*mark, "lastReadTime")) > 0) {
            target->didReceiveFromDeviceId(*this, device, kNewMessages, std::nullopt, std::nullopt);
        }
    }
}

void YUBMessagingApi::connectionDidReceiveResponse(fw::URLConnection& connection)
{
    if (isCurrent(connection)) {
        retryConnectionCount_.store(0);
    }
}

void YUBMessagingApi::connectionDidReceiveData(fw::URLConnection& connection, const fw::Data& data)
{
    const std::shared_ptr<YUBMessagingApiDelegate> target = delegate();
    if (!target || !isCurrent(connection)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
    reader_.feed(
        data.bytes(), [this, &target](std::string_view line) { handleLine(*target, line); },
        [this, &target](size_t bytes) {
            YUBLOG("Dropped a line of more than %zu bytes", bytes);
            target->didFailWithError(*this, overlongLineError());
        });
}

void YUBMessagingApi::handleLine(YUBMessagingApiDelegate& target, std::string_view line)
{
    const MessageLine read = MessageLine::parse(line);
    if (read.kind == MessageLine::Kind::notAnObject) {
        YUBLOG("Skipped a line of %zu bytes that is no JSON object", line.size());
        target.didFailWithError(*this, read.parseError ? read.parseError : notAnObject());
        return;
    }
    if (read.kind == MessageLine::Kind::noData) {
        YUBLOG("Skipped a line of %zu bytes without data", line.size());
        return;
    }
    const uint64_t device = read.srcDeviceId;
    const std::optional<fw::Data>& payload = read.payload;
    const std::optional<std::string> text = payload ? payload->utf8() : std::nullopt;
    YUBLOG("A line of %zu bytes from device %llu", line.size(), static_cast<unsigned long long>(device));
    if (text && *text == kNewMessagePayload) {
        target.didReceiveFromDeviceId(*this, device, kNewMessages, std::nullopt, std::nullopt);
    } else if (text && *text == kReadPayload) {
        fw::ErrorPtr error;
        const std::optional<std::string> time = getLastReadTimeWithDeviceId(device, &error);
        if (error) {
            target.didFailWithError(*this, error);
            return;
        }
        target.didReceiveFromDeviceId(*this, device, kMessagesRead, time, std::nullopt);
    } else {
        target.didReceiveFromDeviceId(*this, device, kUniDirMessage, std::nullopt, payload);
    }
}

void YUBMessagingApi::connectionDidFailWithError(fw::URLConnection& connection, const fw::ErrorPtr& error)
{
    YUBLOG("Notification connection failed: %s", error ? error->localizedDescription().c_str() : "");
    connectionEnded(connection, error);
}

void YUBMessagingApi::connectionDidFinishLoading(fw::URLConnection& connection)
{
    YUBLOG("Notification stream ended");
    connectionEnded(connection, nullptr);
}

void YUBMessagingApi::connectionEnded(fw::URLConnection& connection, const fw::ErrorPtr& error)
{
    const std::shared_ptr<YUBMessagingApiDelegate> target = delegate();
    if (!target || !isCurrent(connection)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
    connection.cancel();
    connection_.set(nullptr);
    const int32_t count = retryConnectionCount_.load() + 1;
    if (count > kMaxReconnections) {
        // Given up until the delegate is set again.
        retryConnectionCount_.store(0);
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            ++generation_;
        }
        target->didFailWithError(*this, error ? error : streamEndedError());
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        generation = ++generation_;
    }
    const double pause = backOffSeconds(count);
    YUBLOG("Reconnecting in %.0f s (attempt %d)", pause, count);
    const std::weak_ptr<YUBMessagingApi> weak = weak_from_this();
    fw::dispatch::after(pause, fw::dispatch::globalQueue(), [weak, generation] {
        if (auto self = weak.lock()) {
            self->openConnection(generation);
        }
    });
    // Counted once the reopening is armed, so whoever sees the count can
    // rely on the pause having started.
    retryConnectionCount_.store(count);
}
