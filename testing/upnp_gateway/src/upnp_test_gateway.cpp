/*
 * Runs a small HTTP server in the test process that speaks enough UPnP for a port-mapping client,
 * and can point that client's discovery at it. A client reads the description document, takes the
 * control path from it and posts SOAP actions there; the handler passes each action name and body
 * to one State, whose mutex also serves the test's setters and getters. The second half builds the
 * device list discovery would yield and installs hooks that hand it out. Start the gateway first,
 * since the redirect needs its description URL.
 */
#include "upnp_test_gateway.h"

#include <httplib.h>
#include <miniupnpc/upnpdev.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <arpa/inet.h>

#include "vpl_upnp.h"

namespace zaz::test {
namespace {

// Must equal the serviceType of the WANIPConnection entry in kDescription, as the replies name it
// as their namespace.
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The devices nest three deep, gateway, WAN device, WAN connection device, as the UPnP gateway
// model lays them out. The controlURL of the innermost service has to stay equal to the path the
// constructor registers with Post, and the first UDN is repeated in the usn that
// MakeUpnpDeviceList builds.
const char kDescription[] = "<?xml version=\"1.0\"?>\r\n"
                            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                            "<specVersion><major>1</major><minor>0</minor></specVersion>"
                            "<device>"
                            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
                            "<friendlyName>Loopback gateway</friendlyName>"
                            "<UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>"
                            "<deviceList><device>"
                            "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
                            "<UDN>uuid:00000000-0000-0000-0000-000000000002</UDN>"
                            "<serviceList><service>"
                            "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
                            "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
                            "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
                            "<SCPDURL>/WANCfg.xml</SCPDURL>"
                            "</service></serviceList>"
                            "<deviceList><device>"
                            "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                            "<UDN>uuid:00000000-0000-0000-0000-000000000003</UDN>"
                            "<serviceList><service>"
                            "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                            "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
                            "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
                            "<SCPDURL>/WANIPCn.xml</SCPDURL>"
                            "</service></serviceList>"
                            "</device></deviceList>"
                            "</device></deviceList>"
                            "</device></root>\r\n";

// Finds an argument by plain text search, so the opening tag must carry no prefix or attribute.
// For NewProtocol holding TCP, the opening tag is 13 characters long, b lands on the T and e - b
// is 3. An absent or unclosed element gives an empty string, the same as an empty one.
std::string Arg(const std::string& body, const std::string& name)
{
    std::string open = "<" + name + ">";
    std::string close = "</" + name + ">";
    size_t b = body.find(open);
    if (b == std::string::npos)
        return {};
    b += open.size();
    size_t e = body.find(close, b);
    return e == std::string::npos ? std::string() : body.substr(b, e - b);
}

std::string Envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>\r\n";
}

// Builds the success reply of an action: an element named after it with Response appended, holding
// the values in the order given. An empty list still yields that element, which is how an action
// without results reports success.
std::string Response(const std::string& action, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string inner = "<u:" + action + "Response xmlns:u=\"" + kServiceType + "\">";
    for (const auto& [k, v] : values)
        inner += "<" + k + ">" + v + "</" + k + ">";
    inner += "</u:" + action + "Response>";
    return Envelope(inner);
}

// Wraps a UPnP error as a SOAP fault. The fault string is the same for each error; the number in
// errorCode tells them apart. handle pairs it with HTTP status 500.
std::string Fault(int code, const char* text)
{
    return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                    std::to_string(code) + "</errorCode><errorDescription>" + text +
                    "</errorDescription></UPnPError></detail></s:Fault>");
}

} // namespace

// Shared by the server's threads and the test's thread. The mutex guards the fields from connected
// to calls; server, thread and listenEnded are used without it.
struct UpnpTestGateway::State {
    httplib::Server server;
    std::thread thread;
    // Atomic because the listening thread sets it while the constructor polls it.
    std::atomic<bool> listenEnded{false};
    mutable std::mutex mutex;
    bool connected = true;
    std::string externalAddress = "81.2.69.160";
    int addFault = 0;
    // The position in this vector is the index that GetGenericPortMappingEntry takes.
    std::vector<UpnpPortMapping> table;
    std::map<std::string, int> calls;

