#include "http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <strings.h>

#include "test_support.h"

namespace http_test {

bool ParseAnswer(const std::string& text, Answer& answer, size_t* used, bool head)
{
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
    size_t bodyStart = end + 4;
    if (head) {
        if (used != nullptr) {
            *used = bodyStart;
        }
        return true;
    }
    auto te = answer.headers.find("Transfer-Encoding");
    if (te != answer.headers.end() && strcasecmp(te->second.c_str(), "chunked") == 0) {
        // Chunks, each its hexadecimal size and CRLF, the bytes and CRLF,
        // up to the chunk of size 0 and the empty line after it.
        size_t pos = bodyStart;
        for (;;) {
            size_t sizeEnd = text.find("\r\n", pos);
            if (sizeEnd == std::string::npos) {
                return false;
            }
            char* stop = nullptr;
            size_t size = strtoull(text.c_str() + pos, &stop, 16);
            if (stop == text.c_str() + pos) {
                return false;
            }
            pos = sizeEnd + 2;
            if (text.size() < pos + size + 2) {
                return false;
            }
            if (size == 0) {
                break;
            }
            answer.body += text.substr(pos, size);
            pos += size + 2;
        }
        if (used != nullptr) {
            *used = pos + 2;
        }
        return true;
    }
    size_t length = 0;
    auto cl = answer.headers.find("Content-Length");
    if (cl != answer.headers.end()) {
        length = strtoull(cl->second.c_str(), nullptr, 10);
    }
    if (text.size() < bodyStart + length) {
        return false;
    }
    answer.body = text.substr(bodyStart, length);
    if (used != nullptr) {
        *used = bodyStart + length;
    }
    return true;
}

std::string Request(const std::string& method, const std::string& uri, const std::string& headers,
                    const std::string& body)
{
    std::string text = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

std::string LocalCredentialLine(const std::string& root)
{
    return "X-zaz-local: " + zaz::test::ReadFile(root + "/iotk") + "\r\n";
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
    return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

Answer Client::Next(bool head)
{
    Answer answer;
    for (;;) {
        size_t used = 0;
        if (ParseAnswer(pending_, answer, &used, head)) {
            pending_.erase(0, used);
            return answer;
        }
        char buf[4096];
        ssize_t n = fd_ < 0 ? 0 : recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            return Answer();
        }
        pending_.append(buf, (size_t)n);
    }
}

std::string Client::UntilClose()
{
    std::string all;
    all.swap(pending_);
    char buf[4096];
    ssize_t n = 0;
    while (fd_ >= 0 && (n = recv(fd_, buf, sizeof(buf), 0)) > 0) {
        all.append(buf, (size_t)n);
    }
    return all;
}

bool Client::WaitReadable(int graceMs)
{
    if (!pending_.empty()) {
        return true;
    }
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, graceMs) == 1;
}

bool Client::ClosedByService()
{
    char c;
    return fd_ >= 0 && recv(fd_, &c, 1, 0) == 0;
}

std::string ErrBody(int errCode, const std::string& errStr)
{
    return "{\"errCode\":" + std::to_string(errCode) + ",\"errStr\":\"" + errStr + "\"}";
}

} // namespace http_test
