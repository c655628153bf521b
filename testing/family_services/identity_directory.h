// The identity and directory services of the stand-in with state of their own:
// accounts, sessions and their tickets, pairing tokens, registered devices with
// credentials the device security core loads, and each user's linked devices,
// storage and datasets. Every request is checked for its session and tickets
// and recorded; errors and slow answers can be scripted per operation.
#ifndef FAMILY_SERVICES_IDENTITY_DIRECTORY_H
#define FAMILY_SERVICES_IDENTITY_DIRECTORY_H

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

struct SessionTokenParts;

struct Account {
    std::string userName;
    std::string password;
    uint64_t userId = 0;
    std::string accountId;
    int64_t clusterId = 0;
};

struct LinkedDevice {
    uint64_t deviceId = 0;
    std::string deviceClass;
    std::string deviceName;
    std::string osVersion;
    std::string protocolVersion;
    std::string modelNumber;
    std::string buildInfo;
    std::string applicationId;
    bool isOrvo = false;
    bool hasCamera = false;
    // The device can serve a media catalogue (a PC's media server).
    bool mediaServerCapable = false;
};

struct Dataset {
    uint64_t datasetId = 0;
    std::string name;
    std::string type; // the type's name, as the request gives it ("USER", ...)
    // The device that hosts it (listed as its cluster id); 0: the cloud storage.
    uint64_t hostDevice = 0;
};

// What GetCloudInfo lists for a user besides the linked devices.
struct CloudDataset {
    uint64_t datasetId = 0;
    std::string name;
    std::string createdFor; // left out when empty
    bool suspended = false;
};
struct CloudStorageNode {
    uint64_t deviceId = 0;
    std::string name;
};
struct CloudInfo {
    std::vector<CloudDataset> datasets;
    std::vector<CloudStorageNode> storageNodes;
};
// A storage node of a user with its access routes: route types and port
// types by their directory names ("DIRECT_INTERNAL", "PORT_PELNA_SECURE").
struct StorageRecord {
    struct Port {
        std::string type;
        int port = 0;
    };
    struct Route {
        std::string routeType;
        std::string server;
        std::vector<Port> ports;
    };
    uint64_t storageId = 0;
    std::string name;
    int storageType = 0;
    uint64_t accessHandle = 0;
    std::vector<Route> routes;
    // The node is the user's media server (the PC the catalogue comes from).
    bool mediaServer = false;
};
// The storageAssignments elements of the records, as ListUserStorage and
// GetCloudInfo answer them.
std::string StorageRecordsXml(const std::vector<StorageRecord>& records);
// Lower-case hex of bytes, two digits a byte: the form of the stand-in's
// tokens and of the secrets in its state file.
std::string LowerHex(const std::string& bytes);

// One request as the services saw it.
struct ServiceCall {
    std::string operation;
    std::string body;
    std::string host; // the Host header
    bool sessionOk;   // session handle known and tickets right (true when none is needed)
    int errorCode;    // what the answer carried
    uint64_t arrived; // order of arrival and of answer among all calls
    uint64_t answered;
};

class IdentityDirectory {
public:
    struct Options {
        // What the notification-service stand-in expects by default.
        std::string ansSessionKey = "0123456789abcdef0123";
        std::string ansLoginBlob = "login-blob";
        uint32_t ansInstanceId = 11;
    };

    // Takes the identity and directory operations of infra; the update
    // service keeps its default answers.
    IdentityDirectory(InfraServices& infra, const Options& options);
    explicit IdentityDirectory(InfraServices& infra) : IdentityDirectory(infra, Options()) {}

    void AddAccount(const Account& account);
    // The storage cluster of the accounts CreateUserAndAccount makes from
    // now on (1 until set).
    void SetNewAccountCluster(int64_t cluster);

    // The key the minted secret credentials are sealed under and the
    // configuration record the security core needs to load them.
    const uint8_t* masterKey() const { return masterKey_; }
    // Seals the credentials minted from now on under this key instead of the
    // random one of the constructor (a key kept from an earlier run).
    void SetMasterKey(const uint8_t key[16]);
    // Seals under the key of the first directory of the process that called
    // this, as the security core keeps the first key it loads for the whole
    // process (a repeated run of a program makes a stand-in of its own):
    // true for that first directory, whose own key it keeps.
    bool UseTheProcessMasterKey();
    std::vector<uint8_t> configRecord() const;

    // The next `count` answers to the operation carry this service error code
    // (refused unlinks and device updates change no device).
    void FailNext(const std::string& operation, int errorCode, int count = 1);
    // Called before the operation's next answer goes out (holds or paces it).
    void BeforeNextAnswer(const std::string& operation, std::function<void()> hold);

    // GetCloudInfo of the user answers these lists, one set per call, the last
    // set again once they run out; the linked devices are the user's own.
    void ScriptCloudInfo(uint64_t userId, std::vector<CloudInfo> answers);
    // Every answer to the operation carries this service error code until it
    // is set to 0 again.
    void FailAlways(const std::string& operation, int errorCode);
    // Called with the operation's name as each request arrives (before any
    // hold or answer), on the server's thread.
    void OnArrival(std::function<void(const std::string&)> observer);
    // Called with the user and the new dataset's id when AddDataSet made one
    // (under the service's lock: it must not call back into this object).
    void OnDatasetAdded(std::function<void(uint64_t, uint64_t)> observer);
    // Adds or replaces one of the user's linked devices as given.
    void PutDevice(uint64_t userId, const LinkedDevice& device);
    // Takes the device off the user's linked devices, as an unlink from
    // another device would.
    void RemoveDevice(uint64_t userId, uint64_t deviceId);
    // Adds the user's dataset of this name and type unless the user has it;
    // a host device other than 0 holds it instead of the cloud storage.
    void GiveDataset(uint64_t userId, const std::string& name, const std::string& type, uint64_t hostDevice = 0);
    // Takes every dataset off the user, who then holds none, as a new
    // account does (the ids already given are not given again).
    void ForgetDatasets(uint64_t userId);