    // Returns the HTTP status and fills the body.
    int handle(const std::string& action, const std::string& body, std::string* out)
    {
        // Held for the whole action, so the iterators and references into table below stay valid
        // until the reply is built.
        std::lock_guard<std::mutex> lock(mutex);
        // Counted before the action is looked at, so refused and unknown actions count too.
        ++calls[action];
        // A mapping is identified by external port and protocol together: TCP 443 and UDP 443 are
        // two entries. The remote host is not compared, and with duplicates the first one wins.
        auto find = [&](const std::string& port, const std::string& proto) {
            for (auto it = table.begin(); it != table.end(); ++it) {
                if (it->externalPort == port && it->protocol == proto)
                    return it;
            }
            return table.end();
        };
        if (action == "GetStatusInfo") {
            *out = Response(action, {{"NewConnectionStatus", connected ? "Connected" : "Disconnected"},
                                     {"NewLastConnectionError", "ERROR_NONE"},
                                     {"NewUptime", "1000"}});
        } else if (action == "GetExternalIPAddress") {
            *out = Response(action, {{"NewExternalIPAddress", externalAddress}});
        } else if (action == "AddPortMapping") {
            // Comes before the body is read, so a forced failure leaves the table as it was.
            if (addFault) {
                *out = Fault(addFault, "ActionFailed");
                return 500;
            }
            UpnpPortMapping m;
            m.remoteHost = Arg(body, "NewRemoteHost");
            m.externalPort = Arg(body, "NewExternalPort");
            m.protocol = Arg(body, "NewProtocol");
            m.internalPort = Arg(body, "NewInternalPort");
            m.internalClient = Arg(body, "NewInternalClient");
            m.enabled = Arg(body, "NewEnabled");
            m.description = Arg(body, "NewPortMappingDescription");
            m.leaseDuration = Arg(body, "NewLeaseDuration");
            auto it = find(m.externalPort, m.protocol);
            // A port held by another client is refused with 718, while the same client may repeat
            // its request. The repeat overwrites the entry in place, so its index stays the same
            // and no second entry appears.
            if (it != table.end() && it->internalClient != m.internalClient) {
                *out = Fault(718, "ConflictInMappingEntry");
                return 500;
            }
            if (it != table.end()) {
                *it = m;
            } else {
                table.push_back(m);
            }
            *out = Response(action, {});
        } else if (action == "GetSpecificPortMappingEntry") {
            auto it = find(Arg(body, "NewExternalPort"), Arg(body, "NewProtocol"));
            if (it == table.end()) {
                *out = Fault(714, "NoSuchEntryInArray");
                return 500;
            }
            *out = Response(action, {{"NewInternalPort", it->internalPort},
                                     {"NewInternalClient", it->internalClient},
                                     {"NewEnabled", it->enabled},
                                     {"NewPortMappingDescription", it->description},
                                     {"NewLeaseDuration", it->leaseDuration}});
        } else if (action == "GetGenericPortMappingEntry") {
            std::string text = Arg(body, "NewPortMappingIndex");
            char* end = nullptr;
            unsigned long index = std::strtoul(text.c_str(), &end, 10);
            // Accepts only a complete number below the table's size. With two mappings, indexes 0
            // and 1 answer and 2 gives 713, which is how a client walking the table learns that it
            // has reached the end.
            if (text.empty() || *end != '\0' || index >= table.size()) {
                *out = Fault(713, "SpecifiedArrayIndexInvalid");
                return 500;
            }
            const UpnpPortMapping& m = table[index];
            *out = Response(action, {{"NewRemoteHost", m.remoteHost},
                                     {"NewExternalPort", m.externalPort},
                                     {"NewProtocol", m.protocol},
                                     {"NewInternalPort", m.internalPort},
                                     {"NewInternalClient", m.internalClient},
                                     {"NewEnabled", m.enabled},
                                     {"NewPortMappingDescription", m.description},
                                     {"NewLeaseDuration", m.leaseDuration}});
        } else if (action == "DeletePortMapping") {
            auto it = find(Arg(body, "NewExternalPort"), Arg(body, "NewProtocol"));
            if (it == table.end()) {
                *out = Fault(714, "NoSuchEntryInArray");
                return 500;
            }
            // Later entries move down by one, so the indexes stay without gaps.
            table.erase(it);
            *out = Response(action, {});
        } else {
            *out = Fault(401, "Invalid Action");
            return 500;
        }
        return 200;
    }
};

// Binds first, so that the port is known before the thread starts, then waits until the server
// runs or its listen has ended. On failure port_ is not positive and running() is false; nothing
// is thrown for it here.
UpnpTestGateway::UpnpTestGateway(const std::string& bindHost) : host_(bindHost), state_(std::make_shared<State>())
{
    // The handlers and the thread hold this plain pointer, which stays valid because the
    // destructor joins the thread before state_ is released.
    State* s = state_.get();
    s->server.set_payload_max_length(64 * 1024);
    s->server.Get("/rootDesc.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kDescription, "text/xml; charset=\"utf-8\"");
    });
    s->server.Post("/ctl/IPConn", [s](const httplib::Request& req, httplib::Response& res) {
        // The header reads like a quoted service type, a # and the action name. What follows the #
        // is kept and the closing quote and blanks are cut off, leaving for example
        // AddPortMapping. Without a # the name is empty and handle answers with fault 401.
        std::string action = req.get_header_value("SOAPAction");
        size_t hash = action.find('#');
        action = hash == std::string::npos ? std::string() : action.substr(hash + 1);
        while (!action.empty() && (action.back() == '"' || action.back() == ' '))
            action.pop_back();
        std::string body;
        res.status = s->handle(action, req.body, &body);
        res.set_content(body, "text/xml; charset=\"utf-8\"");
    });
    port_ = s->server.bind_to_any_port(host_);
    if (port_ > 0) {
        s->thread = std::thread([s] {
            s->server.listen_after_bind();
            s->listenEnded = true;
        });
        // A listen that fails at once must not leave the test waiting for ever.
        while (!s->server.is_running() && !s->listenEnded)
            std::this_thread::yield();
        // The listen ended before the server was seen running. The thread is still joinable here
        // and is joined by the destructor.
        if (!s->server.is_running())
            port_ = -1;
    }
}

