// Small helpers the viewer's source files share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app_views.h"
#include "fw_bundle.h"
#include "shell_functions.h"
#include "vql_photo.h"

namespace viewer_support {

// Posted by the movie player's time observer each playing second.
inline constexpr const char* kPlaybackCurrentTime = "PlaybackCurrentTime";

inline bool isVideoType(int32_t type)
{
    return type == VQLPhotoTypeAssetsVideo || type == VQLPhotoTypeCloudVideo;
}

inline std::string localized(const char* key)
{
    std::shared_ptr<fw::Bundle> bundle = fw::Bundle::mainBundle();
    return bundle ? bundle->localizedString(key) : std::string(key);
}

// The application-wide play type: 0 nothing, 1 a video, 2 a slideshow.
inline void setPlayType(int32_t type)
{
    if (std::shared_ptr<AppShellView> shell = VQLGetAppDelegate()) {
        shell->setCurrentPlayType(type);
    }
}

} // namespace viewer_support
