// An HTTP/1.1 client for tests of local services: request texts, parsed
// answers (by length, in chunks, or up to the close), a loopback connection
// that carries requests in sequence, and the engine's per-launch credential.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace http_test {

struct Answer {
    int status = 0; // 0: no answer
    std::map<std::string, std::string> headers;
    std::string body;
};

// Parses one response from the front of text, its body by Content-Length
// or in chunks (decoded); false when incomplete. The answer to a HEAD
// request ends with its header.
bool ParseAnswer(const std::string& text, Answer& answer, size_t* used = nullptr, bool head = false);

// A request text with Host, the given extra header lines (each ending in
// CRLF) and, when not empty, the body with its Content-Length.
std::string Request(const std::string& method, const std::string& uri, const std::string& headers = "",
                    const std::string& body = "");

// The header line carrying the per-launch credential of the engine whose
// storage root is root ("<root>/iotk"), ready to join a request's headers.
std::string LocalCredentialLine(const std::string& root);

// The service's error body: {"errCode":code,"errStr":"text"}.
std::string ErrBody(int errCode, const std::string& errStr);

// A connected socket to 127.0.0.1:port; -1 when the connection failed.
int ConnectLoopback(uint16_t port);

// One connection to 127.0.0.1:port.
class Client {
public:
    explicit Client(uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool Send(const std::string& bytes);
    // The next answer; status 0 when the service closed the connection first.
    Answer Next(bool head = false);
    // Every byte not taken yet, up to the service's close (an answer
    // without length ends so).
    std::string UntilClose();
    // True when the service has closed the connection (reads reach the end).
    bool ClosedByService();
    // Whether the service has sent something or closed the connection
    // within a grace of real time (for polling, never for timing).
    bool WaitReadable(int graceMs);

private:
    int fd_ = -1;
    std::string pending_;
};

} // namespace http_test
