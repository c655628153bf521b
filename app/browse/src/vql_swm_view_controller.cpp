/*
 * Shows the shared-with-me list and raises its guide on appearance while hasShowedSWMUserGuide()
 * is false.
 */
#include "vql_swm_view_controller.h"

#include "browse_support.h"

std::shared_ptr<VQLSWMViewController> VQLSWMViewController::make()
{
    std::shared_ptr<VQLSWMViewController> list(new VQLSWMViewController());
    list->initWithListView();
    return list;
}

void VQLSWMViewController::viewDidLoad()
{
    // Set ahead of the base call, so that the base viewDidLoad already finds the title.
    navigationTitle = browse::localizedText("STRING_SHARED_WITH_ME");
    VQLShareListViewController::viewDidLoad();
}

void VQLSWMViewController::viewWillAppear(bool animated)
{
    VQLShareListViewController::viewWillAppear(animated);
    if (!hasShowedSWMUserGuide()) {
        showSWMUserGuideView();
    }
}
