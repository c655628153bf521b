// An in-process stand-in for the tunnel to a device of the user's. It records
// every request a stream sends and answers it in one of four ways: a canned
// raw answer, a failed forward, a partial answer held until the stream is
// stopped, or as an archive storage device whose staging folder keeps what is
// PUT and serves it back on GET (the last path segment names the file).
// One tunnel is installed at a time: the forward function is a plain pointer.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vcs_fileurl_ts.h"

class HttpStream;

namespace vcs_fileurl_testing {

struct Forwarded {
    std::string request; // everything the stream yields: header, then body
    uint64_t userId = 0;
    uint64_t deviceId = 0;
};

class FakeTunnel {
public:
    enum Mode { Answer, Fail, BlockUntilStopped, ArchiveDevice };

    // Installs this tunnel until it is destroyed.
    FakeTunnel();
    ~FakeTunnel();
    FakeTunnel(const FakeTunnel&) = delete;
    FakeTunnel& operator=(const FakeTunnel&) = delete;

    // The forward function the operations are given (VcsTunnelForward).
    static int Forward(HttpStream* stream);
    // A creator of tunnel operations for VCSFileUrlAccessBasicImpl: they reach
    // the installed tunnel's target, sent as from localDevice().
    static VCSFileUrlOperation* CreateOperation(const VcsAccessInfo& accessInfo, bool printLog, int& errCode);

    void setMode(Mode mode);
    // The raw answer of Answer mode.
    void setAnswer(const std::string& raw);
    // The staging folder of ArchiveDevice mode (it must exist).
    void setStagingDir(const std::string& dir);
    // The device the created operations reach, and the local device id.
    void setTarget(const VcsTunnelTarget& target, uint64_t localDevice);

    std::vector<Forwarded> seen() const;
    void clearSeen();
    // The first line of every request so far, in order.
    std::vector<std::string> requestLines() const;
    // Set once a BlockUntilStopped answer is held.
    std::atomic<bool> blocked{false};

private:
    int forward(HttpStream* stream);
    std::string deviceAnswer(const std::string& request);

    mutable std::mutex mutex_;
    Mode mode_ = Answer;
    std::string answer_;
    std::string stagingDir_;
    VcsTunnelTarget target_;
    uint64_t localDevice_ = 0;
    std::vector<Forwarded> seen_;
};

// A raw HTTP answer with a Content-Length.
std::string RawAnswer(int status, const std::string& body);

} // namespace vcs_fileurl_testing
