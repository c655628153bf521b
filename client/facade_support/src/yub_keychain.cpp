/*
 * Keeps one generic-password item in the keychain behind a dictionary that callers read and change
 * by key. Construction loads the stored item or starts from a blank image; reads are then served
 * from the image, and a real change writes the whole item back. The derived wrappers differ in
 * style and in how they name the access group. One of them has to learn the bundle seed first, by
 * finding or adding a small probe item and reading the group the keychain reports. If that fails,
 * the wrapper works in memory only.
 */
#include "yub_keychain.h"

#include <utility>

#include "client_log.h"

namespace sec = fw::security;

namespace {

// The application's default group: what a wrapper given no group uses.
std::string defaultGroup()
{
    const sec::KeychainConfig config = sec::Keychain_GetConfig();
    return config.bundleSeedId + "." + config.applicationId;
}

// Text of an image value: text as it is, bytes as their bytes.
std::string bytesOf(const fw::Dictionary& image, const char* key)
{
    // A missing key and a value that is neither data nor text both give an empty string.
    auto it = image.find(key);
    if (it == image.end()) {
        return {};
    }
    if (auto data = it->second.asData()) {
        return data->bytes();
    }
    return it->second.asString().value_or(std::string());
}

// The image as the keychain stores it.
sec::GenericPassword toItem(const fw::Dictionary& image)
{
    sec::GenericPassword item;
    item.accessGroup = bytesOf(image, kSecAttrAccessGroup);
    item.account = bytesOf(image, kSecAttrAccount);
    item.generic = bytesOf(image, kSecAttrGeneric);
    item.label = bytesOf(image, kSecAttrLabel);
    item.description = bytesOf(image, kSecAttrDescription);
    item.service = bytesOf(image, kSecAttrService);
    item.valueData = bytesOf(image, kSecValueData);
    item.accessible = bytesOf(image, kSecAttrAccessible);
    return item;
}

// A stored item as an image: the service as bytes, the data as text (empty
// when it is not UTF-8).
fw::Dictionary toImage(const sec::GenericPassword& item)
{
    fw::Dictionary image;
    image[kSecAttrAccessGroup] = item.accessGroup;
    image[kSecAttrAccount] = item.account;
    image[kSecAttrGeneric] = item.generic;
    image[kSecAttrLabel] = item.label;
    image[kSecAttrDescription] = item.description;
    image[kSecAttrService] = fw::Data(item.service);
    image[kSecValueData] = fw::Data(item.valueData).utf8().value_or(std::string());
    if (!item.accessible.empty()) {
        image[kSecAttrAccessible] = item.accessible;
    }
    return image;
}

// Finds the probe item in the default group, or makes it, and answers the
// first component of its group.
std::optional<std::string> probeBundleSeed(const char* account, const char* service, const char* accessible)
{
    sec::Query query;
    // The search names the default group while the added probe names none; the seed is then taken
    // from the group of the item that comes back.
    query.accessGroup = defaultGroup();
    query.account = account;
    query.service = service;
    sec::GenericPassword found;
    sec::OSStatus status = sec::Keychain_CopyMatching(query, &found);
    if (status == sec::errSecItemNotFound) {
        sec::GenericPassword probe;
        probe.account = account;
        probe.service = service;
        probe.accessible = accessible;
        status = sec::Keychain_Add(probe, &found);
    }
    if (status != sec::errSecSuccess) {
        return std::nullopt;
    }
    // For a group "AB12.com.example" the seed is "AB12". A group without a dot is taken whole,
    // because substr then runs to the end.
    std::string seed = found.accessGroup.substr(0, found.accessGroup.find('.'));
    if (seed.empty()) {
        return std::nullopt;
    }
    return seed;
}

} // namespace

// Builds the query that identifies the item for the wrapper's whole life: identifier and group, no
// account. Since it is not taken from the image, changing the account through setObject does not
// lose the stored item.
KeychainItemWrapper::KeychainItemWrapper(const std::string& identifier, std::optional<std::string> accessGroup,
                                         Style style, bool usable)
    : identifier_(identifier), accessGroup_(std::move(accessGroup)), style_(style), usable_(usable)
{
    genericPasswordQuery_.generic = identifier;
    genericPasswordQuery_.accessGroup = accessGroup_ ? *accessGroup_ : defaultGroup();
    sec::GenericPassword found;
    // usable_ is tested first, so an unusable wrapper never asks the keychain and goes on to the
    // blank image.
    if (usable_ && sec::Keychain_CopyMatching(genericPasswordQuery_, &found) == sec::errSecSuccess) {
        keychainItemData_ = toImage(found);
        return;
    }
    // A missing item or a refusal: an empty image, written at the first
    // change.
    blankImage();
    // blankImage leaves identifier and group alone, so they are set here; without the identifier,
    // an item added later would not match the query.
    keychainItemData_[kSecAttrGeneric] = identifier;
    if (accessGroup_) {
        keychainItemData_[kSecAttrAccessGroup] = *accessGroup_;
    }
}

// Null is ignored, so it cannot be used to remove a key. Setting a value equal to the current one
// causes no write. Otherwise the image changes first, and it keeps the new value even when the
// keychain refuses the write.
void KeychainItemWrapper::setObject(const fw::Value& value, const std::string& key)
{
    if (value.kind() == fw::Value::Kind::Null) {
        return;
    }
    auto it = keychainItemData_.find(key);
    if (it != keychainItemData_.end() && it->second == value) {
        return;
    }
    keychainItemData_[key] = value;
    writeToKeychain();
}

