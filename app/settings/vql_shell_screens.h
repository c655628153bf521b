// The shell's own screens in the application's factories: the Settings tab's
// root screen. The factory's other members are the ones installed before
// (the other tabs' screens come from their own libraries).
#pragma once

#include <memory>

#include "app_views.h"

class VQLShellContentScreens final : public ContentScreenFactory {
public:
    explicit VQLShellContentScreens(std::shared_ptr<ContentScreenFactory> others) : others_(std::move(others)) {}
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() override { return others_->makeAllPhotoScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() override { return others_->makeMyAlbumScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeSharedScreen() override { return others_->makeSharedScreen(); }
    std::shared_ptr<fw::ui::ViewController> makeSettingScreen() override;
    std::shared_ptr<fw::ui::ViewController> makeImportPhotosScreen(
        const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate> delegate) override
    {
        return others_->makeImportPhotosScreen(album, std::move(delegate));
    }
    std::shared_ptr<fw::ui::CollectionViewCell> dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                                                                const fw::ui::IndexPath& indexPath) override
    {
        return others_->dequeueListCell(collection, indexPath);
    }

    // Wraps whatever factory is installed now.
    static void install();

private:
    std::shared_ptr<ContentScreenFactory> others_;
};
