// A local stand-in for the product family's web services: one HTTPS server on
// loopback with one route table, a test CA and leaf certificate made at run
// time, and scripted replies (error codes, HTTP errors, slow and cut-off bodies).
#ifndef FAMILY_SERVICES_H
#define FAMILY_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace familysvc {

// ---------------------------------------------------------------------------
// Test certificates.

struct CertificateOptions {
    std::string commonName = "127.0.0.1";
    // Empty: the subject carries no organisation entry.
    std::string organisation = "Orvo Test Services";
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    // Validity, in seconds from now.
    long notBefore = -3600;
    long notAfter = 24 * 3600;
    // Signed by its own key instead of the CA's.
    bool selfSigned = false;
};

class Certificate {
public:
    Certificate();
    ~Certificate();
    Certificate(Certificate&& other) noexcept;
    Certificate& operator=(Certificate&& other) noexcept;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    X509* cert() const { return cert_; }
    EVP_PKEY* key() const { return key_; }
    std::string certPem() const;
    std::string keyPem() const;
    bool valid() const { return cert_ && key_; }

private:
    friend class TestCertificateAuthority;
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
};

// A CA made fresh in memory; nothing of it is ever written but its
// certificate (for the client's CA file).
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    const Certificate& ca() const { return ca_; }
    bool writeCaFile(const std::string& path) const;
    Certificate issue(const CertificateOptions& options) const;

private:
    Certificate ca_;
};

// ---------------------------------------------------------------------------
// Requests and replies.

struct Request {
    std::string method;
    std::string path;                                // percent-decoded, without the query
    std::string target;                              // the path and query exactly as sent
    std::multimap<std::string, std::string> params;  // decoded query pairs
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    // The client's port: requests that share one connection share it.
    int remotePort = 0;
    std::string header(const std::string& name) const;
    // The parts of a multipart form (whose body the server takes apart),
    // by name.
    struct FormPart {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };
    std::vector<FormPart> formParts;
};

struct Reply {
    int status = 200;
    std::string body;
    // Served in place of body when set: a large object a route answers many
    // times goes out of this one buffer, never copied per reply.
    std::shared_ptr<const std::string> sharedBody;
    std::string contentType = "text/xml; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // Body in pieces of this size (0: one piece).
    size_t pieceSize = 0;
    // Called before each piece goes out (index from 0): paces slow bodies
    // and holds stalled ones.
    std::function<void(size_t index)> beforePiece;
    // The connection is closed after this many body bytes, although the
    // declared length is the whole body's.
    size_t cutAfter = SIZE_MAX;
    // Sent in chunks without a declared length; a cut leaves out the last chunk.
    bool chunked = false;
    // Sent as the Content-Length field in place of the body's own length, as
    // it stands (a wrong number, a negative one, one that is no number); the
    // whole body goes out after it all the same. Empty: the body's length.
    std::string declaredLength;
};

// A redirect answer: the status (301, 302, 303, 307, 308) with a Location.
Reply Redirect(int status, const std::string& location);

using Handler = std::function<Reply(const Request&)>;

// A gate that handlers wait on until the test opens it (or a safety limit passes).
// A handle to one gate: copies share it, so a handler that captures a copy
// may still wait on it or open it after the test that made it has returned
// (the stand-in's threads can outlive the test's own objects).
class Gate {
public:
    Gate();
    void open() const;
    // False when the limit passed with the gate closed.
    bool wait(int limitMs = 10000) const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// The server.

class FamilyServices {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 0; // 0: any free port
        bool tls = true;
        // Bodies longer than this are kept empty in requests() (large
        // transfers would otherwise pile up in memory).
        size_t loggedBodyLimit = SIZE_MAX;
        // The requests one kept connection serves before the server closes
        // it (the HTTP library's own default). A benchmark that compares the
        // engine with a tool on one kept connection raises it for both.
        size_t requestsPerConnection = 5;
    };

    // TLS with a leaf certificate that the engine's trust check accepts,
    // issued by this server's own test CA.
    FamilyServices();
    explicit FamilyServices(const Options& options);
    // TLS with the given leaf (for certificate failure tests).
    FamilyServices(const Options& options, Certificate leaf);
    ~FamilyServices();
    FamilyServices(const FamilyServices&) = delete;
    FamilyServices& operator=(const FamilyServices&) = delete;

    const TestCertificateAuthority& authority() const { return authority_; }

    // The one route table: exact method and path. Unknown routes answer 404.
    void Handle(const std::string& method, const std::string& path, Handler handler);
    // A route for every path that begins with prefix, used when no exact
    // route matches; the longest matching prefix wins.
    void HandlePrefix(const std::string& method, const std::string& prefix, Handler handler);

    // Returns false when the port could not be bound.
    bool Start();
    // Also ends the connections kept open for a client's next request: a
    // client that keeps its connections would otherwise hold the stop for the
    // server's whole keep-alive time. Answers under way are still sent.
    void Stop();
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" (or http).
    std::string baseUrl() const;

    std::vector<Request> requests() const;
    size_t requestCount() const;
    // Drops the requests recorded after the first `count` (a test leaving
    // the log as it found it for the next).
    void ForgetRequestsFrom(size_t count);
    // Waits until at least n requests arrived (false after limitMs).
    bool waitForRequests(size_t n, int limitMs = 10000) const;

private:
    struct Impl;
    void init(const Options& options, Certificate leaf);

    Options options_;
    TestCertificateAuthority authority_;
    Certificate leaf_;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// ---------------------------------------------------------------------------
// The infrastructure SOAP services: identity ("ias"), update ("nus") and
// directory ("vsds"), answering each operation from a scripted reply or a
// default success answer.

class InfraServices {
public:
    static constexpr const char* kDefaultDomain = "orvo.com";

    explicit InfraServices(FamilyServices& server, const std::string& domain = kDefaultDomain);

    // Replaces the answer to one operation (for example "Login", "LinkDevice").
    void SetReply(const std::string& operation, const Reply& reply);
    // Hands one operation of a service ("ias", "nus", "vsds") to a service
    // with state of its own; a scripted reply still comes first.
    void SetHandler(const std::string& word, const std::string& operation, Handler handler);
    void ClearReplies();

    // Answer bodies of the three services, wrapped in the SOAP envelope.
    static std::string Envelope(const std::string& inner);
    // "<OpResponse>" with the response header (error code and message) and extra elements.
    static std::string IasResponse(const std::string& operation, int errorCode, const std::string& extra,
                                   const std::string& message = "");
    static std::string NusResponse(const std::string& operation, int errorCode, const std::string& extra,
                                   const std::string& message = "");
    // "<OpOutput>" with the error element and extra elements.
    static std::string VsdsOutput(const std::string& operation, int errorCode, const std::string& extra,
                                  const std::string& detail = "");
    static std::string Fault(const std::string& text);

private:
    Reply answer(const std::string& word, const Request& request);
    Reply defaultReply(const std::string& word, const std::string& operation) const;

    std::string domain_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
};

} // namespace familysvc

#endif
