/*
 * Serves a small HTTP protocol on a loopback address, with all changing session and media state
 * kept in one State under one mutex. Commands arrive as POST requests, are checked against the
 * current session, recorded, and then change the media state. What they cause is appended as
 * numbered events, which the sender collects through a long poll that sleeps on the condition
 * variable. Test hooks change the same state under the same mutex, so a scripted report reaches
 * the sender by the same path as a real one. start() registers the routes, binds and then runs the
 * server on its own thread; stop() wakes the sleeping polls and joins that thread.
 */
#include "cast_receiver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fw_cast_wire.h"
#include "fw_crypto.h"
#include "fw_json.h"

namespace zaz::test {
namespace wire = fw::cast::wire;

namespace {

constexpr size_t kKeptEvents = 1024;
// A long poll answers an empty list after this much real time, so a sender
// that went away leaves no request open for ever.
constexpr auto kPollLimit = std::chrono::seconds(20);

bool isLoopback(const std::string& host)
{
    in_addr addr{};
    return inet_pton(AF_INET, host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// Gives an empty string both when the key is absent and when its value is not a string, so callers
// cannot tell these cases apart.
std::string text(const fw::Value& v, const char* key)
{
    const fw::Value* m = v.find(key);
    const std::string* s = m != nullptr ? m->stringPtr() : nullptr;
    return s != nullptr ? *s : std::string();
}

// An http://127.x.y.z[:port]/path content id, split; none for any other.
struct LoopbackURL {
    std::string host;
    int port = 80;
    std::string path;
};
std::optional<LoopbackURL> loopbackURL(const std::string& contentId)
{
    const std::string scheme = "http://";
    if (contentId.rfind(scheme, 0) != 0) {
        return std::nullopt;
    }
    const size_t slash = contentId.find('/', scheme.size());
    const std::string authority =
        contentId.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    LoopbackURL u;
    u.path = slash == std::string::npos ? "/" : contentId.substr(slash);
    const size_t colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        // At most five digits get through, so std::stoi below can neither throw nor overflow. A
        // value such as 99999 still passes here and is turned down by the range check further on.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        u.port = std::stoi(port);
    }
    if (!isLoopback(u.host) || u.port <= 0 || u.port > 65535) {
        return std::nullopt;
    }
    return u;
}

} // namespace

// Shared by every copy of a gate, so the test can open the copy it kept while a request handler
// waits on the one given to holdNext(). It has its own mutex, apart from the receiver's.
struct CastGate::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool opened = false;
    bool holding = false;
};

CastGate::CastGate() : state(std::make_shared<State>()) {}

void CastGate::open()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    // The flag stays set, so a gate opened before its command arrives lets that command straight
    // through.
    state->opened = true;
    state->cv.notify_all();
}

bool CastGate::holding() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->holding;
}

// The members from the mutex down are read and written under it once the server runs. The options,
// server, thread and port are set up by start() before requests are served, and are used without
// the lock.
struct CastReceiver::State {
    CastReceiver::Options options;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
    std::string session;
    // A sleeping poll compares this number with the one it saw on entry. That tells it the session
    // ended even if a new one has begun in the meantime.
    uint64_t generation = 0; // a new one for every session change
    uint64_t seq = 0;
    std::deque<std::pair<uint64_t, fw::Dictionary>> events;
    std::vector<CastLoadRecord> loads;
    std::vector<std::string> commands;
    std::vector<CastTextRecord> messages;
    std::vector<CastLaunchRecord> launches;
    int waitingPolls = 0;
    // The `after` of the latest long poll, and whether the next answer
    // repeats the event at `after` itself.
    uint64_t lastPollAfter = 0;
    // The last event of the sessions before the current one: a session sees
    // only the events made while it lasts.
    uint64_t sessionStartSeq = 0;
    bool repeatDelivered = false;
    int playerState = 0;
    int idleReason = 0;
    double position = 0;
    double duration = 0;
    std::string contentId;
    std::string contentType;
    fw::Value metadata;
    int64_t mediaSession = 0;
    double volume = 1;
    bool muted = false;
    std::optional<int> failNextLoad;
    std::optional<int> failLaunch;
    std::optional<CastGate> hold;

