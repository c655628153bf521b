#include "identity_directory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "esc_testgen.h"
#include "pxd_mint.h"
#include "pxd_server.h"

namespace familysvc {

namespace {

// Service error codes of the stand-in's own checks.
const int kErrInvalidLogin = 908;   // unknown session, wrong ticket, wrong password or token
const int kErrNotFound = 2289;      // no such device, dataset or renewal
const int kErrAccountExists = 2283; // CreateUserAndAccount for a taken user name
const int kErrBadArgument = 2202;   // a required element missing or malformed
const int kErrDatasetExists = 2285; // AddDataSet for a name and type that exist

// The device type word of a virtual device's GUID.
const uint64_t kDeviceTypeVirtual = 6;

const char* const kIdentityOps[] = {"Login",
                                    "Logout",
                                    "GetSessionKey",
                                    "GetServerKey",
                                    "CreateAcceptedPairingToken",
                                    "ExternalLogin",
                                    "CreateUserAndAccount",
                                    "RegisterVirtualDevice",
                                    "RenewVirtualDeviceCredentials"};
const char* const kDirectoryOps[] = {"LinkDevice",   "UnlinkDevice",    "SetDeviceName", "UpdateDeviceInfo",
                                     "GetCloudInfo", "ListUserStorage", "AddDataSet",    "DeleteDataSet"};

std::string xmlUnescape(const std::string& in)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == '&') {
            for (const auto& e : kEntities) {
                size_t n = strlen(e.first);
                if (in.compare(i, n, e.first) == 0) {
                    out += e.second;
                    i += n;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += in[i++];
        }
    }
    return out;
}

std::string xmlEscape(const std::string& in)
{
    std::string out;
    for (char c : in) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The raw inner texts of every <name>...</name> in xml.
std::vector<std::string> elements(const std::string& xml, const std::string& name)
{
    std::vector<std::string> out;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    size_t pos = 0;
    while ((pos = xml.find(open, pos)) != std::string::npos) {
        size_t start = pos + open.size();
        size_t end = xml.find(close, start);
        if (end == std::string::npos) {
            break;
        }
        out.push_back(xml.substr(start, end - start));
        pos = end + close.size();
    }
    return out;
}

bool has(const std::string& xml, const std::string& name)
{
    return !elements(xml, name).empty();
}

std::string text(const std::string& xml, const std::string& name)
{
    std::vector<std::string> all = elements(xml, name);
    return all.empty() ? std::string() : xmlUnescape(all.front());
}

uint64_t number(const std::string& xml, const std::string& name)
{
    return strtoull(text(xml, name).c_str(), nullptr, 10);
}

std::string base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// Line breaks and blanks are skipped, as the clients' encoders add them.
std::string unbase64(const std::string& textIn)
{
    std::string t;
    for (char c : textIn) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            t += c;
        }
    }
    if (t.empty() || t.size() % 4 != 0) {
        return std::string();
    }
    std::string out(t.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), reinterpret_cast<const unsigned char*>(t.data()),
                            (int)t.size());
    if (n < 0) {
        return std::string();
    }
    size_t len = (size_t)n;
    if (t[t.size() - 1] == '=') {
        len--;
    }
    if (t[t.size() - 2] == '=') {
        len--;
    }
    out.resize(len);
    return out;
}

std::string bytesOf(const std::string& xml, const std::string& name)
{
    return unbase64(text(xml, name));
}

bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), (int)n) != 1) {
        abort();
    }
    return out;
}

std::string leaf(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + xmlEscape(value) + "</" + name + ">";
}

std::string leaf(const char* name, uint64_t value)
{
    return leaf(name, std::to_string(value));
}

} // namespace

