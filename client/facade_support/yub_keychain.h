// Keychain item wrappers: one generic-password item, found by its identifier
// (the generic attribute) in an access group, held as an image (a dictionary
// keyed by the attribute names below) and written back at each change.
//
//   YUBKeychainItemWrapper        the whole group given; values under
//                                 kSecAttrAccount as text; failures logged
//   YUBVqToolKeychainItemWrapper  the whole group given; values under
//                                 kSecAttrService as bytes; an empty image's
//                                 account is the identifier
//   VQKeychainItemWrapper         a group word given, "<seed>.<word>" used;
//                                 values under kSecAttrService as bytes
//
// Without a group, a wrapper uses the application's default group (it never
// searches every group). A wrapper is used on the thread that made it.
// Nothing here logs a value: lines carry status codes only.
#pragma once

#include <optional>
#include <string>

#include "fw_security.h"
#include "fw_value.h"

// Attribute names: the keys of an item image.
inline constexpr const char* kSecAttrAccount = "account";
inline constexpr const char* kSecAttrService = "service";
inline constexpr const char* kSecAttrGeneric = "generic";
inline constexpr const char* kSecAttrAccessGroup = "accessGroup";
inline constexpr const char* kSecAttrLabel = "label";
inline constexpr const char* kSecAttrDescription = "description";
inline constexpr const char* kSecAttrAccessible = "accessible";
inline constexpr const char* kSecValueData = "valueData";

class KeychainItemWrapper {
public:
    // The only class of this family that logs names its lines.
    static constexpr const char* kLogClass = "YUBKeychainItemWrapper";

    virtual ~KeychainItemWrapper() = default;
    KeychainItemWrapper(const KeychainItemWrapper&) = delete;
    KeychainItemWrapper& operator=(const KeychainItemWrapper&) = delete;

    // A null value is ignored; a value equal to the image's changes nothing;
    // any other is put in the image and written to the keychain at once.
    void setObject(const fw::Value& value, const std::string& key);
    // The image's value (no keychain access).
    std::optional<fw::Value> objectForKey(const std::string& key) const;
    // Deletes the stored item and blanks the image's account, label,
    // description and data; the other keys stay.
    void resetKeychainItem();

protected:
    struct Style {
        bool identifierIsEmptyAccount = false;
        bool logsFailures = false;
    };
    // `accessGroup` is the whole group; `usable` false keeps the wrapper off
    // the keychain (an empty image that is never written).
    KeychainItemWrapper(const std::string& identifier, std::optional<std::string> accessGroup, Style style,
                        bool usable = true);

    fw::Dictionary keychainItemData_;
    fw::security::Query genericPasswordQuery_;

private:
    void writeToKeychain();
    void blankImage();

    std::string identifier_;
    std::optional<std::string> accessGroup_;
    Style style_;
    bool usable_;
};

class YUBKeychainItemWrapper : public KeychainItemWrapper {
public:
    YUBKeychainItemWrapper(const std::string& identifier, std::optional<std::string> accessGroup);
};

class YUBVqToolKeychainItemWrapper : public KeychainItemWrapper {
public:
    YUBVqToolKeychainItemWrapper(const std::string& identifier, std::optional<std::string> accessGroup);
    const std::string& currentIdentifier() const { return currentIdentifier_; }

private:
    std::string currentIdentifier_;
};

class VQKeychainItemWrapper : public KeychainItemWrapper {
public:
    // Given a group word and no bundle seed id can be learnt, the wrapper
    // stays empty and touches no item.
    VQKeychainItemWrapper(const std::string& identifier, std::optional<std::string> groupWord);

    // The seed through this class's own probe item; none when the keychain
    // fails.
    static std::optional<std::string> bundleSeedID();

    const fw::Dictionary& keychainItemData() const { return keychainItemData_; }
    void setKeychainItemData(fw::Dictionary data) { keychainItemData_ = std::move(data); }
    const fw::security::Query& genericPasswordQuery() const { return genericPasswordQuery_; }
    void setGenericPasswordQuery(fw::security::Query query) { genericPasswordQuery_ = std::move(query); }

private:
    struct Resolved {
        std::optional<std::string> group;
        bool usable;
    };
    static Resolved resolve(const std::optional<std::string>& groupWord);
    VQKeychainItemWrapper(const std::string& identifier, Resolved resolved);
};

class YUBSystemInfo {
public:
    YUBSystemInfo() = delete;
    // The prefix of the application's access groups, learnt from a probe
    // item made in the default group on first use; none when the keychain
    // fails (then no group name can be formed and no item is touched).
    static std::optional<std::string> bundleSeedID();
};