    // Under mutex.
    void push(const char* type, fw::Dictionary fields)
    {
        // Numbering starts at 1, so a poll with after=0 asks for everything in its session. The
        // number goes both into the event, for the sender to send back as `after`, and beside it,
        // for filtering.
        fields["seq"] = fw::Value(++seq);
        fields["type"] = fw::Value(type);
        events.emplace_back(seq, std::move(fields));
        // Past the limit the oldest events are dropped, so a sender that lags by more than 1024
        // events misses the earliest of them.
        while (events.size() > kKeptEvents) {
            events.pop_front();
        }
        cv.notify_all();
    }
    // Must be called with the mutex held. It reports the whole media state as it stands, so
    // callers change the fields first and push afterwards.
    void pushStatus()
    {
        fw::Dictionary media{{"contentId", fw::Value(contentId)},
                             {"contentType", fw::Value(contentType)},
                             {"streamType", fw::Value(1)},
                             {"streamDuration", fw::Value(duration)},
                             {"metadata", metadata}};
        push("status", fw::Dictionary{{"mediaSessionId", fw::Value(mediaSession)},
                                      {"playerState", fw::Value(playerState)},
                                      {"idleReason", fw::Value(idleReason)},
                                      {"position", fw::Value(position)},
                                      {"volume", fw::Value(volume)},
                                      {"muted", fw::Value(muted)},
                                      {"media", fw::Value(std::move(media))}});
    }
    // Under mutex: a request of the current session with a JSON object
    // body; anything else is answered here (409 for a stale session).
    bool admits(const httplib::Request& req, const std::optional<fw::Value>& body, httplib::Response& res) const
    {
        const std::string given = req.get_param_value("session");
        // The session is empty before the first connect and after a disconnect. Without the test
        // for an empty value, a request that names no session would match it and be let in.
        if (given.empty() || given != session) {
            res.status = wire::kStaleSessionStatus;
            return false;
        }
        if (!body || body->asDictionary() == nullptr) {
            res.status = 400;
            return false;
        }
        return true;
    }
    // Must be called with the mutex held. Clearing the id makes later requests stale, and the new
    // generation together with the wake-up makes polls already asleep answer as stale too. Events
    // and media state are kept.
    void endSession()
    {
        session.clear();
        ++generation;
        cv.notify_all();
    }
};

CastReceiver::CastReceiver(Options options) : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
}

CastReceiver::~CastReceiver()
{
    stop();
}

namespace {

void answerJSON(httplib::Response& res, const fw::Value& v, int status = 200)
{
    res.status = status;
    res.set_content(fw::JSON::write(v).value_or("{}"), "application/json");
}

} // namespace

