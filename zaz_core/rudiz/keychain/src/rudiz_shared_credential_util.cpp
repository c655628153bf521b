/*
 * Keeps user and device credentials as serialized messages in the shared credentials group and
 * moves older single-value items into that form. The public calls hand an item name to the
 * ReadCredential and WriteCredential templates, which build the key with MakeCredentialKey and go
 * through the VPLSharedObject calls. The serialized bytes are wiped once they have been parsed or
 * stored. Migration writes the new credential under the default key and reads it back before it
 * deletes the old items.
 */
#include "rudiz_shared_credential_util.h"

#include <cstring>
#include <optional>

#include "fw_security.h"
#include "vpl_error.h"
#include "vpl_shared_object.h"
#include "keychain_trace.h"
#include "vpl_trace.h"

using rudiz::sharedCredential::DeviceCredential;
using rudiz::sharedCredential::UserCredential;

namespace {

// This partner id and a null one share the same unprefixed keys.
constexpr char kDefaultPartnerId[] = "orvo";
constexpr char kUserCredentialItem[] = "user_credential";
constexpr char kDeviceCredentialItem[] = "device_credential";

// The store leaves its outputs alone when it finds nothing, so a pointer that is still null means
// "missing"; an item of length zero comes back as an empty string. The bytes are copied at once
// because they sit in a per-thread pool slot that later reads reuse.
std::optional<std::string> ReadItem(const char* key)
{
    const void* data = nullptr;
    size_t length = 0;
    VPLSharedObject_GetData(VPLSharedObject_CredentialsGroup(), key, &data, &length);
    if (!data)
        return std::nullopt;
    return std::string(static_cast<const char*>(data), length);
}

// Takes the text up to the first zero byte, so it suits only items stored as text; binary ones
// need ReadItem.
std::optional<std::string> ReadText(const char* key)
{
    const char* text = nullptr;
    VPLSharedObject_GetString(VPLSharedObject_CredentialsGroup(), key, &text);
    if (!text)
        return std::nullopt;
    return std::string(text);
}

// Reads and parses one credential item; the message is left as it was unless
// the item exists and parses.
template <typename Message>
int ReadCredential(const char* partnerId, const char* itemName, const char* what, Message& out)
{
    std::string key = MakeCredentialKey(partnerId, itemName);
    auto bytes = ReadItem(key.c_str());
    if (!bytes) {
        VPLTRACE_LOG_INFO(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "%s credential not found", what);
        return VPL_ERR_NOENT;
    }
    // Parsing clears the target message first, so a damaged item parsed straight into out would
    // destroy what the caller had there.
    Message parsed;
    const bool ok = parsed.ParseFromString(*bytes);
    // Wiped before the result is looked at, so the failure path leaves no serialized copy either.
    fw::security::WipeSecret(*bytes);
    if (!ok) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "%s credential could not be parsed", what);
        return VPL_ERR_FAULT;
    }
    out.Swap(&parsed);
    return VPL_OK;
}

// Replaces an item already stored under the key. A store failure is passed on with the store's own
// code.
template <typename Message>
int WriteCredential(const char* partnerId, const char* itemName, const char* what, const Message& credential)
{
    std::string key = MakeCredentialKey(partnerId, itemName);
    std::string bytes;
    if (!credential.SerializeToString(&bytes)) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "Writing %s credential error: %d", what,
                         VPL_ERR_INVALID);
        return VPL_ERR_INVALID;
    }
    int rv = VPLSharedObject_AddData(VPLSharedObject_CredentialsGroup(), key.c_str(), bytes.data(), bytes.size());
    fw::security::WipeSecret(bytes);
    if (rv != VPL_OK) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "Writing %s credential error: %d", what, rv);
    }
    return rv;
}

// True when the stored credential reads back as exactly what was written.
template <typename Message>
bool ReadsBack(int (*read)(const char*, Message&), const Message& written)
{
    Message stored;
    // The null partner selects the default key, the one migration writes to.
    return read(nullptr, stored) == VPL_OK && stored.SerializeAsString() == written.SerializeAsString();
}

void DeleteOld(const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        VPLSharedObject_DeleteObject(VPLSharedObject_CredentialsGroup(), names[i]);
}

