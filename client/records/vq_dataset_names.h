// The names of the datasets the client finds among the user's own, as the
// directory service gives them (exact, case-sensitive).
#pragma once

namespace vq_dataset_names {

inline constexpr const char* kMediaMetadata = "Media MetaData";
inline constexpr const char* kOldDocs = "Doc Pondra";
inline constexpr const char* kDocs = "Cloud Doc";
inline constexpr const char* kVistrel = "Vistrel";
inline constexpr const char* kDeviceStorage = "Device Storage";
inline constexpr const char* kVirtDrive = "Virt Drive";
inline constexpr const char* kIotFiles = "IoT Files";
inline constexpr const char* kInternetClipboard = "Internet Clipboard";

} // namespace vq_dataset_names
