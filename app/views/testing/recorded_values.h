// How the fakes record the values they are given: texts (null for none),
// photos and albums by their ids, images by their size and orientation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app_views.h"
#include "vql_photo.h"

namespace app_testing {

inline fw::Value textOrNull(const std::optional<std::string>& text)
{
    return text ? fw::Value(*text) : fw::Value();
}

inline fw::Value objectIdsOf(const CloudPhotoManagerView::PhotoList& photos)
{
    fw::Array ids;
    for (const auto& photo : photos) {
        auto id = photo ? photo->objectID() : std::nullopt;
        ids.push_back(id ? fw::Value(*id) : fw::Value());
    }
    return fw::Value(std::move(ids));
}

inline fw::Value collectionIdOf(const std::shared_ptr<VQLAlbum>& album)
{
    return album ? textOrNull(album->collectionID) : fw::Value();
}

inline fw::Value objectIdOf(const std::shared_ptr<VQLPhoto>& photo)
{
    return photo ? textOrNull(photo->objectID()) : fw::Value();
}

inline fw::Value collectionIdsOf(const PhotoManagerView::AlbumList& albums)
{
    fw::Array ids;
    for (const auto& album : albums) {
        ids.push_back(collectionIdOf(album));
    }
    return fw::Value(std::move(ids));
}

inline fw::Value imageValue(const std::optional<fw::ui::Image>& image)
{
    if (!image) {
        return fw::Value();
    }
    return fw::Value(fw::Array{fw::Value(static_cast<int64_t>(image->pixelWidth())),
                               fw::Value(static_cast<int64_t>(image->pixelHeight())),
                               fw::Value(static_cast<int64_t>(image->imageOrientation()))});
}

} // namespace app_testing
