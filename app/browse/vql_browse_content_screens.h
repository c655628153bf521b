// The browse screens' members of the application's screen factory: the
// Photos tab, its add-to-album picker, the page of one of the user's albums,
// the pages of an album shared with the user and of one the user shared,
// the Shared tab, and the content screens' "VQLListCell" the album lists
// dequeue. The factory's other members are the ones installed before.
#pragma once

#include <memory>
#include <string>

#include "app_views.h"

class VQLBrowseContentScreens final : public ContentScreenFactory {
public:
    explicit VQLBrowseContentScreens(std::shared_ptr<ContentScreenFactory> others) : others_(std::move(others)) {}
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() override;
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoAddToAlbum(const std::string& albumName) override;
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumsDetail(const std::shared_ptr<VQLAlbum>& album) override;
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() override;
    std::shared_ptr<fw::ui::ViewController> makeSWMDetail(const std::shared_ptr<VQLAlbum>& album) override;
    std::shared_ptr<fw::ui::ViewController> makeSBMDetail(const std::shared_ptr<VQLAlbum>& album) override;
    std::shared_ptr<fw::ui::ViewController> makeSharedScreen() override;
    std::shared_ptr<fw::ui::ViewController> makeSettingScreen() override { return others_->makeSettingScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeImportPhotosScreen(
        const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                               bool showShareAlbums) override;
    // A "VQLListCell" of the collection, its nib registered first.
    std::shared_ptr<fw::ui::CollectionViewCell> dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                                                                const fw::ui::IndexPath& indexPath) override;

    // Wraps whatever factory is installed now.
    static void install();

private:
    std::shared_ptr<ContentScreenFactory> others_;
};
