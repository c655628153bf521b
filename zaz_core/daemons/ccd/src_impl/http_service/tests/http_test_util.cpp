/*
 * Builds request texts, sends them over a loopback socket or straight through the dispatcher in
 * memory, and turns the reply bytes into an Answer. Both routes end in the same parser, which
 * takes one answer off the front of a text and tells how many bytes it used. A Client relies on
 * that count to keep surplus bytes for its next read.
 */
#include "http_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <strings.h>

#include "HttpStream.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "http_svc.h"

namespace http_test {

bool ParseAnswer(const std::string& text, Answer& answer, size_t* used)
{
    // For "HTTP/1.1 200 OK", "Content-Length: 0" and the blank line, end is 34 and *used becomes
    // 38.
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    answer = Answer();
    size_t lineEnd = text.find("\r\n");
    std::string statusLine = text.substr(0, lineEnd);
    size_t sp = statusLine.find(' ');
    answer.status = sp == std::string::npos ? -1 : atoi(statusLine.c_str() + sp + 1);
    size_t pos = lineEnd + 2;
    // The last header's CRLF starts at end, so pos then moves past it and the loop stops; without
    // headers it never runs.
    while (pos < end) {
        size_t next = text.find("\r\n", pos);
        std::string line = text.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') {
                value.erase(0, 1);
            }
            answer.headers[line.substr(0, colon)] = value;
        }
        pos = next + 2;
    }
    size_t length = 0;
    auto cl = answer.headers.find("Content-Length");
    if (cl != answer.headers.end()) {
        length = strtoull(cl->second.c_str(), nullptr, 10);
    }
    // The body is still arriving; answer already holds the status and headers here, so callers
    // must go by the result.
    if (text.size() < end + 4 + length) {
        return false;
    }
    answer.body = text.substr(end + 4, length);
    if (used != nullptr) {
        *used = end + 4 + length;
    }
    return true;
}

std::string Request(const std::string& method, const std::string& uri, const std::string& headers,
                    const std::string& body)
{
    std::string text = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    // A POST states its length even when the body is empty.
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

Answer Dispatched(const std::string& request)
{
    InStringStream in(request);
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    (void)HttpSvc::Ccd::Dispatch(&hs);
    Answer answer;
    (void)ParseAnswer(out.GetOutput(), answer);
    return answer;
}

int ConnectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr*)&addr, sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

Client::Client(uint16_t port) : fd_(ConnectLoopback(port)) {}

Client::~Client()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Client::Send(const std::string& bytes)
{
    // MSG_NOSIGNAL makes a send to a closed connection fail instead of raising SIGPIPE, which
    // would end the test process.
    return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

Answer Client::Next()
{
    Answer answer;
    for (;;) {
        size_t used = 0;
        if (ParseAnswer(pending_, answer, &used)) {
            pending_.erase(0, used);
            return answer;
        }
        char buf[4096];
        ssize_t n = fd_ < 0 ? 0 : recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            // A fresh Answer keeps the status of a half-received reply from showing.
            return Answer();
        }
        pending_.append(buf, (size_t)n);
    }
}

bool Client::WaitReadable(int graceMs)
{
    // Bytes already taken off the socket are invisible to poll.
    if (!pending_.empty()) {
        return true;
    }
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, graceMs) == 1;
}

bool Client::ClosedByService()
{
    char c;
    // Blocks until a byte, the end or an error comes; an unread byte is consumed and gives false,
    // as does a reset.
    return fd_ >= 0 && recv(fd_, &c, 1, 0) == 0;
}

std::string ErrBody(int errCode, const std::string& errStr)
{
    return "{\"errCode\":" + std::to_string(errCode) + ",\"errStr\":\"" + errStr + "\"}";
}

} // namespace http_test
