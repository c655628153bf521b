// The shared albums of one sharing account, as the catalogue's shared-album
// reads return them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vql_photo.h"

class VQLShareGroup {
public:
    std::optional<std::string> shareAccount;
    std::vector<VQLAlbumPtr> albums;
    // Not set by the catalogue.
    std::optional<std::string> albumID;
};

using VQLShareGroupPtr = std::shared_ptr<VQLShareGroup>;