bool CastReceiver::start()
{
    // The handlers and the server thread hold this plain pointer. It stays valid because the
    // destructor calls stop(), which joins the thread before the state is released.
    State* s = state_.get();
    if (!isLoopback(s->options.host)) {
        return false;
    }
    s->server.set_payload_max_length(wire::kMaxBodyBytes);
    // One request a connection: a stop never waits for an idle keep-alive.
    s->server.set_keep_alive_max_count(1);

    s->server.Get(wire::kInfo, [s](const httplib::Request&, httplib::Response& res) {
        answerJSON(res, fw::Value(fw::Dictionary{{"deviceId", fw::Value(s->options.deviceId)},
                                                 {"friendlyName", fw::Value(s->options.friendlyName)},
                                                 {"model", fw::Value(s->options.model)}}));
    });
    s->server.Post(wire::kConnect, [s](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(s->mutex);
        // A connect replaces any session in place, and polls of the old one wake and answer as
        // stale. Taking the current seq as the start hides earlier events: if seq is 12 here, the
        // new session sees events from 13 on, even when it polls with after=0.
        s->endSession();
        s->sessionStartSeq = s->seq;
        std::optional<fw::UUID> id = fw::UUID::random();
        s->session = id ? id->UUIDString() : "session-" + std::to_string(s->generation);
        answerJSON(res, fw::Value(fw::Dictionary{{"session", fw::Value(s->session)}}));
    });
    s->server.Get(wire::kEvents, [s](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(s->mutex);
        const std::string session = req.get_param_value("session");
        if (session.empty() || session != s->session) {
            res.status = wire::kStaleSessionStatus;
            return;
        }
        uint64_t after = 0;
        try {
            // std::stoull throws when the text is missing, is not a number or is too large, and
            // each of these is answered with 400 before the poll is counted as waiting.
            after = std::stoull(req.get_param_value("after"));
        } catch (...) {
            res.status = 400;
            return;
        }
        const uint64_t generation = s->generation;
        s->lastPollAfter = after;
        ++s->waitingPolls;
        // The wait gives up the mutex, so commands and hooks can run meanwhile. If the time limit
        // passes first, the code goes on in the same way and normally finds no events to list.
        s->cv.wait_for(lock, kPollLimit, [&] {
            return s->stopping || s->generation != generation || s->seq > std::max(after, s->sessionStartSeq);
        });
        --s->waitingPolls;
        // Checked before any event is read, since the session may have been replaced during the
        // wait and its successor's events must not go to the old poll.
        if (s->generation != generation || s->stopping) {
            res.status = wire::kStaleSessionStatus;
            return;
        }
        fw::Array out;
        // With a repeat asked for, the lower bound moves back by one: for after=7 it becomes 6, so
        // event 7 is sent again ahead of 8 and 9. The session start still limits it, so an event
        // from an earlier session is not repeated. The request for a repeat is used up by this
        // answer.
        const uint64_t from =
            std::max(s->sessionStartSeq, s->repeatDelivered && after > 0 ? after - 1 : after);
        s->repeatDelivered = false;
        for (const auto& [seq, fields] : s->events) {
            // An answer carries at most 256 events, lowest numbers first. The rest stay queued,
            // and the next poll gets them by asking with the last number it received.
            if (seq > from && out.size() < 256) {
                out.push_back(fw::Value(fields));
            }
        }
        answerJSON(res, fw::Value(std::move(out)));
    });

    // Every other route: the current session, a JSON body, then the command.
    auto route = [s](const std::string& path,
                     std::function<void(State&, const fw::Value&, httplib::Response&, std::optional<int>)> handler) {
        s->server.Post(path, [s, path, handler](const httplib::Request& req, httplib::Response& res) {
            std::optional<CastGate> gate;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                // The gate is taken out under the lock, so exactly one command is held by it.
                // Connect, info, events and message requests do not pass through here and leave it
                // in place.
                gate = std::move(s->hold);
                s->hold.reset();
            }
            if (gate) {
                std::unique_lock<std::mutex> g(gate->state->mutex);
                gate->state->holding = true;
                // The receiver's mutex is not held during this wait, so hooks and other requests
                // go on working. The held command is not yet recorded, and its session is checked
                // only after release: dropping the session meanwhile makes it answer 409.
                gate->state->cv.wait(g, [&] { return gate->state->opened; });
                gate->state->holding = false;
            }
            // An empty body counts as an empty object, so commands without arguments, such as
            // play, pass the check for a JSON object.
            std::optional<fw::Value> body = wire::parseBody(req.body.empty() ? "{}" : req.body);
            // A fetch of the loaded URL runs before the state is locked: the
            // URL may be served by anything, this receiver included.
            std::optional<int> fetched;
            if (path == wire::kLoad && body && s->options.fetchMedia) {
                fetched = fetchFailure(text(*body, "contentId"));
            }
            std::lock_guard<std::mutex> lock(s->mutex);
            if (!s->admits(req, body, res)) {
                return;
            }
            // Recording follows admission, so stale or malformed requests leave no trace. The
            // handler then runs with the mutex still held and must not call the receiver's public
            // methods that lock it again.
            s->commands.push_back(req.path);
            handler(*s, *body, res, fetched);
        });
    };
    route(wire::kDisconnect, [](State& st, const fw::Value&, httplib::Response& res, std::optional<int>) {
        st.endSession();
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });
    route(wire::kLaunch, [](State& st, const fw::Value& body, httplib::Response& res, std::optional<int>) {
        const std::string appId = text(body, "appId");
        const fw::Value* relaunch = body.find("relaunch");
        // The launch is recorded before the scripted failure and the application id are looked at,
        // so refused launches are listed as well.
        st.launches.push_back({appId, relaunch != nullptr && relaunch->asBool().value_or(false)});
        if (st.failLaunch) {
            res.status = *st.failLaunch;
            st.failLaunch.reset();
            return;
        }
        const auto& ids = st.options.appIds;
        if (std::find(ids.begin(), ids.end(), appId) == ids.end()) {
            res.status = 404;
            return;
        }
        fw::Dictionary metadata{{"appId", fw::Value(appId)},
                                {"name", fw::Value("Receiver application")},
                                {"namespaces", fw::Value(fw::Array{fw::Value("urn:x-cast:com.google.cast.media")})}};
        // The id comes from the session's generation: the first connect gives "app-1", and a
        // relaunch within that session gets the same id again.
        answerJSON(res, fw::Value(fw::Dictionary{{"appSessionId", fw::Value("app-" + std::to_string(st.generation))},
                                                 {"launched", fw::Value(true)},
                                                 {"metadata", fw::Value(std::move(metadata))}}));
    });
    route(wire::kStop, [](State& st, const fw::Value&, httplib::Response& res, std::optional<int>) {
        st.playerState = 1;
        st.idleReason = 2;
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });
    route(wire::kVolume, [](State& st, const fw::Value& body, httplib::Response& res, std::optional<int>) {
        const fw::Value* level = body.find("level");
        // A level that is missing or not a number keeps the current volume, and the event is
        // pushed all the same.
        st.volume = level != nullptr ? level->asDouble().value_or(st.volume) : st.volume;
        st.push("volume", fw::Dictionary{{"level", fw::Value(st.volume)}, {"muted", fw::Value(st.muted)}});
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });
    route(wire::kMute, [](State& st, const fw::Value& body, httplib::Response& res, std::optional<int>) {
        const fw::Value* muted = body.find("muted");
        st.muted = muted != nullptr && muted->asBool().value_or(false);
        st.push("volume", fw::Dictionary{{"level", fw::Value(st.volume)}, {"muted", fw::Value(st.muted)}});
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });
    route(wire::kLoad, [](State& st, const fw::Value& body, httplib::Response& res, std::optional<int> fetched) {
        CastLoadRecord record;
        record.contentId = text(body, "contentId");
        record.contentType = text(body, "contentType");
        if (const fw::Value* start = body.find("startTime")) {
            record.startTime = start->asDouble();
        }
        record.customData = body.find("customData") != nullptr ? *body.find("customData") : fw::Value();
        record.metadata = body.find("metadata") != nullptr ? *body.find("metadata") : fw::Value();
        const fw::Value* autoplay = body.find("autoplay");
        record.autoplay = autoplay != nullptr && autoplay->asBool().value_or(false);
        st.loads.push_back(record);
        const fw::Value requestId = body.find("requestId") != nullptr ? *body.find("requestId") : fw::Value();
        // The scripted failure is used up by this load and takes precedence over a failed fetch. A
        // fetch without any answer gives code 0, which still counts as a failure because the
        // optional holds a value.
        std::optional<int> failure = st.failNextLoad;
        st.failNextLoad.reset();
        if (!failure) {
            failure = fetched;
        }
        if (failure) {
            // The failure travels as an event that carries the request id, while the HTTP answer
            // itself is a success. The media session, position and player state of the earlier
            // load stay as they were.
            st.push("loadFailed", fw::Dictionary{{"requestId", requestId}, {"code", fw::Value(*failure)}});
            answerJSON(res, fw::Value(fw::Dictionary{}));
            return;
        }
        ++st.mediaSession;
        st.contentId = record.contentId;
        st.contentType = record.contentType;
        st.metadata = record.metadata;
        // The callback runs with the mutex held, so it must not call accessors such as loads(),
        // which would lock the same mutex again.
        st.duration = st.options.durationForContent ? st.options.durationForContent(record.contentId) : 0;
        st.position = record.startTime.value_or(0);
        st.playerState = record.autoplay ? 2 : 3;
        st.idleReason = 0;
        // The completion goes first, so the sender learns the new media session id before a status
        // mentions it.
        st.push("loadCompleted",
                fw::Dictionary{{"requestId", requestId}, {"mediaSessionId", fw::Value(st.mediaSession)}});
        st.pushStatus();
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });
    // Builds the handler for commands that differ only in the player state they set. State 1 also
    // sets idle reason 2, the others clear it, and -1 changes nothing and just pushes a status.
    auto move = [](int playerState) {
        return [playerState](State& st, const fw::Value&, httplib::Response& res, std::optional<int>) {
            if (playerState >= 0) {
                st.playerState = playerState;
                st.idleReason = playerState == 1 ? 2 : 0;
            }
            st.pushStatus();
            answerJSON(res, fw::Value(fw::Dictionary{}));
        };
    };
    route(wire::kPlay, move(2));
    route(wire::kPause, move(3));
    route(wire::kMediaStop, move(1));
    route(wire::kStatus, move(-1));
    route(wire::kSeek, [](State& st, const fw::Value& body, httplib::Response& res, std::optional<int>) {
        const fw::Value* position = body.find("position");
        // A missing or non-numeric position leaves the current one. Likewise a resumeState other
        // than "play" or "pause" keeps the player state, so a seek while paused stays paused.
        st.position = position != nullptr ? position->asDouble().value_or(st.position) : st.position;
        const std::string resume = text(body, "resumeState");
        if (resume == "play") {
            st.playerState = 2;
        } else if (resume == "pause") {
            st.playerState = 3;
        }
        st.pushStatus();
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });
    // The namespace is part of the path and is captured by the pattern. The command list gets just
    // the common prefix, while the captured namespace is kept with the text in the message record.
    s->server.Post(R"(/messages/([A-Za-z0-9.:_-]{1,128}))", [s](const httplib::Request& req, httplib::Response& res) {
        std::optional<fw::Value> body = wire::parseBody(req.body);
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->admits(req, body, res)) {
            return;
        }
        s->commands.push_back(wire::kMessagesPrefix);
        s->messages.push_back({req.matches[1].str(), text(*body, "text")});
        answerJSON(res, fw::Value(fw::Dictionary{}));
    });

    // Binding happens before the thread starts, so a port in use is reported by the return value
    // and port() is already settled when start() returns.
    if (s->options.port == 0) {
        s->port = s->server.bind_to_any_port(s->options.host);
    } else {
        s->port = s->server.bind_to_port(s->options.host, s->options.port) ? s->options.port : -1;
    }
    if (s->port <= 0) {
        return false;
    }
    s->thread = std::thread([s] {
        s->server.listen_after_bind();
        s->listenEnded = true;
    });
    // A listen that fails at once must not leave the caller waiting for ever.
    while (!s->server.is_running() && !s->listenEnded) {
        std::this_thread::yield();
    }
    return s->server.is_running();
}

