#include "keychain_item_wrapper.h"

#include "keychain_trace.h"
#include "vpl_trace.h"

namespace SystemInfo {

using namespace fw::security;

std::optional<std::string> bundleSeedID()
{
    Query probe;
    probe.account = "bundleSeedID1";
    probe.service = "";
    GenericPassword item;
    OSStatus status = Keychain_CopyMatching(probe, &item);
    if (status == errSecItemNotFound) {
        GenericPassword add;
        add.account = "bundleSeedID1";
        add.accessible = kSecAttrAccessibleAlways;
        status = Keychain_Add(add, &item);
        // Another program of the family added it first: read theirs.
        if (status == errSecDuplicateItem)
            status = Keychain_CopyMatching(probe, &item);
    }
    if (status != errSecSuccess)
        return std::nullopt;
    return item.accessGroup.substr(0, item.accessGroup.find('.'));
}

} // namespace SystemInfo

namespace rudiz_keychain {

using namespace fw::security;

KeychainItemWrapper::KeychainItemWrapper(const std::string& accessGroup) : currentAccessGroup_(accessGroup)
{
    if (!accessGroup.empty())
        genericPasswordQuery_.accessGroup = accessGroup;
}

Query KeychainItemWrapper::queryFor(const std::string& identifier) const
{
    Query q = genericPasswordQuery_;
    q.generic = identifier;
    return q;
}

std::optional<GenericPassword> KeychainItemWrapper::getKeychainItemDataWithIdentifier(const std::string& identifier,
                                                                                      OSStatus* status)
{
    GenericPassword item;
    *status = Keychain_CopyMatching(queryFor(identifier), &item);
    if (*status != errSecSuccess)
        return std::nullopt;
    return item;
}

std::optional<std::string> KeychainItemWrapper::getObjectWithIdentifier(const std::string& identifier, OSStatus* status)
{
    auto item = getKeychainItemDataWithIdentifier(identifier, status);
    if (!item)
        return std::nullopt;
    // Moved out: the item wipes what a short object leaves in it.
    return std::move(item->service);
}

GenericPassword KeychainItemWrapper::createKeychainItem(const std::string& identifier) const
{
    GenericPassword item;
    item.accessGroup = currentAccessGroup_;
    item.account = identifier;
    item.generic = identifier;
    item.accessible = kSecAttrAccessibleAlwaysThisDeviceOnly;
    return item;
}

bool KeychainItemWrapper::setObject(const std::string* object, const std::string& identifier, OSStatus* status)
{
    *status = errSecSuccess;
    if (!object)
        return false;
    OSStatus s = errSecSuccess;
    auto current = getObjectWithIdentifier(identifier, &s);
    const bool unchanged = current && *current == *object;
    if (current)
        WipeSecret(*current);
    if (s != errSecSuccess && s != errSecItemNotFound) {
        *status = s;
        return false;
    }
    if (unchanged)
        return true; // no write
    auto item = getKeychainItemDataWithIdentifier(identifier, &s);
    if (s != errSecSuccess && s != errSecItemNotFound) {
        *status = s;
        return false;
    }
    GenericPassword next = item ? *item : createKeychainItem(identifier);
    WipeSecret(next.service);
    next.service = *object;
    return writeToKeychain(next, identifier, status);
}

bool KeychainItemWrapper::writeToKeychain(const GenericPassword& item, const std::string& identifier, OSStatus* status)
{
    Query q = queryFor(identifier);
    OSStatus s = Keychain_CopyMatching(q, nullptr);
    if (s == errSecItemNotFound) {
        s = Keychain_Add(item, nullptr);
        // Another program of the family added the item since the search:
        // ours is the later write, so it replaces that one.
        if (s == errSecDuplicateItem)
            s = Keychain_Update(q, item);
        if (s != errSecSuccess)
            VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "Couldn't add the Keychain Item.");
    } else if (s == errSecSuccess) {
        s = Keychain_Update(q, item);
        if (s != errSecSuccess) {
            VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup, "Couldn't update the Keychain Item.");
        }
    }
    *status = s;
    return s == errSecSuccess;
}

bool KeychainItemWrapper::resetKeychainItem(const std::string& identifier, OSStatus* status)
{
    auto item = getKeychainItemDataWithIdentifier(identifier, status);
    if (*status == errSecItemNotFound) {
        *status = errSecSuccess;
        return true;
    }
    if (!item)
        return false;
    Query exact;
    exact.accessGroup = item->accessGroup;
    exact.account = item->account;
    exact.generic = item->generic;
    *status = Keychain_Delete(exact);
    if (*status != errSecSuccess && *status != errSecItemNotFound) {
        VPLTRACE_LOG_ERR(VPLTRACE_GRP_VPL, kKeychainTraceSubgroup,
                         "Problem deleting current dictionary. Identifier: %s", identifier.c_str());
        return false;
    }
    *status = errSecSuccess;
    return true;
}

} // namespace rudiz_keychain