std::optional<fw::Value> KeychainItemWrapper::objectForKey(const std::string& key) const
{
    auto it = keychainItemData_.find(key);
    if (it == keychainItemData_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void KeychainItemWrapper::resetKeychainItem()
{
    if (usable_) {
        sec::Query stored;
        // Prefers the group in the image, which for a loaded item is the one it was found in, and
        // falls back to the query's group.
        stored.accessGroup = keychainItemData_.count(kSecAttrAccessGroup) != 0
                                 ? bytesOf(keychainItemData_, kSecAttrAccessGroup)
                                 : *genericPasswordQuery_.accessGroup;
        stored.account = bytesOf(keychainItemData_, kSecAttrAccount);
        stored.generic = bytesOf(keychainItemData_, kSecAttrGeneric);
        sec::OSStatus status = sec::Keychain_Delete(stored);
        // A missing item is an ordinary outcome of a reset and is not logged.
        if (style_.logsFailures && status != sec::errSecSuccess && status != sec::errSecItemNotFound) {
            YUBLOG("Problem deleting current dictionary. junk code = %i", static_cast<int>(status));
        }
    }
    // Runs whatever the deletion gave. Only the image is blanked, and nothing is stored again
    // until the next setObject that changes a value.
    blankImage();
}

void KeychainItemWrapper::blankImage()
{
    // Touches these four keys only. Identifier, service, group and accessibility survive a reset,
    // so the next write creates an item with the same identity.
    keychainItemData_[kSecAttrAccount] = style_.identifierIsEmptyAccount ? identifier_ : std::string();
    keychainItemData_[kSecAttrLabel] = std::string();
    keychainItemData_[kSecAttrDescription] = std::string();
    keychainItemData_[kSecValueData] = std::string();
}

void KeychainItemWrapper::writeToKeychain()
{
    if (!usable_) {
        return;
    }
    sec::GenericPassword item = toItem(keychainItemData_);
    sec::GenericPassword stored;
    // Looks the item up anew at each write, which decides between update and add even if the item
    // appeared or went away since construction.
    if (sec::Keychain_CopyMatching(genericPasswordQuery_, &stored) == sec::errSecSuccess) {
        // Addresses the item by the account it has in the store, not by the one in the image. If
        // the account changes from "a" to "b", the update must still look for "a".
        sec::Query where;
        where.accessGroup = stored.accessGroup;
        where.account = stored.account;
        sec::OSStatus status = sec::Keychain_Update(where, item);
        if (style_.logsFailures && status != sec::errSecSuccess) {
            YUBLOG("Couldn't update the Keychain Item. result code = %i", static_cast<int>(status));
        }
        return;
    }
    sec::OSStatus status = sec::Keychain_Add(item, nullptr);
    if (style_.logsFailures && status != sec::errSecSuccess) {
        YUBLOG("Couldn't add the Keychain Item. result code = %i", static_cast<int>(status));
    }
}

YUBKeychainItemWrapper::YUBKeychainItemWrapper(const std::string& identifier, std::optional<std::string> accessGroup)
    : KeychainItemWrapper(identifier, std::move(accessGroup), Style{false, true})
{
}

YUBVqToolKeychainItemWrapper::YUBVqToolKeychainItemWrapper(const std::string& identifier,
                                                           std::optional<std::string> accessGroup)
    : KeychainItemWrapper(identifier, std::move(accessGroup), Style{true, false}), currentIdentifier_(identifier)
{
}

VQKeychainItemWrapper::Resolved VQKeychainItemWrapper::resolve(const std::optional<std::string>& groupWord)
{
    if (!groupWord) {
        // No group word means no group of its own: the base class falls back to the default group,
        // and no seed is needed.
        return {std::nullopt, true};
    }
    std::optional<std::string> seed = bundleSeedID();
    if (!seed) {
        // Without a seed the full group name cannot be formed, so the wrapper is marked unusable
        // instead of falling back to the default group.
        return {std::string(), false};
    }
    // Seed "AB12" and word "shared" give "AB12.shared".
    return {*seed + "." + *groupWord, true};
}

// Delegates so that resolve runs once and its group and usable flag reach the base class together.
VQKeychainItemWrapper::VQKeychainItemWrapper(const std::string& identifier, std::optional<std::string> groupWord)
    : VQKeychainItemWrapper(identifier, resolve(groupWord))
{
}

VQKeychainItemWrapper::VQKeychainItemWrapper(const std::string& identifier, Resolved resolved)
    : KeychainItemWrapper(identifier, std::move(resolved.group), Style{false, false}, resolved.usable)
{
}

std::optional<std::string> VQKeychainItemWrapper::bundleSeedID()
{
    return probeBundleSeed("bundleSeedID", "VQKeychainItemWrapper", sec::kSecAttrAccessibleAlwaysThisDeviceOnly);
}

// Uses another account name and accessibility than the wrapper's own probe, so the two look for
// separate items.
std::optional<std::string> YUBSystemInfo::bundleSeedID()
{
    return probeBundleSeed("yubBundleSeedID", "", sec::kSecAttrAccessibleAlways);
}
