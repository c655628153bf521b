// The two low-level HTTP exchanges of the helpers: one HTTPS request through
// libcurl with the process's transport settings, and a minimal HTTP/1.1
// client over a plain TCP socket of the platform layer.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "client_log.h"
#include "vpl_net.h"
#include "vpl_socket.h"
#include "vplhttp2.h"
#include "vq_utility.h"

namespace {

// The characters of an HTTP token. strchr also finds the terminator, so this is true for 0 and
// isMethod has to rule that byte out itself.
bool isTokenChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The method opens the request line, where a blank or line break would change the request's
// meaning.
bool isMethod(const std::string& method)
{
    if (method.empty()) {
        return false;
    }
    for (unsigned char c : method) {
        if (c == 0 || !isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

// A request target of the origin form: a path from "/" with no blank,
// control byte or fragment, so it cannot end the request line early.
bool isTarget(const std::string& target)
{
    if (target.empty() || target.front() != '/') {
        return false;
    }
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7F || c == '#') {
            return false;
        }
    }
    return true;
}

struct CurlResponse {
    std::string text;
    bool cut = false;
};

// Takes every piece whole, so the transfer is never stopped here; what
// passes the cap is dropped.
size_t write_response_data(char* data, size_t size, size_t count, void* context)
{
    auto* response = static_cast<CurlResponse*>(context);
    const size_t length = size * count;
    // Cannot wrap, as text never grows past the cap. With room for 10 bytes and a piece of 16, 10
    // are kept, 6 dropped and cut is set.
    const size_t room = VQUtility::kMaxCurlResponse - response->text.size();
    if (length > room) {
        response->cut = true;
    }
    response->text.append(data, std::min(length, room));
    // libcurl takes any count other than the one it passed in as a write error and ends the
    // transfer.
    return length;
}

void ensureCurlGlobal()
{
    // The global set-up must come before the first handle, and the flag keeps concurrent first
    // requests from running it twice.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Four decimal parts of 0 to 255, in network byte order.
bool parseDotted(const std::string& text, VPLNet_addr_t* addr)
{
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
        const size_t start = at;
        uint32_t number = 0;
        // Three digits keep number at 999 or less. A fourth is left unread and fails the next
        // check for a dot or the end, as in "1234.0.0.1".
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            number = number * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
        }
        if (at == start || number > 255) {
            return false;
        }
        value = (value << 8) | number;
    }
    if (at != text.size()) {
        return false;
    }
    *addr = htonl(value);
    return true;
}

} // namespace

// Takes labels of 1 to 63 letters, digits or hyphens, 253 characters in all. A dotted IPv4 address
// passes too, which build_http_request relies on; a colon, slash, "@" or blank does not, so a host
// cannot run into other parts of a URL.
bool VQUtility::isHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') {
        return false;
    }
    size_t label = 0;
    for (unsigned char c : host) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') ||
            ++label > 63) {
            return false;
        }
    }
    return true;
}

// Returns the HTTP status, or 0 with an empty response when the request was refused or no answer
// came. A 4xx or 5xx status is returned like any other, with its body.
long VQUtility::sendHttpsRequestByCurlWithMethod(const std::string& method, const std::string& host, uint32_t port,
                                                 const std::string& request, std::string& response,
                                                 const std::optional<std::string>& body)
{
    response.clear();
    if (!isMethod(method) || !VQUtility::isHostName(host) || port == 0 || port > 65535 || !isTarget(request)) {
        YUBLOG("request refused: the method, host, port or target is not of its form");
        return 0;
    }
    const std::string url = "https://" + host + ":" + std::to_string(port) + request;
    ensureCurlGlobal();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        YUBLOG("no transfer handle");
        return 0;
    }
    // The list has to outlive the transfer, so it is freed after the handle. Options set below
    // replace the same ones set here.
    struct curl_slist* connectTo = VPLHttp2_ApplyTransportSettings(easy);
    CurlResponse collected;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Less than 1 byte per second for 60 s ends the transfer, and 120 s ends it in any case,
    // connecting included.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl does not copy this data, so body must stay alive until the transfer ends. The
    // explicit size allows zero bytes in it, and a present but empty body is still sent, with
    // length 0.
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_response_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(connectTo);
    if (status == 0) {
        // No answer came: whatever arrived is not a reply.
        collected.text.clear();
    }
    if (collected.cut) {
        YUBLOG("reply cut at %zu bytes", VQUtility::kMaxCurlResponse);
    }
    YUBLOG("status %ld, %zu bytes", status, collected.text.size());
    response = std::move(collected.text);
    return status;
}