std::string LowerHex(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

std::string StorageRecordsXml(const std::vector<StorageRecord>& records)
{
    std::string xml;
    for (const StorageRecord& r : records) {
        xml += "<storageAssignments>" + leaf("storageClusterId", r.storageId) + leaf("storageName", r.name) +
               leaf("storageType", std::to_string(r.storageType)) + leaf("usageLimit", "0") +
               leaf("accessHandle", r.accessHandle);
        for (const StorageRecord::Route& route : r.routes) {
            xml += "<storageAccess>" + leaf("routeType", route.routeType) + leaf("protocol", "VS") +
                   leaf("server", route.server);
            for (const StorageRecord::Port& port : route.ports) {
                xml += "<ports>" + leaf("portType", port.type) + leaf("port", std::to_string(port.port)) + "</ports>";
            }
            xml += "</storageAccess>";
        }
        if (r.mediaServer) {
            xml += leaf("featureMediaServerEnabled", "true");
        }
        xml += "</storageAssignments>";
    }
    return xml;
}

namespace {

std::string iasAnswer(const std::string& operation, int errorCode, uint64_t deviceId, const std::string& extra)
{
    std::string h = "<Version>2.0</Version>";
    if (deviceId != 0) {
        h += leaf("DeviceId", deviceId);
    }
    h += "<MessageId>fs</MessageId><TimeStamp>1700000000</TimeStamp>" + leaf("ErrorCode", std::to_string(errorCode));
    // An error answer still carries the answer's required elements, empty.
    static const std::pair<const char*, const char*> kRequired[] = {
        {"Login", "<SessionHandle>0</SessionHandle><SessionSecret></SessionSecret><UserId>0</UserId>"},
        {"CreateUserAndAccount", "<UserId>0</UserId>"},
        {"CreateAcceptedPairingToken", "<PairingToken></PairingToken>"},
        {"RenewVirtualDeviceCredentials", "<IssueDate>0</IssueDate><SerialNumber>0</SerialNumber>"},
    };
    std::string body = extra;
    if (errorCode != 0) {
        body.clear();
        for (const auto& r : kRequired) {
            if (operation == r.first) {
                body = r.second;
            }
        }
    }
    return InfraServices::Envelope("<" + operation + "Response>" + h + body + "</" + operation + "Response>");
}

std::string deviceXml(const LinkedDevice& d)
{
    std::string x = leaf("deviceId", d.deviceId) + leaf("deviceClass", d.deviceClass);
    if (!d.deviceName.empty()) {
        x += leaf("deviceName", d.deviceName);
    }
    x += leaf("isOrvo", d.isOrvo ? "true" : "false") + leaf("hasCamera", d.hasCamera ? "true" : "false");
    if (d.mediaServerCapable) {
        x += leaf("featureMediaServerCapable", "true");
    }
    for (const auto& f :
         {std::make_pair("osVersion", &d.osVersion), std::make_pair("protocolVersion", &d.protocolVersion),
          std::make_pair("modelNumber", &d.modelNumber), std::make_pair("buildInfo", &d.buildInfo)}) {
        if (!f.second->empty()) {
            x += leaf(f.first, *f.second);
        }
    }
    return "<devices>" + x + "</devices>";
}

} // namespace

IdentityDirectory::IdentityDirectory(InfraServices& infra, const Options& options) : options_(options)
{
    esctest::RandomKey(masterKey_);
    for (const char* op : kIdentityOps) {
        std::string operation = op;
        infra.SetHandler("ias", operation, [this, operation](const Request& r) { return handle("ias", operation, r); });
    }
    for (const char* op : kDirectoryOps) {
        std::string operation = op;
        infra.SetHandler("vsds", operation,
                         [this, operation](const Request& r) { return handle("vsds", operation, r); });
    }
}

void IdentityDirectory::AddAccount(const Account& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.push_back(account);
}

void IdentityDirectory::SetNewAccountCluster(int64_t cluster)
{
    std::lock_guard<std::mutex> guard(mutex_);
    newAccountCluster_ = cluster;
}

void IdentityDirectory::SetMasterKey(const uint8_t key[16])
{
    std::lock_guard<std::mutex> lock(mutex_);
    memcpy(masterKey_, key, sizeof(masterKey_));
}

bool IdentityDirectory::UseTheProcessMasterKey()
{
    static std::mutex keyMutex;
    static bool kept = false;
    static uint8_t first[16];
    std::lock_guard<std::mutex> keyLock(keyMutex);
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept) {
        memcpy(masterKey_, first, sizeof(masterKey_));
        return false;
    }
    memcpy(first, masterKey_, sizeof(first));
    kept = true;
    return true;
}

