// The device manager: one session with the receiver, its requests sent on
// workers, its events read by one long poll, and every report posted to the
// main queue. A request answers its id at once; what the receiver makes of
// it comes back as events.
#include <atomic>
#include <cmath>
#include <mutex>

#include "fw_cast.h"
#include "fw_dispatch.h"
#include "fw_json.h"
#include "fw_log.h"
#include "transport.h"

namespace fw::cast {
namespace {

// Bounds each POST of a session and the connect itself. The long poll passes 0 instead, since it
// has to wait as long as the receiver has nothing to tell.
constexpr double kRequestTimeout = 10.0;
constexpr size_t kMaxSessionBytes = 64;
// Longest application id or name kept, in bytes; shortText turns a longer one into an empty string
// instead of cutting it.
constexpr size_t kMaxMetadataText = 256;
constexpr size_t kMaxNamespaces = 32;

// The id is pasted unescaped into the query of each request, so only ASCII letters, digits and "-"
// pass. An id such as "a&after=9" would otherwise add a parameter of its own. Empty is refused
// too, which is how connect() recognises an answer without a usable session.
bool isValidSessionID(const std::string& s)
{
    if (s.empty() || s.size() > kMaxSessionBytes) {
        return false;
    }
    for (const char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// Folds every bad case (no value, not a string, over the limit, not UTF-8) into an empty string,
// so callers test only for empty. Nothing is truncated: with a limit of 64, a 65-byte session id
// comes back empty and the connect fails, rather than going on with a wrong id.
std::string shortText(const Value* v, size_t limit)
{
    const std::string* s = v != nullptr ? v->stringPtr() : nullptr;
    if (s == nullptr || s->size() > limit || !isValidUtf8(*s)) {
        return {};
    }
    return *s;
}

// Never fails: a missing or malformed part leaves its field empty, and the delegate still gets its
// report.
ApplicationMetadata readApplicationMetadata(const Value* v)
{
    ApplicationMetadata m;
    if (v == nullptr || v->asDictionary() == nullptr) {
        return m;
    }
    m.applicationID = shortText(v->find("appId"), kMaxMetadataText);
    m.applicationName = shortText(v->find("name"), kMaxMetadataText);
    if (const Value* ns = v->find("namespaces"); ns != nullptr && ns->asArray() != nullptr) {
        for (const Value& n : *ns->asArray()) {
            // The cap counts the names kept, not the entries read, so refused entries use up no
            // room.
            if (m.namespaces.size() == kMaxNamespaces) {
                break;
            }
            std::string text = shortText(&n, wire::kMaxNamespaceBytes);
            if (wire::isValidNamespace(text)) {
                m.namespaces.push_back(std::move(text));
            }
        }
    }
    return m;
}

// Called only when the transport itself reported no error. A 200 whose body was unusable also ends
// in the last case, as an invalid request.
ErrorPtr errorForStatus(int status)
{
    if (status == wire::kStaleSessionStatus) {
        return makeError(kErrorInvalidRequest, "the receiver refused a request of an earlier session");
    }
    if (status == 404) {
        return makeError(kErrorApplicationNotFound, "the receiver does not know the request");
    }
    return makeError(kErrorInvalidRequest, "the receiver refused the request");
}

} // namespace

// Shared by the manager, the long poll and each queued request, so it can outlive the manager. The
// host, port and id are set before it is shared and stay fixed, which lets workers read them
// without a lock; only the flag changes later, hence the atomic.
struct DeviceManager::Session {
    std::string host;
    uint16_t port = 0;
    std::string id;
    std::atomic<bool> ended{false};
    // The session's requests reach the receiver one at a time, in the order
    // they were made (stop the application, then disconnect).
    dispatch::Queue requests = dispatch::createSerial("fw.cast.session");

    // Blocks its caller until the answer, an error or the timeout, so it is run on the requests
    // queue and never on the main one.
    detail::Reply post(const std::string& path, const std::string& body) const
    {
        return detail::send(host, port, "POST", path, "session=" + id, body, kRequestTimeout);
    }
};

std::shared_ptr<DeviceManager> DeviceManager::create(Device device, std::string clientPackageName)
{
    return std::make_shared<DeviceManager>(Made{}, std::move(device), std::move(clientPackageName));
}

DeviceManager::DeviceManager(Made, Device device, std::string clientPackageName)
    : device_(std::move(device)), client_(std::move(clientPackageName))
{
}

// The long poll owns a reference to the session and would go on without a manager; the flag stops
// it once its current request returns. The receiver is not told here, unlike in disconnect().
DeviceManager::~DeviceManager()
{
    if (session_) {
        session_->ended = true;
    }
}

bool DeviceManager::isConnected() const
{
    return session_ != nullptr;
}

// Runs in three steps: a worker posts the request, the main queue checks the answer and creates
// the session, then a second worker starts the long poll. Does nothing when already connected.
void DeviceManager::connect()
{
    if (session_) {
        return;
    }
    std::weak_ptr<DeviceManager> weak = weak_from_this();
    const std::string host = device_.ipAddress;
    const uint16_t port = device_.servicePort;
    const bool pc = device_.isCloudPC();
    std::optional<std::string> body = JSON::write(Value(Dictionary{{"client", Value(client_)}}));
    detail::runCounted(dispatch::globalQueue(), [weak, host, port, pc, body] {
        detail::Reply reply;
        // The refusal takes the same way back as a network failure, so the delegate hears of it
        // from the main queue and not from within connect().
        if (pc) {
            reply.error = makeError(kErrorInvalidRequest, "the cloud PC is not a cast receiver");
        } else {
            reply = detail::send(host, port, "POST", wire::kConnect, "", body.value_or("{}"), kRequestTimeout);
        }
        std::string session;
        if (!reply.error && reply.status == 200) {
            if (std::optional<Value> v = wire::parseBody(reply.body)) {
                session = shortText(v->find("session"), kMaxSessionBytes);
            }
        }
        dispatch::mainQueue().async([weak, host, port, reply, session] {
            auto self = weak.lock();
            // Two calls to connect() can both be under way, because session_ is set only here. The
            // first good answer wins and a later one is dropped without a report.
            if (!self || self->session_) {
                return;
            }
            auto delegate = self->delegate_.lock();
            // One test covers a transport error, a status other than 200 and a bad body, since
            // each of them leaves the session string empty.
            if (!isValidSessionID(session)) {
                ErrorPtr error = reply.error ? reply.error : errorForStatus(reply.status);
                if (delegate) {
                    delegate->deviceManagerDidFailToConnect(*self, error);
                }
                return;
            }
            auto s = std::make_shared<Session>();
            s->host = host;
            s->port = port;
            s->id = session;
            self->session_ = s;
            // Reported before the poll starts, so channels added in this call are in place for the
            // first event. If the delegate disconnects here, the flag is already set and the poll
            // returns without sending anything.
            if (delegate) {
                delegate->deviceManagerDidConnect(*self);
            }
            detail::runCounted(dispatch::globalQueue(), [weak, s] { poll(weak, s); });
        });
    });
}

// Static and given a weak manager, so that a waiting poll does not keep the manager alive. It
// touches only the session and posts whatever concerns the manager to the main queue.
void DeviceManager::poll(std::weak_ptr<DeviceManager> self, std::shared_ptr<Session> session)
{
    // One worker keeps the long poll for the whole session: it has no idle
    // limit, and ends when the session does.
    uint64_t after = 0;
    while (!session->ended) {
        detail::Reply reply = detail::send(session->host, session->port, "GET", wire::kEvents,
                                           "session=" + session->id + "&after=" + std::to_string(after), "", 0);
        // The flag may have been set while the request was waiting. Its answer, often an error
        // caused by the disconnect itself, must then not be reported as a lost session.
        if (session->ended) {
            return;
        }
        std::optional<wire::ParsedEvents> parsed;
        if (!reply.error && reply.status == 200) {
            parsed = wire::parseEvents(reply.body);
        }
        // Any failed answer ends the session; there is no retry. A network error is passed on as
        // it is, while a timeout, a refused status or an unreadable body becomes a general network
        // error.
        if (!parsed) {
            ErrorPtr error = reply.error && reply.error->code() == kErrorNetwork
                                 ? reply.error
                                 : makeError(kErrorNetwork, "the receiver ended the session");
            dispatch::mainQueue().async([self, session, error] {
                if (auto m = self.lock()) {
                    m->endSession(session, error);
                }
            });
            return;
        }
        std::vector<wire::Event> fresh;
        for (wire::Event& e : parsed->events) {
            // Drops repeats and entries out of order, so each sequence number is delivered at most
            // once. With after at 5, an answer of 4, 6, 6, 7 keeps 6 and 7 and the next request
            // asks for events after 7.
            if (e.seq > after) {
                after = e.seq;
                fresh.push_back(std::move(e));
            }
        }
        if (!fresh.empty()) {
            dispatch::mainQueue().async([self, session, fresh = std::move(fresh)] {
                if (auto m = self.lock()) {
                    m->deliver(session, fresh);
                }
            });
        }
    }
}

void DeviceManager::endSession(const std::shared_ptr<Session>& session, const ErrorPtr& error)
{
    // The call was queued by a worker and may come late. If disconnect() has already cleared the
    // session, or a new one took its place, it does nothing, so an old session cannot end a new
    // one or be reported twice.
    if (session_ != session) {
        return;
    }
    session->ended = true;
    session_.reset();
    if (auto d = delegate_.lock()) {
        d->deviceManagerDidDisconnect(*this, error);
    }
}

// The manager counts as disconnected at once, but the report waits until the receiver has answered
// or the request has failed. The post goes through the session's serial queue, so requests made
// earlier are sent first.
void DeviceManager::disconnect()
{
    std::shared_ptr<Session> session = session_;
    if (!session) {
        return;
    }
    session->ended = true;
    session_.reset();
    std::weak_ptr<DeviceManager> weak = weak_from_this();
    detail::runCounted(session->requests, [weak, session] {
        // The receiver ends the long poll of the session it drops.
        (void)session->post(wire::kDisconnect, "{}");
        dispatch::mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (auto d = self->delegate_.lock()) {
                d->deviceManagerDidDisconnect(*self, nullptr);
            }
        });
    });
}

void DeviceManager::launchApplication(const std::string& applicationID, bool relaunchIfRunning)
{
    std::shared_ptr<Session> session = session_;
    std::weak_ptr<DeviceManager> weak = weak_from_this();
    if (!session) {
        // Posted rather than called directly, so the delegate is never entered from within
        // launchApplication().
        dispatch::mainQueue().async([weak] {
            auto self = weak.lock();
            if (auto d = self ? self->delegate_.lock() : nullptr) {
                d->deviceManagerDidFailToConnectToApplication(*self, makeError(kErrorInvalidRequest, "not connected"));
            }
        });
        return;
    }
    std::optional<std::string> body =
        JSON::write(Value(Dictionary{{"appId", Value(applicationID)}, {"relaunch", Value(relaunchIfRunning)}}));
    detail::runCounted(session->requests, [weak, session, body] {
        detail::Reply reply = session->post(wire::kLaunch, body.value_or("{}"));
        std::optional<Value> v;
        if (!reply.error && reply.status == 200) {
            v = wire::parseBody(reply.body);
        }
        dispatch::mainQueue().async([weak, session, reply, v] {
            auto self = weak.lock();
            // Once the session has ended, the answer is dropped: neither success nor failure of
            // the launch is reported after a disconnect.
            if (!self || session->ended) {
                return;
            }
            auto d = self->delegate_.lock();
            const std::string appSession = v ? shortText(v->find("appSessionId"), kMaxSessionBytes) : "";
            // The application session id decides success. A 200 without a usable one is reported
            // as a refused request.
            if (appSession.empty()) {
                ErrorPtr error = reply.error ? reply.error : errorForStatus(reply.status == 200 ? 400 : reply.status);
                if (d) {
                    d->deviceManagerDidFailToConnectToApplication(*self, error);
                }
                return;
            }
            const Value* launched = v->find("launched");
            if (d) {
                d->deviceManagerDidConnectToApplication(*self, readApplicationMetadata(v->find("metadata")), appSession,
                                                        launched != nullptr && launched->boolValue());
            }
        });
    });
}

void DeviceManager::stopApplication()
{
    std::shared_ptr<Session> session = session_;
    if (!session) {
        return;
    }
    std::weak_ptr<DeviceManager> weak = weak_from_this();
    detail::runCounted(session->requests, [weak, session] {
        detail::Reply reply = session->post(wire::kStop, "{}");
        // Success is silent here; only a failure reaches the delegate.
        if (!reply.error && reply.status == 200) {
            return;
        }
        ErrorPtr error = reply.error ? reply.error : errorForStatus(reply.status);
        dispatch::mainQueue().async([weak, session, error] {
            auto self = weak.lock();
            if (auto d = self ? self->delegate_.lock() : nullptr) {
                d->deviceManagerDidFailToStopApplication(*self, error);
            }
        });
    });
}

// The manager owns the channel while the channel points back weakly, so the two do not keep each
// other alive.
void DeviceManager::addChannel(const std::shared_ptr<Channel>& channel)
{
    if (!channel) {
        return;
    }
    channel->manager_ = weak_from_this();
    channels_.push_back(channel);
}

int64_t DeviceManager::setVolume(float level)
{
    // Tested before the clamp, because NaN passes through std::clamp unchanged. Finite levels are
    // brought into range: 1.7 is sent as 1.0.
    if (!std::isfinite(level)) {
        return -1;
    }
    return sendRequest(wire::kVolume, Dictionary{{"level", Value(double(std::clamp(level, 0.0f, 1.0f)))}}, {});
}

int64_t DeviceManager::setMuted(bool muted)
{
    return sendRequest(wire::kMute, Dictionary{{"muted", Value(muted)}}, {});
}

// Main thread only, as session_ and the id counter have no lock. A returned id means the request
// was queued, not that it was accepted: a failure comes later through requestDidFail, and any 2xx
// answer is silent because results arrive as events.
int64_t DeviceManager::sendRequest(const std::string& path, Dictionary body, std::weak_ptr<Channel> channel)
{
    std::shared_ptr<Session> session = session_;
    if (!session) {
        return -1;
    }
    const int64_t id = nextRequestID_++;
    body["requestId"] = Value(id);
    std::optional<std::string> text = JSON::write(Value(std::move(body)));
    if (!text) {
        return -1;
    }
    std::weak_ptr<DeviceManager> weak = weak_from_this();
    detail::runCounted(session->requests, [weak, session, path, text, channel, id] {
        detail::Reply reply = session->post(path, *text);
        if (!reply.error && reply.status >= 200 && reply.status < 300) {
            return;
        }
        ErrorPtr error = reply.error ? reply.error : errorForStatus(reply.status);
        dispatch::mainQueue().async([channel, id, error, path] {
            if (auto c = channel.lock()) {
                c->requestDidFail(id, error);
            } else {
                // Reached when the channel is gone, or for volume and mute, which pass no channel;
                // the log is then the only trace of the failure.
                SystemLog("cast: request %lld failed: %s", static_cast<long long>(id),
                          error->localizedDescription().c_str());
            }
        });
    });
    return id;
}

void DeviceManager::deliver(const std::shared_ptr<Session>& session, const std::vector<wire::Event>& events)
{
    for (const wire::Event& e : events) {
        // Checked before each event, since a delegate or channel may disconnect while handling the
        // one before; the rest of the batch then belongs to an ended session.
        if (session_ != session) {
            return;
        }
        auto d = delegate_.lock();
        const Value event(e.fields);
        switch (e.type) {
        case wire::EventType::appStatus:
            if (d) {
                d->deviceManagerDidReceiveApplicationStatus(*this, readApplicationMetadata(event.find("metadata")));
            }
            break;
        case wire::EventType::volume: {
            const Value* level = event.find("level");
            const Value* muted = event.find("muted");
            double l = level != nullptr ? level->asDouble().value_or(0) : 0;
            // A missing or non-finite level is reported as 0, and one out of range is clamped, so
            // 1.5 arrives as 1.0.
            if (!std::isfinite(l)) {
                l = 0;
            }
            if (d) {
                d->deviceManagerVolumeDidChange(*this, float(std::clamp(l, 0.0, 1.0)),
                                                muted != nullptr && muted->asBool().value_or(false));
            }
            break;
        }
        case wire::EventType::activeInput: {
            const Value* status = event.find("status");
            if (d) {
                d->deviceManagerDidReceiveActiveInputStatus(*this, status != nullptr ? status->intValue() : -1);
            }
            break;
        }
        case wire::EventType::disconnected:
            // Ending the session here also sets its flag, so the long poll stops, and a failure it
            // may already have posted finds no matching session.
            endSession(session, makeError(kErrorNetwork, "the receiver ended the session"));
            return;
        case wire::EventType::text: {
            const std::string ns = shortText(event.find("namespace"), wire::kMaxNamespaceBytes);
            for (const auto& c : channels_) {
                if (c->protocolNamespace() == ns) {
                    c->handleEvent(e);
                }
            }
            break;
        }
        // The remaining types, load results, media status, metadata and failed requests, go to the
        // channels of the media namespace.
        default:
            for (const auto& c : channels_) {
                if (c->protocolNamespace() == MediaControlChannel::kNamespace) {
                    c->handleEvent(e);
                }
            }
            break;
        }
    }
}

bool Channel::isConnected() const
{
    auto m = manager_.lock();
    return m && m->isConnected();
}

// Passes itself weakly, so a request under way does not keep the channel alive.
int64_t Channel::send(const std::string& path, Dictionary body)
{
    auto m = manager_.lock();
    if (!m) {
        return -1;
    }
    return m->sendRequest(path, std::move(body), weak_from_this());
}

bool TextMessageChannel::sendTextMessage(const std::string& text)
{
    // The namespace becomes part of the request path, so it is checked before it is appended. The
    // limit is inclusive: 65536 bytes pass, 65537 do not.
    if (text.size() > wire::kMaxTextBytes || !isValidUtf8(text) || !wire::isValidNamespace(protocolNamespace())) {
        return false;
    }
    return send(wire::kMessagesPrefix + protocolNamespace(), Dictionary{{"text", Value(text)}}) >= 0;
}

void TextMessageChannel::handleEvent(const wire::Event& event)
{
    const Value fields(event.fields);
    const std::string* text = fields.find("text") != nullptr ? fields.find("text")->stringPtr() : nullptr;
    // Incoming text is held to the same limits as outgoing text, so a subclass never sees an
    // oversized or malformed message.
    if (text == nullptr || text->size() > wire::kMaxTextBytes || !isValidUtf8(*text)) {
        SystemLog("cast: a text message that is not short UTF-8 text is dropped");
        return;
    }
    didReceiveTextMessage(*text);
}

bool DeviceManager::waitForWorkForTesting(std::chrono::milliseconds limit)
{
    return detail::waitForWork(limit);
}

} // namespace fw::cast
