// The manager's keys in the user defaults.
#pragma once

namespace manager_keys {

inline constexpr const char* kAccountInfo = "VQUserDefaultKeyAccountInfo";
inline constexpr const char* kDatasets = "VQUserDefaultKeyDatasets";
inline constexpr const char* kDevices = "VQUserDefaultKeyDevices";
inline constexpr const char* kMediaServer = "VQUserDefaultKeyMediaServer";
inline constexpr const char* kQuilletServer = "VQUserDefaultKeyQuilletServer";
inline constexpr const char* kRemoteDevices = "VQUserDefaultKeyRemoteDevices";
inline constexpr const char* kLocalDevice = "VQUserDefaultKeyLocalDevice";
inline constexpr const char* kDocsUpdatedTime = "VQUserDefaultKeyDocsUpdatedTime";
inline constexpr const char* kPelnaUpdatedTime = "VQUserDefaultKeyPelnaUpdatedTime";
inline constexpr const char* kVistrelUpdatedTime = "VQUserDefaultKeyVistrelUpdatedTime";
inline constexpr const char* kMusicPlaylist = "VQUserDefaultKeyMusicPlaylist";
inline constexpr const char* kAppWasLaunched = "VQUserDefaultKeyAppWasLaunched";
inline constexpr const char* kUsePassCode = "VQUserDefaultKeyUsePassCode";
inline constexpr const char* kUseMobileNetwork = "keyUseMobileNetwork";
inline constexpr const char* kPassCode = "VQUserDefaultKeyPassCode";

} // namespace manager_keys
