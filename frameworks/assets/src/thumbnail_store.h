// The small thumbnails of the library's photos, made once and kept, so that
// a grid shown again (in this process or after a restart) reads small files
// instead of decoding the photos. Each is a file of its own in a private
// folder beside the index, named by the asset's id and the thumbnail's
// kind, holding the size and modification time of the photo it was made
// from: a changed photo, a damaged file or a file of another kind is made
// again.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "fw_graphics.h"
#include "fw_ui_geometry.h"

namespace fw::assets::detail {

struct AssetRecord;
class Store;

enum class ThumbnailKind : uint32_t { square = 1, aspectRatio = 2 };

// What a kept thumbnail was made from.
struct ThumbnailKey {
    std::string id;
    uint64_t size = 0;
    uint64_t mtimeNs = 0;
};

class ThumbnailStore {
public:
    explicit ThumbnailStore(std::string folder) : folder_(std::move(folder)) {}

    const std::string& folder() const { return folder_; }
    // The kept pixels, exactly as they were made; none when there are none
    // for that file as it is now, or they cannot be read whole.
    std::optional<cg::Bitmap> read(const ThumbnailKey& key, ThumbnailKind kind) const;
    // Replaces whatever was kept; a failure only costs a decode next time.
    void keep(const ThumbnailKey& key, ThumbnailKind kind, const cg::Bitmap& bitmap);
    // Both kinds of an asset that is gone.
    void forget(const std::string& id);
    // Every kept thumbnail.
    void forgetAll();

private:
    // None for an id that is no asset id of ours.
    std::optional<std::string> pathOf(const std::string& id, ThumbnailKind kind) const;

    const std::string folder_;
    std::atomic<bool> folderMade_{false};
    std::atomic<bool> failureLogged_{false};
};

// The record's thumbnail of that kind: the kept one while its photo is
// unchanged, else decoded from the photo and kept.
std::optional<ui::Image> keptThumbnailOf(Store& store, const AssetRecord& record, ThumbnailKind kind);

} // namespace fw::assets::detail
