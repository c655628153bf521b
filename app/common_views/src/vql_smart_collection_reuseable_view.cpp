#include "vql_smart_collection_reuseable_view.h"

#include "app_log.h"
#include "common_views_support.h"

std::string VQLSmartCollectionReuseableView::cellIdentifier()
{
    // Every header of its own kind names its identifier; reaching the base
    // is the developer's mistake, told once per use instead of ending the
    // program.
    VQLLOG("programming error: a subclass of VQLSmartCollectionReuseableView must supply cellIdentifier");
    return "";
}

std::shared_ptr<fw::ui::View> VQLSmartCollectionReuseableView::loadNib(const std::string& name)
{
    return common_views::loadNib(name);
}
