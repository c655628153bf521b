// Small shared helpers of the client layer: percent-encoding of URL parts,
// the language codes that the family's web pages and services expect, JSON
// text of a dictionary or array, and one synchronous request with uniform
// result rules. Every operation runs on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_json.h"
#include "fw_value.h"

namespace fw {
struct URLRequest;
}

// The domain of the errors of sendURLRequest (transport failures and HTTP
// statuses alike).
inline constexpr const char* kVQCCDManagerErrorDomain = "VQCCDManager";

class VQUtility {
public:
    // Language key to the code one web page or service expects.
    using LangTable = std::map<std::string, std::string, std::less<>>;

    VQUtility() = delete;

    // Every UTF-8 byte but ASCII letters, digits and "-._~&" as "%XX"
    // (upper-case hexadecimal). None for none.
    static std::string urlEncodedString(const std::string& text);
    static std::string urlEncodedString(const char* text) { return urlEncodedString(std::string(text)); }
    static std::optional<std::string> urlEncodedString(const std::optional<std::string>& text);
    // The same with "&" encoded too: one query value, which cannot start
    // another pair.
    static std::string urlEncodedQueryValue(const std::string& text);
    // One path segment: encoded as above, and a segment of dots alone written
    // as "%2E" each, so no URL resolution turns it into a step up or away.
    static std::string urlEncodedSegment(const std::string& text);

    static const LangTable& nonOrvoResetPasswordTable();
    static const LangTable& eulaAndPrivacyTable();
    static const LangTable& helpFapTable();

    // None stands for the system's first preferred language.
    static std::string getLangCodeFromNonOrvoResetPasswordTableWithLocale(const std::optional<std::string>& locale);
    static std::string getLangCodeFromEulaAndPrivacyTableWithLocale(const std::optional<std::string>& locale);
    static std::string getLangCodeFromHelpFapTableWithLocale(const std::optional<std::string>& locale);
    // The entry of the first matching prefix of "zh-Hant", "zh-TW", "zh-HK",
    // "zh-Hans", "zh-CN", "pt-BR"; else the entry of the locale's language;
    // else the entry of "en".
    static std::string getLangCodeWithTable(const LangTable& table, const std::optional<std::string>& locale);
    // The language of the system's first preferred language.
    static std::string getLangCodeWithLocaleIdentifier();

    // The object as indented JSON text; none (with the writer's error) when
    // it cannot be written or is neither a dictionary nor an array.
    static std::optional<std::string> createJSONStringWithJSONObject(const fw::Value& object, fw::ErrorPtr* error);
    // The same for an object whose key order is fixed.
    static std::optional<std::string> createJSONStringWithJSONObject(const fw::JSON::Object& object,
                                                                     fw::ErrorPtr* error);

    // Sends the prepared request and waits for the answer. True only for
    // status 200 or 201, which also puts the body in *result; any other
    // outcome leaves *result alone. *error always receives an error of
    // kVQCCDManagerErrorDomain whose code is the status (0 when no answer
    // came), whose description is the body (the transport error's text when
    // the transfer failed) and whose failure reason is the status in decimal.
    // The body is logged by its length only.
    static bool sendURLRequest(const fw::URLRequest& request, std::optional<fw::Data>* result, fw::ErrorPtr* error);

    // One HTTPS request to https://host:port<request> through libcurl, with
    // the process's CA file, connect-to list and shared TLS sessions, the
    // server's chain and name always verified. The HTTP status, 0 when no
    // answer came (every failure: name, connection, certificate, time-out);
    // *response receives the body, cut at kMaxCurlResponse (and logged so).
    // A host that is no host name or address, a target that is not a path or
    // a method that is no HTTP token is refused: 0, nothing sent.
    static long sendHttpsRequestByCurlWithMethod(const std::string& method, const std::string& host, uint32_t port,
                                                 const std::string& request, std::string& response,
                                                 const std::optional<std::string>& body);
    // A minimal HTTP/1.1 exchange over a plain TCP socket: the request head
    // names only content-length and Host (the resolved address), the body
    // follows, and the text of one read of at most 1024 bytes is answered
    // unparsed; none on failure.
    static std::optional<std::string> sendHttpRequestBySocketWithMethod(const std::string& method,
                                                                        const std::string& host, uint32_t port,
                                                                        const std::string& request,
                                                                        const std::optional<std::string>& body);

    // Labels of ASCII letters, digits and hyphens joined by dots (a dotted
    // address among them): nothing that could carry a port, user
    // information or a path into a URL.
    static bool isHostName(const std::string& host);

    static constexpr size_t kMaxCurlResponse = 1u << 20;
    static constexpr size_t kMaxSocketHead = 8u << 10;
    static constexpr size_t kSocketReadSize = 1024;

    static constexpr const char* kLogClass = "VQUtility";

private:
    // Logs the writer's error when the caller asked for one.
    static std::optional<std::string> loggedJSON(std::optional<std::string> text, fw::ErrorPtr* error);
};

// The socket client's steps. 1 on success, 0 on failure; *answer receives
// what one read brought.
int send_http_request(const std::string& method, const std::string& host, unsigned int port,
                      const std::string& request, const std::string& body, std::string* answer);
// An IPv4 TCP stream socket, or -1.
int create_tcp_socket();
// The host's first IPv4 address as dotted text (a dotted address as it is);
// empty when it cannot be resolved.
std::string get_ip(const std::string& host);
// The request text: "<method> <target> HTTP/1.1", "content-length:<n>",
// "Host:<address>:<port>", an empty line, then the body. None when the head
// would pass kMaxSocketHead or a part would break the request line.
std::optional<std::string> build_http_request(const std::string& method, const std::string& address,
                                              unsigned int port, const std::string& request,
                                              const std::string& body);