// Gives the reply as received, status line and headers included. An empty text means the request
// went out but nothing was read; no value means it was not sent whole.
std::optional<std::string> VQUtility::sendHttpRequestBySocketWithMethod(const std::string& method,
                                                                        const std::string& host, uint32_t port,
                                                                        const std::string& request,
                                                                        const std::optional<std::string>& body)
{
    std::string answer;
    if (send_http_request(method, host, port, request, body.value_or(std::string()), &answer) != 1) {
        return std::nullopt;
    }
    return answer;
}

int create_tcp_socket()
{
    static constexpr const char* kLogClass = VQUtility::kLogClass;
    const VPLSocket_t sock = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
    if (sock == VPLSOCKET_INVALID) {
        YUBLOG("Can't create TCP socket");
        return -1;
    }
    return sock;
}

std::string get_ip(const std::string& host)
{
    static constexpr const char* kLogClass = VQUtility::kLogClass;
    VPLNet_addr_t addr = 0;
    if (!parseDotted(host, &addr)) {
        if (!VQUtility::isHostName(host)) {
            YUBLOG("Can't get IP");
            return std::string();
        }
        addr = VPLNet_ResolveAddr(host.c_str());
        if (addr == VPLNET_ADDR_INVALID) {
            YUBLOG("Can't get IP");
            return std::string();
        }
    }
    char text[16] = {};
    if (VPLNet_Ntop(&addr, text, sizeof(text)) == nullptr) {
        YUBLOG("Can't resolve host");
        return std::string();
    }
    return text;
}

std::optional<std::string> build_http_request(const std::string& method, const std::string& address,
                                              unsigned int port, const std::string& request,
                                              const std::string& body)
{
    if (!isMethod(method) || !isTarget(request) || !VQUtility::isHostName(address)) {
        return std::nullopt;
    }
    std::string text = method + " " + request + " HTTP/1.1\r\ncontent-length:" + std::to_string(body.size()) +
                       "\r\nHost:" + address + ":" + std::to_string(port) + "\r\n\r\n";
    // Checked before the body is added, so the limit applies to the head alone.
    if (text.size() > VQUtility::kMaxSocketHead) {
        return std::nullopt;
    }
    text += body;
    return text;
}

// Returns 1 once the whole request is sent, even if no reply byte follows, otherwise 0. The
// arguments are checked before the socket is opened; after that every exit has to close it.
int send_http_request(const std::string& method, const std::string& host, unsigned int port,
                      const std::string& request, const std::string& body, std::string* answer)
{
    static constexpr const char* kLogClass = VQUtility::kLogClass;
    if (port == 0 || port > 65535) {
        YUBLOG("Can't set remote->sin_port");
        return 0;
    }
    const std::string ip = get_ip(host);
    VPLNet_addr__t remote{};
    remote.family = VPL_PF_INET;
    remote.port = htons(static_cast<uint16_t>(port));
    // A host that get_ip could not resolve arrives as an empty text and is refused here.
    if (!parseDotted(ip, &remote.addr)) {
        YUBLOG("%s is not a valid IP address", ip.c_str());
        return 0;
    }
    const std::optional<std::string> text = build_http_request(method, ip, port, request, body);
    if (!text) {
        YUBLOG("request refused: its head is too long or a part would break the request line");
        return 0;
    }
    const int sock = create_tcp_socket();
    if (sock < 0) {
        YUBLOG("Can't create socket.");
        return 0;
    }
    if (VPLSocket_Connect(sock, &remote, sizeof(remote)) != 0) {
        YUBLOG("Could not connect");
        VPLSocket_Close(sock);
        return 0;
    }
    size_t sent = 0;
    // One send may take only part of the data, say 3000 of 5000 bytes, so the next starts at the
    // offset reached. A result of 0 or less gives up.
    while (sent < text->size()) {
        const int n = VPLSocket_Send(sock, text->data() + sent, static_cast<int>(text->size() - sent));
        if (n <= 0) {
            YUBLOG("Can't send query");
            VPLSocket_Close(sock);
            return 0;
        }
        sent += static_cast<size_t>(n);
    }
    char buffer[VQUtility::kSocketReadSize];
    // This is the only read, so the answer is at most kSocketReadSize bytes and may be just the
    // first piece of a longer reply.
    const int received = VPLSocket_Recv(sock, buffer, sizeof(buffer));
    if (answer != nullptr) {
        // A failed read is negative and would become a huge length if cast.
        answer->assign(buffer, received > 0 ? static_cast<size_t>(received) : 0);
    }
    VPLSocket_Close(sock);
    return 1;
}