// Returns a value only for a failure: a 404 gives 404 and no answer gives 0, while a success and a
// content id that is not fetched both give none.
std::optional<int> CastReceiver::fetchFailure(const std::string& contentId)
{
    // Only a loopback URL is fetched; any other content id is only recorded.
    std::optional<LoopbackURL> url = loopbackURL(contentId);
    if (!url) {
        return std::nullopt;
    }
    httplib::Client client(url->host, url->port);
    // Following a redirect could lead away from loopback. A 302 is therefore returned as a failure
    // with code 302.
    client.set_follow_location(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Result result = client.Get(url->path);
    if (!result || result->status < 200 || result->status >= 300) {
        return result ? result->status : 0;
    }
    return std::nullopt;
}

void CastReceiver::stop()
{
    State* s = state_.get();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Set before the server is stopped, so that sleeping polls wake at once. Otherwise the
        // join below could wait for them until their time limit runs out.
        s->stopping = true;
        s->cv.notify_all();
    }
    s->server.stop();
    // The check lets stop() run again from the destructor after an explicit call, and also after a
    // start() that created no thread.
    if (s->thread.joinable()) {
        s->thread.join();
    }
}

int CastReceiver::port() const
{
    return state_->port;
}
const std::string& CastReceiver::host() const
{
    return state_->options.host;
}
std::string CastReceiver::address() const
{
    return host() + ":" + std::to_string(port());
}

