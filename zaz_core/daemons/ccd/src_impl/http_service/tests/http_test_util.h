// Shared pieces of the local service's tests: a parsed HTTP answer, an
// in-memory exchange through the dispatcher, and a loopback client.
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

// Parses one response from the front of text; false when incomplete.
bool ParseAnswer(const std::string& text, Answer& answer, size_t* used = nullptr);

// A request text with Host, the given extra header lines (each ending in
// CRLF) and, when not empty, the body with its Content-Length.
std::string Request(const std::string& method, const std::string& uri, const std::string& headers = "",
                    const std::string& body = "");

// Runs one request through the dispatcher in memory.
Answer Dispatched(const std::string& request);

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
    Answer Next();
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