// Both old items are required: a user name without its ias output is left where it is.
void MigrateUser()
{
    auto userName = ReadText("username");
    auto iasOutput = ReadItem("user_iasoutput");
    if (!userName || !iasOutput)
        return;
    VPLTRACE_LOG_INFO(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "Old shared user credentials found, trying to migrate");
    UserCredential credential;
    credential.set_user_name(*userName);
    credential.set_ias_output(*iasOutput);
    // The old items are the only copy until the new one is safely stored.
    if (WriteUserCredential(nullptr, credential) != VPL_OK || !ReadsBack(&GetUserCredential, credential)) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "User credential migration failed; old items kept");
        return;
    }
    // The last two names are deleted without being carried over; the new credential takes only the
    // first two.
    static const char* const kOld[] = {"username", "user_iasoutput", "ans_session_key", "ans_login_blob"};
    DeleteOld(kOld, sizeof(kOld) / sizeof(kOld[0]));
}

// Only device_id decides whether there is something to migrate.
void MigrateDevice()
{
    auto deviceId = ReadItem("device_id");
    if (!deviceId)
        return;
    VPLTRACE_LOG_INFO(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup,
                      "Old shared device credentials found, trying to migrate");
    if (deviceId->size() < 8) {
        // Not a whole id: migrating it would store a wrong device id.
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "Old device id is %u bytes long; old items kept",
                         static_cast<unsigned>(deviceId->size()));
        return;
    }
    // The first byte is the most significant: 00 00 00 00 00 00 01 02 gives 0x0102, or 258. The
    // unsigned cast keeps a byte above 0x7f from being sign-extended over the bits already
    // collected.
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i)
        id = (id << 8) | static_cast<unsigned char>((*deviceId)[i]);
    DeviceCredential credential;
    credential.set_device_id(id);
    // A missing old item becomes a field that is set but empty, so it does not stop the migration.
    credential.set_device_creds_clear(ReadItem("device_creds_clear").value_or(""));
    credential.set_device_creds_secret(ReadItem("device_creds_secret").value_or(""));
    credential.set_renewal_token(ReadText("device_renewal_token").value_or(""));
    if (WriteDeviceCredential(nullptr, credential) != VPL_OK || !ReadsBack(&GetDeviceCredential, credential)) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup,
                         "Device credential migration failed; old items kept");
        return;
    }
    static const char* const kOld[] = {"device_id", "device_creds_clear", "device_creds_secret",
                                       "device_renewal_token"};
    DeleteOld(kOld, sizeof(kOld) / sizeof(kOld[0]));
}

} // namespace

// With "user_credential", a null partner or "orvo" gives "user_credential" and "abc" gives
// "abc_user_credential". An empty partner id is not the default one and gives "_user_credential".
std::string MakeCredentialKey(const char* partnerId, const char* itemName)
{
    if (!itemName)
        return {};
    if (!partnerId || std::strcmp(partnerId, kDefaultPartnerId) == 0)
        return itemName;
    return std::string(partnerId) + "_" + itemName;
}

int GetUserCredential(const char* partnerId, UserCredential& credential)
{
    return ReadCredential(partnerId, kUserCredentialItem, "User", credential);
}

int GetDeviceCredential(const char* partnerId, DeviceCredential& credential)
{
    return ReadCredential(partnerId, kDeviceCredentialItem, "Device", credential);
}

int WriteUserCredential(const char* partnerId, const UserCredential& credential)
{
    return WriteCredential(partnerId, kUserCredentialItem, "user", credential);
}

int WriteDeviceCredential(const char* partnerId, const DeviceCredential& credential)
{
    return WriteCredential(partnerId, kDeviceCredentialItem, "device", credential);
}

// Stores the text as it is, not wrapped in a message. A null item name is refused here because
// MakeCredentialKey would turn it into an empty key.
int WriteCredentialItem(const char* partnerId, const char* itemName, const char* text)
{
    if (!itemName || !text)
        return VPL_ERR_INVALID;
    std::string key = MakeCredentialKey(partnerId, itemName);
    return VPLSharedObject_AddString(VPLSharedObject_CredentialsGroup(), key.c_str(), text);
}

// Deleting an item that does not exist succeeds.
int DeleteCredentialItem(const char* partnerId, const char* itemName)
{
    if (!itemName)
        return VPL_ERR_INVALID;
    std::string key = MakeCredentialKey(partnerId, itemName);
    return VPLSharedObject_DeleteObject(VPLSharedObject_CredentialsGroup(), key.c_str());
}

// The two halves are independent: a failed user migration does not hold back the device. Failures
// are only traced, and since the old items are then kept, a later call tries again.
void MigrateCredential(void)
{
    MigrateUser();
    MigrateDevice();
}
