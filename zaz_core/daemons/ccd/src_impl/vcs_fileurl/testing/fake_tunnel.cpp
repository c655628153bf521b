#include "fake_tunnel.h"

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "HttpStream.h"
#include "vpl_error.h"

namespace vcs_fileurl_testing {

namespace {

std::atomic<FakeTunnel*> g_installed{nullptr};

// The staged file a request path names: its last segment, when that is a
// plain file name.
bool stagedName(const std::string& path, std::string& name)
{
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

} // namespace

std::string RawAnswer(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

FakeTunnel::FakeTunnel()
{
    g_installed = this;
}

FakeTunnel::~FakeTunnel()
{
    FakeTunnel* self = this;
    g_installed.compare_exchange_strong(self, nullptr);
}

int FakeTunnel::Forward(HttpStream* stream)
{
    FakeTunnel* tunnel = g_installed;
    return tunnel == nullptr ? -14126 : tunnel->forward(stream);
}

VCSFileUrlOperation* FakeTunnel::CreateOperation(const VcsAccessInfo& accessInfo, bool printLog, int& errCode)
{
    FakeTunnel* tunnel = g_installed;
    if (tunnel == nullptr) {
        errCode = -14126;
        return nullptr;
    }
    VcsTunnelTarget target;
    uint64_t local;
    {
        std::lock_guard<std::mutex> lock(tunnel->mutex_);
        target = tunnel->target_;
        local = tunnel->localDevice_;
    }
    return VcsFileUrl_NewTsOperation(accessInfo, printLog, target, local, &FakeTunnel::Forward, errCode);
}

void FakeTunnel::setMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
}

void FakeTunnel::setAnswer(const std::string& raw)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = raw;
}

void FakeTunnel::setStagingDir(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stagingDir_ = dir;
}

void FakeTunnel::setTarget(const VcsTunnelTarget& target, uint64_t localDevice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    localDevice_ = localDevice;
}

std::vector<Forwarded> FakeTunnel::seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void FakeTunnel::clearSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
}

std::vector<std::string> FakeTunnel::requestLines() const
{
    std::vector<std::string> out;
    for (const Forwarded& f : seen())
        out.push_back(f.request.substr(0, f.request.find("\r\n")));
    return out;
}

int FakeTunnel::forward(HttpStream* stream)
{
    Forwarded f;
    f.userId = stream->GetUserId();
    f.deviceId = stream->GetDeviceId();
    char buf[4096];
    ssize_t n;
    while ((n = stream->Read(buf, sizeof(buf))) > 0)
        f.request.append(buf, (size_t)n);
    Mode mode;
    std::string raw;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(f);
        mode = mode_;
        raw = answer_;
    }
    if (n < 0)
        return (int)n;
    switch (mode) {
    case Fail:
        return -14126;
    case ArchiveDevice:
        raw = deviceAnswer(f.request);
        [[fallthrough]];
    case Answer:
        return stream->Write(raw.data(), raw.size()) == (ssize_t)raw.size() ? 0 : -1;
    case BlockUntilStopped: {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
        if (stream->Write(head.data(), head.size()) != (ssize_t)head.size())
            return -1;
        blocked = true;
        // Nothing else can wake this stand-in: the real tunnel sees its
        // socket shut down the same way.
        while (!stream->IsIoStopped())
            std::this_thread::yield();
        return VPL_ERR_CANCELED;
    }
    }
    return -1;
}

// PUT keeps the body whole (written aside, then renamed) under the name;
// GET serves it back.
std::string FakeTunnel::deviceAnswer(const std::string& request)
{
    size_t headEnd = request.find("\r\n\r\n");
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, path, name;
    line >> method >> path;
    if (headEnd == std::string::npos || !stagedName(path, name))
        return RawAnswer(400, "");
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dir = stagingDir_;
    }
    const std::string file = dir + "/" + name;
    if (method == "PUT") {
        const std::string part = dir + "/.part-" + name;
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(request.data() + headEnd + 4, (std::streamsize)(request.size() - headEnd - 4));
            if (!out.flush())
                return RawAnswer(507, "");
        }
        return ::rename(part.c_str(), file.c_str()) == 0 ? RawAnswer(201, "") : RawAnswer(500, "");
    }
    if (method == "GET") {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return RawAnswer(404, "");
        std::ostringstream body;
        body << in.rdbuf();
        return RawAnswer(200, body.str());
    }
    return RawAnswer(405, "");
}

} // namespace vcs_fileurl_testing
