#include "long_target_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace familysvc {

namespace {

// Caps on what one request may bring.
const size_t kMaxHead = 4 << 20;
const size_t kMaxBody = 1 << 20;

std::string decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit((unsigned char)text[i + 1]) &&
            isxdigit((unsigned char)text[i + 2])) {
            out += (char)strtol(text.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return status >= 500 ? "Server Error" : "Error";
    }
}

} // namespace

LongTargetServer::LongTargetServer(const TestCertificateAuthority& authority, Handler handler)
    : handler_(std::move(handler))
{
    CertificateOptions options;
    options.dnsNames.push_back(std::string("www.") + InfraServices::kDefaultDomain);
    options.dnsNames.push_back(std::string("*.") + InfraServices::kDefaultDomain);
    leaf_ = authority.issue(options);
}

LongTargetServer::~LongTargetServer()
{
    Stop();
}

bool LongTargetServer::Start()
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate(ctx, leaf_.cert()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, leaf_.key()) != 1) {
        SSL_CTX_free(ctx);
        return false;
    }
    ctx_ = ctx;
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void LongTargetServer::Stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
    listenFd_ = -1;
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    ctx_ = nullptr;
}

void LongTargetServer::serve()
{
    while (!stopping_) {
        pollfd p = {listenFd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd >= 0) {
            answer(fd);
            close(fd);
        }
    }
}

void LongTargetServer::answer(int fd)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string data;
    char buf[16384];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
        int n = SSL_read(ssl, buf, sizeof(buf));
        if (n <= 0)
            break;
        data.append(buf, (size_t)n);
    }
    if (headEnd == std::string::npos) {
        SSL_free(ssl);
        return;
    }
    Request request;
    std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    request.method = line.substr(0, sp1);
    request.target = sp1 == std::string::npos || sp2 <= sp1 ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = request.target.find('?');
    request.path = decode(request.target.substr(0, q));
    if (q != std::string::npos) {
        std::string query = request.target.substr(q + 1);
        size_t start = 0;
        while (start <= query.size()) {
            size_t amp = query.find('&', start);
            std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            if (!item.empty()) {
                size_t eq = item.find('=');
                request.params.emplace(decode(item.substr(0, eq)),
                                       eq == std::string::npos ? std::string() : decode(item.substr(eq + 1)));
            }
            if (amp == std::string::npos)
                break;
            start = amp + 1;
        }
    }
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        std::string field = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string value = field.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace(lower(field.substr(0, colon)), value);
        }
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
    size_t length = (size_t)strtoull(request.header("Content-Length").c_str(), nullptr, 10);
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length && length <= kMaxBody) {
        int n = SSL_read(ssl, buf, sizeof(buf));
        if (n <= 0)
            break;
        request.body.append(buf, (size_t)n);
    }
    Reply reply = handler_(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                      "\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n" + reply.body;
    SSL_write(ssl, out.data(), (int)out.size());
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

} // namespace familysvc