// Defines an accessor that copies one member of State under the mutex, so the result is a snapshot
// that later requests do not change. The second argument names the method and the third the
// member, as in lastEventSeq, which reads seq.
#define CAST_READ(type, name, expr)                                                                                    \
    type CastReceiver::name() const                                                                                    \
    {                                                                                                                  \
        std::lock_guard<std::mutex> lock(state_->mutex);                                                               \
        return state_->expr;                                                                                           \
    }
CAST_READ(std::vector<CastLoadRecord>, loads, loads)
CAST_READ(std::vector<std::string>, commands, commands)
CAST_READ(std::vector<CastTextRecord>, messages, messages)
CAST_READ(std::vector<CastLaunchRecord>, launches, launches)
CAST_READ(int, playerState, playerState)
CAST_READ(double, position, position)
CAST_READ(double, volume, volume)
CAST_READ(bool, muted, muted)
CAST_READ(std::string, session, session)
CAST_READ(int, waitingPolls, waitingPolls)
CAST_READ(uint64_t, lastPollAfter, lastPollAfter)
CAST_READ(uint64_t, lastEventSeq, seq)
#undef CAST_READ

void CastReceiver::pushStatus(int playerState, double position)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->playerState = playerState;
    state_->position = position;
    state_->pushStatus();
}

void CastReceiver::finishPlayback(int idleReason)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The position is left where it was, so a test that wants the end position reported sets it
    // beforehand with pushStatus().
    state_->playerState = 1;
    state_->idleReason = idleReason;
    state_->pushStatus();
}

void CastReceiver::failNextLoad(int code)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failNextLoad = code;
}

void CastReceiver::failLaunch(int httpStatus)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failLaunch = httpStatus;
}

void CastReceiver::sendText(const std::string& protocolNamespace, const std::string& text)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->push("text", fw::Dictionary{{"namespace", fw::Value(protocolNamespace)}, {"text", fw::Value(text)}});
}

void CastReceiver::dropConnections()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->endSession();
}

void CastReceiver::repeatDeliveredEventNext()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->repeatDelivered = true;
}

void CastReceiver::holdNext(CastGate gate)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A gate set earlier that no command has reached yet is replaced by this one.
    state_->hold = std::move(gate);
}

} // namespace zaz::test
