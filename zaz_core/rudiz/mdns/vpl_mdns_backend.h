// The mDNS service as discovery sees it: requests that each have a descriptor
// turning readable when a result waits, and one call that hands the next
// result to the request's handler. The real backend talks to Avahi; tests put
// a scripted one in its place.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

namespace vplmdns {

// Result codes of the service, as discovery knows them.
inline constexpr int kErrNone = 0;
inline constexpr int kErrUnknown = -65537;
inline constexpr int kErrBadParam = -65540;
inline constexpr int kErrBadReference = -65541; // the connection to the service is gone
inline constexpr int kErrUnsupported = -65544;
inline constexpr int kErrServiceNotRunning = -65563;

inline constexpr uint32_t kFlagAdd = 0x2; // browse result: the instance was added
inline constexpr uint32_t kProtocolIPv4 = 0x1;
inline constexpr uint16_t kRRTypeSRV = 33;
inline constexpr uint16_t kRRClassIN = 1;

struct BrowseResult {
    uint32_t flags = 0;
    uint32_t interfaceIndex = 0;
    int error = kErrNone;
    std::string name;
    std::string type;   // with its trailing '.'
    std::string domain; // with its trailing '.'
};

struct ResolveResult {
    uint32_t interfaceIndex = 0;
    int error = kErrNone;
    std::string host;
    uint16_t portNetworkOrder = 0;
    std::string txt;
};

struct AddressResult {
    uint32_t interfaceIndex = 0;
    int error = kErrNone;
    std::string host;
    int family = 0; // AF_INET or AF_INET6
    uint8_t address[16] = {0};
};

struct RecordResult {
    uint32_t interfaceIndex = 0;
    int error = kErrNone;
    std::string fullName;
    uint16_t rrtype = 0;
    uint16_t rrclass = 0;
    std::string rdata;
};

// One open request; destroying it releases it.
class Request {
public:
    virtual ~Request() = default;
    virtual int fd() const = 0;
    // Hands the next result to the handler (waits for one when none is
    // there). 0, or the service's error code.
    virtual int process() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Interface index 0 means every interface; an empty domain the default.
    virtual int browse(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& type,
                       const std::string& domain, std::function<void(const BrowseResult&)> handler) = 0;
    virtual int resolve(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& name,
                        const std::string& type, const std::string& domain,
                        std::function<void(const ResolveResult&)> handler) = 0;
    virtual int getAddrInfo(std::unique_ptr<Request>* out, uint32_t interfaceIndex, uint32_t protocol,
                            const std::string& host, std::function<void(const AddressResult&)> handler) = 0;
    virtual int queryRecord(std::unique_ptr<Request>* out, uint32_t interfaceIndex, const std::string& fullName,
                            uint16_t rrtype, uint16_t rrclass, std::function<void(const RecordResult&)> handler) = 0;
    virtual int reconfirmRecord(uint32_t interfaceIndex, const std::string& fullName, uint16_t rrtype, uint16_t rrclass,
                                const std::string& rdata) = 0;
    // Whether reconfirmRecord makes the service verify a record (and report
    // the instance removed when it is gone). A service that cannot has an
    // instance checked by resolving it again instead.
    virtual bool reconfirms() const { return true; }
};

// The backend the next discovery uses; null puts the Avahi one back.
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> GetBackend();

} // namespace vplmdns
