#include "vql_browse_content_screens.h"

#include "vql_cell.h"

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