std::vector<uint8_t> IdentityDirectory::configRecord() const
{
    return esctest::MakeConfigRecord(esctest::Pki::Get().root2048);
}

void IdentityDirectory::FailNext(const std::string& operation, int errorCode, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; i++) {
        failures_[operation].push_back(errorCode);
    }
}

void IdentityDirectory::BeforeNextAnswer(const std::string& operation, std::function<void()> hold)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holds_[operation].push_back(std::move(hold));
}

std::vector<ServiceCall> IdentityDirectory::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<ServiceCall> IdentityDirectory::calls(const std::string& operation) const
{
    std::vector<ServiceCall> out;
    for (const ServiceCall& c : calls()) {
        if (c.operation == operation) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<LinkedDevice> IdentityDirectory::devices(uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(userId);
    return it == devices_.end() ? std::vector<LinkedDevice>() : it->second;
}

std::vector<Dataset> IdentityDirectory::datasets(uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = datasets_.find(userId);
    return it == datasets_.end() ? std::vector<Dataset>() : it->second;
}

void IdentityDirectory::SetStorageCluster(const std::string& host, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    storageHost_ = host;
    storagePort_ = port;
}

void IdentityDirectory::SetTunnelServer(uint64_t deviceId, uint32_t instanceId, const std::string& serverKey)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tunnelServers_[deviceId] = TunnelServer{instanceId, serverKey};
}

std::string IdentityDirectory::tunnelKeyLocked(const Session& session, const std::string& body) const
{
    std::map<std::string, std::string> attributes;
    for (const std::string& a : elements(body, "KeyAttributes")) {
        attributes[text(a, "AttributeName")] = text(a, "AttributeValue");
    }
    uint64_t serverDevice = strtoull(attributes["CCDServerDeviceId"].c_str(), nullptr, 10);
    uint64_t serverUser = strtoull(attributes["CCDServerUserId"].c_str(), nullptr, 10);
    auto server = tunnelServers_.find(serverDevice);
    // Only a device of the asking user is served.
    if (server == tunnelServers_.end() || serverUser != session.userId) {
        return "";
    }
    pxd_stand_in::BlobContents c;
    c.clientUserId = session.userId;
    c.clientDeviceId = number(body, "DeviceId");
    c.clientInstance = std::to_string(options_.ansInstanceId);
    c.serverUserId = serverUser;
    c.serverDeviceId = serverDevice;
    c.serverInstance = std::to_string(server->second.instanceId);
    c.sessionKey = randomBytes(20);
    return leaf("SessionKey", base64(c.sessionKey)) +
           leaf("EncryptedSessionKey", base64(pxd_stand_in::MintBlob(c, server->second.serverKey))) +
           leaf("InstanceId", options_.ansInstanceId);
}

std::string IdentityDirectory::sessionSecret(uint64_t sessionHandle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(sessionHandle);
    return it == sessions_.end() ? std::string() : it->second.secret;
}

bool IdentityDirectory::StorageSessionLive(const std::string& userId, const std::string& sessionHandle,
                                           const std::string& ticket) const
{
    const uint64_t handle = (uint64_t)strtoll(sessionHandle.c_str(), nullptr, 10);
    std::string secret;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(handle);
        if (it == sessions_.end() || userId != std::to_string(it->second.userId)) {
            return false;
        }
        secret = it->second.secret;
    }
    return !secret.empty() && ticket == base64(Ticket(secret, "Virtual Storage"));
}