    std::vector<ServiceCall> calls() const;
    std::vector<ServiceCall> calls(const std::string& operation) const;
    std::vector<LinkedDevice> devices(uint64_t userId) const;
    std::vector<Dataset> datasets(uint64_t userId) const;
    // Where the datasets that GetCloudInfo lists say their storage server
    // is (a StorageProxyServices); until set, no address is given.
    void SetStorageCluster(const std::string& host, int port);
    // A device of the family that accepts tunnels: from now on GetSessionKey
    // "CCD" naming it as the server answers a fresh session key and its
    // login blob sealed with this server key, for the asking device and
    // session.
    void SetTunnelServer(uint64_t deviceId, uint32_t instanceId, const std::string& serverKey);
    // The notification credentials the next GetSessionKey "ANS" issues
    // (definition in ans_credentials.cpp).
    void SetAnsCredentials(const std::string& sessionKey, const std::string& loginBlob);
    // The user's storage from now on; until set, one node of type 0 named
    // after the user's cluster, without routes.
    void SetStorage(uint64_t userId, const std::vector<StorageRecord>& records);
    // Keeps sessions, linked devices, datasets and the next ids in the file
    // (read now when it exists, written after every answer), so that a
    // stand-in started again later knows the sessions an engine still holds.
    // False when the file exists but does not read as such a record.
    bool KeepStateIn(const std::string& path);

    // The session secret of a live session (empty when unknown).
    std::string sessionSecret(uint64_t sessionHandle) const;
    // Whether the storage headers of a request (user id, session handle and
    // Base64 ticket, as texts) name a live session of that user with its
    // storage ticket ("Virtual Storage").
    bool StorageSessionLive(const std::string& userId, const std::string& sessionHandle,
                            const std::string& ticket) const;

    // The ticket of a service for a session secret: SHA-1 over the Base64
    // text of the secret followed by the service name.
    static std::string Ticket(const std::string& secret, const std::string& service);
    // A session as another engine of the family would hand it over: a new
    // session of the account and the credentials of a newly registered
    // device, as this service's login and renewal answers carry them
    // (session_token.h). False for an unknown account or wrong password.
    bool MakeSession(const std::string& userName, const std::string& password, SessionTokenParts& out);

private:
    struct Session {
        uint64_t userId;
        std::string secret;
    };
    struct PendingDevice {
        uint64_t deviceId;
        std::string clear;
        std::string secret;
    };
    struct Answer {
        int errorCode = 0;
        std::string extra;         // elements after the header
        uint64_t headerDevice = 0; // DeviceId in the identity answer's header
    };

    struct TunnelServer {
        uint32_t instanceId;
        std::string serverKey;
    };

    Reply handle(const std::string& word, const std::string& operation, const Request& request);
    // The answer's elements of GetSessionKey "CCD" to a known tunnel server,
    // or empty (caller holds mutex_).
    std::string tunnelKeyLocked(const Session& session, const std::string& body) const;
    Answer identity(const std::string& operation, const std::string& body, bool& sessionOk);
    Answer directory(const std::string& operation, const std::string& body, bool& sessionOk);
    // Caller holds mutex_.
    const Account* findAccount(const std::string& userName) const;
    const Account* findAccountById(uint64_t userId) const;
    const Session* checkSession(const std::string& handle, const std::string& ticket, const char* service) const;
    const Account* checkUser(const std::string& body) const;
    std::string newToken();
    // The scripted lists of the user's next GetCloudInfo answer, as XML.
    std::string scriptedCloudInfo(uint64_t userId);
    // Writes the kept state when a file is set (identity_state.cpp).
    void saveStateLocked() const;

    Options options_;
    uint8_t masterKey_[16];
    mutable std::mutex mutex_;
    std::vector<Account> accounts_;
    std::map<uint64_t, Session> sessions_;
    std::map<std::string, uint64_t> pairingTokens_; // token -> user id
    std::set<std::string> singleUseTokens_;         // accepted for "SSO": one sign-in
    std::map<std::string, PendingDevice> renewals_; // renewal token -> device
    std::map<uint64_t, std::vector<LinkedDevice>> devices_;
    std::map<uint64_t, std::vector<Dataset>> datasets_;
    std::string storageHost_;
    int storagePort_ = 0;
    std::map<uint64_t, std::vector<StorageRecord>> storage_;
    std::map<uint64_t, TunnelServer> tunnelServers_;
    std::map<std::string, std::vector<int>> failures_;
    std::map<std::string, std::vector<std::function<void()>>> holds_;
    std::map<uint64_t, std::vector<CloudInfo>> cloudInfo_;
    std::map<uint64_t, size_t> cloudInfoCalls_;
    std::map<std::string, int> failAlways_;
    std::function<void(const std::string&)> arrival_;
    std::function<void(uint64_t, uint64_t)> datasetAdded_;
    std::vector<ServiceCall> calls_;
    uint64_t clock_ = 0;
    uint64_t nextSession_ = (1ull << 40) + 1;
    uint32_t nextDevice_ = 0x100;
    uint64_t nextDataset_ = 1000;
    uint64_t nextUser_ = 5000;
    int64_t newAccountCluster_ = 1;
    std::string stateFile_; // empty: nothing is kept
};

} // namespace familysvc

#endif
