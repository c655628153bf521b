// The sync features whose jobs the engine's source files tell apart.
#pragma once

#include <cstdint>

namespace syncdown {

inline constexpr uint64_t kFeatureFullRes = 50;
inline constexpr uint64_t kFeatureLowRes = 60;
inline constexpr uint64_t kFeatureThumbnail = 70;
inline constexpr uint64_t kFeatureSharedByMe = 81;
inline constexpr uint64_t kFeatureSharedWithMe = 82;

} // namespace syncdown