std::string IdentityDirectory::Ticket(const std::string& secret, const std::string& service)
{
    std::string input = base64(secret) + service;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

const Account* IdentityDirectory::findAccount(const std::string& userName) const
{
    for (const Account& a : accounts_) {
        if (a.userName == userName) {
            return &a;
        }
    }
    return nullptr;
}

const Account* IdentityDirectory::findAccountById(uint64_t userId) const
{
    for (const Account& a : accounts_) {
        if (a.userId == userId) {
            return &a;
        }
    }
    return nullptr;
}

const IdentityDirectory::Session* IdentityDirectory::checkSession(const std::string& handle, const std::string& ticket,
                                                                  const char* service) const
{
    auto it = sessions_.find(strtoull(handle.c_str(), nullptr, 10));
    if (it == sessions_.end() || !sameSecret(ticket, Ticket(it->second.secret, service))) {
        return nullptr;
    }
    return &it->second;
}

// The account a request names by Username and proves by Password or
// PairingToken.
const Account* IdentityDirectory::checkUser(const std::string& body) const
{
    const Account* a = findAccount(text(body, "Username"));
    if (a == nullptr) {
        return nullptr;
    }
    if (has(body, "Password") && sameSecret(text(body, "Password"), a->password)) {
        return a;
    }
    if (has(body, "PairingToken")) {
        auto it = pairingTokens_.find(text(body, "PairingToken"));
        if (it != pairingTokens_.end() && it->second == a->userId) {
            return a;
        }
    }
    return nullptr;
}

std::string IdentityDirectory::newToken()
{
    return LowerHex(randomBytes(12));
}

Reply IdentityDirectory::handle(const std::string& word, const std::string& operation, const Request& request)
{
    std::function<void()> hold;
    size_t index = 0;
    std::function<void(const std::string&)> arrival;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrival = arrival_;
    }
    if (arrival) {
        arrival(operation);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ServiceCall call{operation, request.body, request.header("Host"), true, 0, ++clock_, 0};
        calls_.push_back(call);
        index = calls_.size() - 1;
        auto h = holds_.find(operation);
        if (h != holds_.end() && !h->second.empty()) {
            hold = h->second.front();
            h->second.erase(h->second.begin());
        }
    }
    if (hold) {
        hold();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bool sessionOk = true;
    auto f = failures_.find(operation);
    // A scripted refusal of an unlink or a device update leaves the device
    // as it was, as the service's refusal would.
    bool refused =
        f != failures_.end() && !f->second.empty() && (operation == "UnlinkDevice" || operation == "UpdateDeviceInfo");
    Answer answer = refused         ? Answer()
                    : word == "ias" ? identity(operation, request.body, sessionOk)
                                    : directory(operation, request.body, sessionOk);
    if (f != failures_.end() && !f->second.empty()) {
        answer.errorCode = f->second.front();
        f->second.erase(f->second.begin());
    } else if (auto a = failAlways_.find(operation); a != failAlways_.end() && a->second != 0) {
        answer.errorCode = a->second;
    }
    saveStateLocked();
    ServiceCall& call = calls_[index];
    call.sessionOk = sessionOk;
    call.errorCode = answer.errorCode;
    call.answered = ++clock_;
    Reply reply;
    if (word == "ias") {
        reply.body = iasAnswer(operation, answer.errorCode, answer.headerDevice, answer.extra);
    } else {
        reply.body = InfraServices::VsdsOutput(operation, answer.errorCode, answer.errorCode == 0 ? answer.extra : "");
    }
    return reply;
}

IdentityDirectory::Answer IdentityDirectory::identity(const std::string& operation, const std::string& body,
                                                      bool& sessionOk)
{
    Answer a;
    const Session* session = nullptr;
    // Every operation but sign-in, account creation and registration acts for
    // a session and proves it with the session's identity-service ticket.
    static const char* const kSessionless[] = {"Login", "ExternalLogin", "CreateUserAndAccount",
                                               "RegisterVirtualDevice", "RenewVirtualDeviceCredentials"};
    bool needsSession = std::find_if(std::begin(kSessionless), std::end(kSessionless),
                                     [&](const char* op) { return operation == op; }) == std::end(kSessionless);
    if (needsSession) {
        session = checkSession(text(body, "SessionHandle"), bytesOf(body, "ServiceTicket"), "IAS");
        if (session == nullptr || text(body, "ServiceId") != "IAS") {
            sessionOk = false;
            a.errorCode = kErrInvalidLogin;
            return a;
        }
    }

    if (operation == "Login") {
        const Account* account = checkUser(body);
        if (account == nullptr) {
            a.errorCode = kErrInvalidLogin;
            return a;
        }
        // A token accepted for another program's sign-in ("SSO") serves one
        // sign-in only.
        if (has(body, "PairingToken") &&
            !(has(body, "Password") && sameSecret(text(body, "Password"), account->password))) {
            std::string token = text(body, "PairingToken");
            if (singleUseTokens_.erase(token) != 0) {
                pairingTokens_.erase(token);
            }
        }
        uint64_t handle = nextSession_++;
        std::string secret = randomBytes(20);
        sessions_[handle] = Session{account->userId, secret};
        a.extra = leaf("SessionHandle", handle) + leaf("SessionSecret", base64(secret)) +
                  leaf("AccountId", account->accountId) + leaf("UserId", account->userId) +
                  leaf("DisplayName", account->userName) + leaf("StorageClusterId", std::to_string(account->clusterId));
    } else if (operation == "Logout") {
        sessions_.erase(strtoull(text(body, "SessionHandle").c_str(), nullptr, 10));
    } else if (operation == "GetSessionKey") {
        std::string type = text(body, "Type");
        const bool knownBlob = bytesOf(body, "EncryptedSessionKey") == options_.ansLoginBlob;
        // A device of the family that accepts tunnels gets a real key.
        std::string tunnelKey = type == "CCD" && knownBlob ? tunnelKeyLocked(*session, body) : "";
        if (type == "ANS") {
            a.extra = leaf("SessionKey", base64(options_.ansSessionKey)) +
                      leaf("EncryptedSessionKey", base64(options_.ansLoginBlob)) +
                      leaf("InstanceId", options_.ansInstanceId);
        } else if (!tunnelKey.empty()) {
            a.extra = tunnelKey;
        } else if (type == "PXD" && knownBlob) {
            // A login to the rendezvous service, which opens it with its own
            // blob key.
            const std::string sessionKey = randomBytes(20);
            const std::string blob = pxd_stand_in::MintRendezvousLogin(
                session->userId, number(body, "DeviceId"), std::to_string(options_.ansInstanceId), sessionKey);
            a.extra = leaf("SessionKey", base64(sessionKey)) + leaf("EncryptedSessionKey", base64(blob)) +
                      leaf("InstanceId", options_.ansInstanceId);
        } else if (type == "CCD" && knownBlob) {
            a.extra = leaf("SessionKey", base64(type + "-key-" + std::to_string(session->userId))) +
                      leaf("EncryptedSessionKey", base64(type + "-blob")) + leaf("InstanceId", options_.ansInstanceId);
        } else {
            a.errorCode = kErrBadArgument;
        }
    } else if (operation == "GetServerKey") {
        a.extra = leaf("ServerKey", base64("server-key-" + text(body, "UserId")));
    } else if (operation == "CreateAcceptedPairingToken") {
        if (number(body, "UserId") != session->userId) {
            a.errorCode = kErrBadArgument;
            return a;
        }
        std::string token = newToken();
        pairingTokens_[token] = session->userId;
        if (bytesOf(body, "HardwareInfo") == "SSO") {
            singleUseTokens_.insert(token);
        }
        a.extra = leaf("PairingToken", token);
    } else if (operation == "ExternalLogin") {
        // The provider vouches for an account named by any attribute value.
        const Account* account = nullptr;
        for (const std::string& attr : elements(body, "ProviderCredentialAttributes")) {
            if (account == nullptr) {
                account = findAccount(text(attr, "AttributeValue"));
            }
        }
        if (account == nullptr || text(body, "ProviderName").empty()) {
            a.errorCode = kErrInvalidLogin;
            return a;
        }
        std::string token = newToken();
        pairingTokens_[token] = account->userId;
        a.extra = leaf("PairingToken", token) + leaf("Username", account->userName);
    } else if (operation == "CreateUserAndAccount") {
        std::string name = text(body, "Username");
        if (name.empty() || !has(body, "Password")) {
            a.errorCode = kErrBadArgument;
            return a;
        }
        if (findAccount(name) != nullptr) {
            a.errorCode = kErrAccountExists;
            return a;
        }
        Account account{name, text(body, "Password"), nextUser_++, "acct-" + name, newAccountCluster_};
        accounts_.push_back(account);
        a.extra = leaf("UserId", account.userId) + leaf("AccountId", account.accountId) +
                  leaf("StorageClusterId", std::to_string(account.clusterId));
    } else if (operation == "RegisterVirtualDevice") {
        const Account* account = checkUser(body);
        if (account == nullptr || bytesOf(body, "HardwareInfo").empty() || text(body, "DeviceName").empty()) {
            a.errorCode = account == nullptr ? kErrInvalidLogin : kErrBadArgument;
            return a;
        }
        uint32_t id = nextDevice_++;
        char name[16];
        snprintf(name, sizeof(name), "VP%08x", id);
        esctest::CredentialOptions options;
        options.deviceName = name;
        esctest::Credentials creds = esctest::MakeCredentials(masterKey_, options);
        uint64_t guid = ((uint64_t)kDeviceTypeVirtual << 32) | id;
        std::string token = randomBytes(16);
        renewals_[token] = PendingDevice{guid, std::string(creds.clear.begin(), creds.clear.end()),
                                         std::string(creds.secret.begin(), creds.secret.end())};
        a.headerDevice = guid;
        a.extra = leaf("RenewalToken", base64(token));
    } else if (operation == "RenewVirtualDeviceCredentials") {
        auto it = renewals_.find(bytesOf(body, "RenewalToken"));
        if (it == renewals_.end() || it->second.deviceId != number(body, "DeviceId")) {
            a.errorCode = kErrNotFound;
            return a;
        }
        PendingDevice device = it->second;
        renewals_.erase(it);
        std::string token = randomBytes(16);
        renewals_[token] = device;
        a.headerDevice = device.deviceId;
        a.extra = leaf("SecretDeviceCredentials", base64(device.secret)) +
                  leaf("ClearDeviceCredentials", base64(device.clear)) + leaf("RenewalToken", base64(token)) +
                  leaf("IssueDate", 1700000000) + leaf("SerialNumber", device.deviceId);
    }
    return a;
}

IdentityDirectory::Answer IdentityDirectory::directory(const std::string& operation, const std::string& body,
                                                       bool& sessionOk)
{
    Answer a;
    const Session* session =
        checkSession(text(body, "sessionHandle"), bytesOf(body, "serviceTicket"), "Virtual Storage");
    uint64_t userId = number(body, "userId");
    if (session == nullptr || session->userId != userId) {
        sessionOk = false;
        a.errorCode = kErrInvalidLogin;
        return a;
    }
    std::vector<LinkedDevice>& devices = devices_[userId];
    std::vector<Dataset>& datasets = datasets_[userId];
    uint64_t deviceId = number(body, "deviceId");
    auto device =
        std::find_if(devices.begin(), devices.end(), [&](const LinkedDevice& d) { return d.deviceId == deviceId; });

    if (operation == "LinkDevice") {
        LinkedDevice d;
        d.deviceId = deviceId;
        d.deviceClass = text(body, "deviceClass");
        d.deviceName = text(body, "deviceName");
        d.osVersion = text(body, "osVersion");
        d.protocolVersion = text(body, "protocolVersion");
        d.modelNumber = text(body, "modelNumber");
        d.buildInfo = text(body, "buildInfo");
        d.isOrvo = text(body, "isOrvo") == "true";
        d.hasCamera = text(body, "hasCamera") == "true";
        if (deviceId == 0 || d.deviceClass.empty()) {
            a.errorCode = kErrBadArgument;
        } else if (device != devices.end()) {
            *device = d;
        } else {
            devices.push_back(d);
        }
    } else if (operation == "UnlinkDevice") {
        if (device == devices.end()) {
            a.errorCode = kErrNotFound;
        } else {
            devices.erase(device);
        }
    } else if (operation == "SetDeviceName" || operation == "UpdateDeviceInfo") {
        if (device == devices.end()) {
            a.errorCode = kErrNotFound;
            return a;
        }
        for (const auto& f : {std::make_pair("deviceName", &LinkedDevice::deviceName),
                              std::make_pair("osVersion", &LinkedDevice::osVersion),
                              std::make_pair("protocolVersion", &LinkedDevice::protocolVersion),
                              std::make_pair("modelNumber", &LinkedDevice::modelNumber),
                              std::make_pair("buildInfo", &LinkedDevice::buildInfo),
                              std::make_pair("applicationId", &LinkedDevice::applicationId)}) {
            if (has(body, f.first)) {
                (*device).*f.second = text(body, f.first);
            }
        }
    } else if (operation == "GetCloudInfo") {
        std::string version = text(body, "version");
        if (version != "7.0" && version != "10.0") {
            a.errorCode = kErrBadArgument;
            return a;
        }
        for (const LinkedDevice& d : devices) {
            a.extra += deviceXml(d);
        }
        // A test's script, when it has one for the user, replaces the
        // datasets the stand-in holds.
        std::string scripted = scriptedCloudInfo(userId);
        if (!scripted.empty()) {
            a.extra += scripted;
        } else {
            for (const Dataset& d : datasets) {
                std::string x = leaf("datasetId", d.datasetId) + leaf("datasetName", d.name) + leaf("contentType", "") +
                                leaf("lastUpdated", (uint64_t)0);
                if (!storageHost_.empty()) {
                    x += leaf("storageClusterHostName", storageHost_) +
                         leaf("storageClusterPort", std::to_string(storagePort_));
                }
                // The type the dataset was made with, as the service lists it.
                if (!d.type.empty()) {
                    x += leaf("datasetType", d.type);
                }
                if (d.hostDevice != 0) {
                    x += leaf("clusterId", d.hostDevice);
                }
                a.extra += "<datasets>" + x + "</datasets>";
            }
        }
        auto storage = storage_.find(userId);
        if (storage != storage_.end()) {
            a.extra += StorageRecordsXml(storage->second);
        }
    } else if (operation == "ListUserStorage") {
        auto storage = storage_.find(userId);
        if (storage != storage_.end()) {
            a.extra = StorageRecordsXml(storage->second);
            return a;
        }
        const Account* account = findAccountById(userId);
        int64_t cluster = account != nullptr ? account->clusterId : 0;
        a.extra = "<storageAssignments>" + leaf("storageClusterId", (uint64_t)cluster) + leaf("storageName", "cloud") +
                  leaf("storageType", "0") + leaf("usageLimit", "0") + leaf("accessHandle", 1) +
                  leaf("accessTicket", base64("access")) + "</storageAssignments>";
    } else if (operation == "AddDataSet") {
        std::string name = text(body, "datasetName");
        std::string type = text(body, "datasetTypeId");
        if (name.empty()) {
            a.errorCode = kErrBadArgument;
            return a;
        }
        for (const Dataset& d : datasets) {
            if (d.name == name && d.type == type) {
                a.errorCode = kErrDatasetExists;
                return a;
            }
        }
        Dataset d{nextDataset_++, name, type, 0};
        datasets.push_back(d);
        a.extra = leaf("datasetId", d.datasetId);
        if (datasetAdded_) {
            datasetAdded_(userId, d.datasetId);
        }
    } else if (operation == "DeleteDataSet") {
        uint64_t id = number(body, "datasetId");
        auto it = std::find_if(datasets.begin(), datasets.end(), [&](const Dataset& d) { return d.datasetId == id; });
        if (it == datasets.end()) {
            a.errorCode = kErrNotFound;
        } else {
            datasets.erase(it);
        }
    }
    return a;
}

} // namespace familysvc
