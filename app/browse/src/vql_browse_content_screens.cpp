/*
 * Creates the browse screens and the list cell for callers that handle them as toolkit base types,
 * so those callers need not include the controllers. install() places one instance in AppViews as
 * the content screens, handing its constructor whatever AppViews held before.
 */
#include "vql_browse_content_screens.h"

#include "vql_all_photo_view_controller.h"
#include "vql_cell.h"
#include "vql_my_albums_detail_view_controller.h"
#include "vql_sbm_detail_view_controller.h"
#include "vql_swm_detail_view_controller.h"

std::shared_ptr<fw::ui::ViewController> VQLBrowseContentScreens::makeAllPhotoScreen()
{
    return VQLAllPhotoViewController::make();
}

std::shared_ptr<fw::ui::ViewController> VQLBrowseContentScreens::makeAllPhotoAddToAlbum(const std::string& albumName)
{
    return VQLAllPhotoViewController::initForAddToAlbumModeWithAlbumName(albumName);
}

std::shared_ptr<fw::ui::ViewController> VQLBrowseContentScreens::makeMyAlbumsDetail(const std::shared_ptr<VQLAlbum>& album)
{
    return VQLMyAlbumsDetailViewController::initWithGridViewInAlbum(album);
}

std::shared_ptr<fw::ui::ViewController> VQLBrowseContentScreens::makeSWMDetail(const std::shared_ptr<VQLAlbum>& album)
{
    return VQLSWMDetailViewController::initWithGridViewInAlbum(album);
}

std::shared_ptr<fw::ui::ViewController> VQLBrowseContentScreens::makeSBMDetail(const std::shared_ptr<VQLAlbum>& album)
{
    return VQLSBMDetailViewController::initWithGridViewInAlbum(album);
}

// A null collection gives a null cell, tested first because VQLCell::dequeue takes the collection
// by reference. The caller needs no earlier nib registration, as VQLCell::dequeue sees to it.
std::shared_ptr<fw::ui::CollectionViewCell>
VQLBrowseContentScreens::dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                                         const fw::ui::IndexPath& indexPath)
{
    if (!collection) {
        return nullptr;
    }
    return VQLCell::dequeue(*collection, VQLCell::kListCellNib, indexPath);
}

void VQLBrowseContentScreens::install()
{
    AppViews::installContentScreens(std::make_shared<VQLBrowseContentScreens>(AppViews::contentScreens()));
}
