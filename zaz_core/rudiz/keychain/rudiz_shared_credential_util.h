// The signed-in user's and the registered device's credentials, shared by the
// family's applications through the keychain location "credentials".
#pragma once

#include <string>

#include "rudiz_shared_credential.pb.h"

// Item key: the item name alone for a null partner id or "orvo", otherwise
// "<partner id>_<item name>".
std::string MakeCredentialKey(const char* partnerId, const char* itemName);

// 0; VPL_ERR_NOENT when the item does not exist (the message is untouched);
// VPL_ERR_FAULT when the stored bytes do not parse.
int GetUserCredential(const char* partnerId, rudiz::sharedCredential::UserCredential& credential);
int GetDeviceCredential(const char* partnerId, rudiz::sharedCredential::DeviceCredential& credential);

int WriteUserCredential(const char* partnerId, const rudiz::sharedCredential::UserCredential& credential);
int WriteDeviceCredential(const char* partnerId, const rudiz::sharedCredential::DeviceCredential& credential);

// The two link flags ("is_device_linked", "is_device_unlinking") as text.
int WriteCredentialItem(const char* partnerId, const char* itemName, const char* text);
int DeleteCredentialItem(const char* partnerId, const char* itemName);

// Moves the items of the older layout into the two credential messages; the
// old items go only once the new item is stored and reads back equal.
void MigrateCredential(void);