// stop makes listen_after_bind return, so the join can finish. After a failed bind no thread was
// started, hence the joinable check.
UpnpTestGateway::~UpnpTestGateway()
{
    state_->server.stop();
    if (state_->thread.joinable())
        state_->thread.join();
}

bool UpnpTestGateway::running() const
{
    return port_ > 0;
}

// Usable only while running() is true, since the port is part of it.
std::string UpnpTestGateway::descriptionUrl() const
{
    return "http://" + host_ + ":" + std::to_string(port_) + "/rootDesc.xml";
}

void UpnpTestGateway::setConnected(bool connected)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->connected = connected;
}

void UpnpTestGateway::setExternalAddress(const std::string& address)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->externalAddress = address;
}

void UpnpTestGateway::setAddFault(int errorCode)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->addFault = errorCode;
}

// Appends directly, past the conflict check, the forced fault and the call counts, so a test can
// set up a port already taken by another client.
void UpnpTestGateway::addMapping(const UpnpPortMapping& mapping)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->table.push_back(mapping);
}

// Returns a copy made under the lock, a snapshot that later requests do not change.
std::vector<UpnpPortMapping> UpnpTestGateway::mappings() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->table;
}

int UpnpTestGateway::calls(const std::string& action) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Uses find because the index operator would insert a zero entry for an action that was never
    // called.
    auto it = state_->calls.find(action);
    return it == state_->calls.end() ? 0 : it->second;
}

// Puts the struct and its three strings into one allocation, so that one free releases them all.
// The zeroed memory also leaves the link to a next device null, which ends the list after this
// one.
UPNPDev* MakeUpnpDeviceList(const std::string& descriptionUrl)
{
    const std::string st = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
    const std::string usn = "uuid:00000000-0000-0000-0000-000000000001::" + st;
    // The 3 is for the terminators. With a URL of 36 characters, st starts at offset 37 of the
    // buffer and usn at 89, and the last terminator is byte 184, equal to 36 + 51 + 94 + 3.
    size_t size = sizeof(UPNPDev) + descriptionUrl.size() + st.size() + usn.size() + 3;
    auto* dev = static_cast<UPNPDev*>(std::calloc(1, size));
    if (!dev)
        return nullptr;
    char* p = dev->buffer;
    dev->descURL = p;
    std::memcpy(p, descriptionUrl.c_str(), descriptionUrl.size() + 1);
    p += descriptionUrl.size() + 1;
    dev->st = p;
    std::memcpy(p, st.c_str(), st.size() + 1);
    p += st.size() + 1;
    dev->usn = p;
    std::memcpy(p, usn.c_str(), usn.size() + 1);
    return dev;
}

} // namespace zaz::test

namespace zaz::test {

namespace {

std::mutex g_redirectMutex;
std::string g_redirectUrl;

// Stands in for the network search and ignores its parameters. With no URL set it reports success
// with a null list, meaning that no device was found; otherwise each call makes a new list, which
// the receiver frees.
UPNPDev* RedirectedDiscover(int, const char*, const char*, int, int, unsigned char, int* error)
{
    *error = 0;
    std::string url;
    {
        // Held only for the copy, so the list is built outside the lock.
        std::lock_guard<std::mutex> lock(g_redirectMutex);
        url = g_redirectUrl;
    }
    return url.empty() ? nullptr : MakeUpnpDeviceList(url);
}

VPLNet_addr_t LoopbackGateway()
{
    // inet_addr gives the address in network byte order.
    return inet_addr("127.0.0.1");
}

} // namespace

// The URL is stored before the hooks are installed, so a discovery that comes through them at once
// already finds it.
UpnpDiscoveryRedirect::UpnpDiscoveryRedirect(const std::string& descriptionUrl)
{
    setDescriptionUrl(descriptionUrl);
    VPL_UPnPSetDiscoverFn(&RedirectedDiscover);
    VPL_UPnPSetGatewayFn(&LoopbackGateway);
}

// Takes the hooks out before clearing the URL, the reverse of the constructor. Both are
// process-wide, so a second redirect alive at the time would lose them as well.
UpnpDiscoveryRedirect::~UpnpDiscoveryRedirect()
{
    VPL_UPnPSetDiscoverFn(nullptr);
    VPL_UPnPSetGatewayFn(nullptr);
    setDescriptionUrl("");
}

// May be called while the redirect is active; the next discovery uses the new URL.
void UpnpDiscoveryRedirect::setDescriptionUrl(const std::string& descriptionUrl)
{
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    g_redirectUrl = descriptionUrl;
}

} // namespace zaz::test
