// A cast receiver on loopback for tests and the demo: it speaks the kit's
// wire, keeps one session, records every load and command, and answers
// statuses and the reports a test scripts. It listens on a 127.0.0.x address
// only and fetches a loaded URL only when told to, and only on loopback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_value.h"

namespace zaz::test {

struct CastLoadRecord {
    std::string contentId;
    std::string contentType;
    std::optional<double> startTime; // none when the load carried no start
    fw::Value customData;
    fw::Value metadata;
    bool autoplay = false;
};

struct CastLaunchRecord {
    std::string appId;
    bool relaunch = false;
};

struct CastTextRecord {
    std::string protocolNamespace;
    std::string text;
};

// Holds the answer of the next command until it is opened.
class CastGate {
public:
    CastGate();
    void open();
    // Whether a command waits at the gate.
    bool holding() const;
    struct State;
    std::shared_ptr<State> state;
};

class CastReceiver {
public:
    struct Options {
        std::string deviceId = "receiver-1";
        std::string friendlyName = "Test receiver";
        std::string model = "Loopback receiver";
        std::vector<std::string> appIds = {"ZAZAPP01"};
        // The stream duration a load reports, by content id (0 when unknown).
        std::function<double(const std::string& contentId)> durationForContent;
        bool fetchMedia = false;
        // A 127.0.0.0/8 address; any other is refused by start().
        std::string host = "127.0.0.1";
        int port = 0; // 0: a free one
    };

    explicit CastReceiver(Options options);
    ~CastReceiver();
    CastReceiver(const CastReceiver&) = delete;
    CastReceiver& operator=(const CastReceiver&) = delete;

    bool start();
    int port() const;
    const std::string& host() const;
    std::string address() const; // "host:port"
    void stop();

    std::vector<CastLoadRecord> loads() const;
    // Every route called with the current session, in order ("/media/play").
    std::vector<std::string> commands() const;
    std::vector<CastTextRecord> messages() const;
    // Every application launch asked for, in order.
    std::vector<CastLaunchRecord> launches() const;
    // The media state the commands moved.
    int playerState() const;
    double position() const;
    double volume() const;
    bool muted() const;
    std::string session() const;
    // Long polls waiting now.
    int waitingPolls() const;
    // The `after` the latest long poll asked with, and the sequence number
    // of the latest event.
    uint64_t lastPollAfter() const;
    uint64_t lastEventSeq() const;

    // Test hooks.
    void pushStatus(int playerState, double position);
    void finishPlayback(int idleReason);
    void failNextLoad(int code);
    void failLaunch(int httpStatus);
    void sendText(const std::string& protocolNamespace, const std::string& text);
    // Forgets the session: its long poll and requests get 409.
    void dropConnections();
    void holdNext(CastGate gate);
    // The next answer of the long poll repeats the event it delivered last
    // before the new ones, as a receiver that lost count would.
    void repeatDeliveredEventNext();

    struct State;

private:
    // The HTTP status of a failed fetch of a loopback content URL (0: no
    // answer); none when it was fetched or is not such a URL.
    static std::optional<int> fetchFailure(const std::string& contentId);

    std::shared_ptr<State> state_;
};

} // namespace zaz::test
