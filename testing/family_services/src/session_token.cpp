// Session tokens of the stand-in: the halves are the answers this service
// gives to a login and to a device-credential renewal, written as the JSON
// members an engine's application login reads.
#include "session_token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "esc_testgen.h"
#include "identity_directory.h"

namespace familysvc {

namespace {

const uint64_t kVirtualDeviceType = 6;

std::string Random(size_t n)
{
    std::string out(n, '\0');
    RAND_bytes((unsigned char*)&out[0], (int)n);
    return out;
}

} // namespace

std::string Base64(const std::string& bytes)
{
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), (const unsigned char*)bytes.data(), (int)bytes.size());
    return std::string((const char*)out.data(), (size_t)n);
}

std::string SessionToken(const SessionTokenParts& parts)
{
    return Base64("{\"login\":" + parts.loginJson + ",\"deviceCredentials\":" + parts.deviceJson + "}");
}

bool IdentityDirectory::MakeSession(const std::string& userName, const std::string& password, SessionTokenParts& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Account* account = findAccount(userName);
    if (account == nullptr || account->password != password) {
        return false;
    }
    uint64_t handle = nextSession_++;
    std::string secret = Random(20);
    sessions_[handle] = Session{account->userId, secret};

    uint32_t id = nextDevice_++;
    char name[16];
    snprintf(name, sizeof(name), "VP%08x", id);
    esctest::CredentialOptions options;
    options.deviceName = name;
    esctest::Credentials creds = esctest::MakeCredentials(masterKey_, options);
    uint64_t guid = (kVirtualDeviceType << 32) | id;
    std::string clear(creds.clear.begin(), creds.clear.end());
    std::string sealed(creds.secret.begin(), creds.secret.end());
    std::string renewal = Random(16);
    renewals_[renewal] = PendingDevice{guid, clear, sealed};
    // The engine that owns the session has linked its device.
    LinkedDevice linked;
    linked.deviceId = guid;
    linked.deviceClass = "PC";
    linked.deviceName = name;
    devices_[account->userId].push_back(linked);

    nlohmann::json login = {
        {"version", "1.0"},
        {"messageId", "stand-in-login"},
        {"timestamp", 1700000000000LL},
        {"errorCode", 0},
        {"sessionHandle", handle},
        {"sessionSecret", Base64(secret)},
        {"accountId", account->accountId},
        {"userId", account->userId},
        {"displayName", account->userName},
        {"storageClusterId", account->clusterId},
    };
    nlohmann::json device = {
        {"version", "1.0"},
        {"deviceId", guid},
        {"messageId", "stand-in-renewal"},
        {"timestamp", 1700000000000LL},
        {"errorCode", 0},
        {"secretDeviceCredentials", Base64(sealed)},
        {"clearDeviceCredentials", Base64(clear)},
        {"renewalToken", Base64(renewal)},
        {"issueDate", 1700000000},
        {"serialNumber", guid},
    };
    out.loginJson = login.dump();
    out.deviceJson = device.dump();
    out.userId = account->userId;
    out.deviceId = guid;
    out.sessionHandle = handle;
    return true;
}

} // namespace familysvc
