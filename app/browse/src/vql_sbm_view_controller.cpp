/*
 * Builds the shared-by-me list and sets its title before the common share list's viewDidLoad runs,
 * so the title is already there.
 */
#include "vql_sbm_view_controller.h"

#include "browse_support.h"

std::shared_ptr<VQLSBMViewController> VQLSBMViewController::make()
{
    std::shared_ptr<VQLSBMViewController> list(new VQLSBMViewController());
    list->initWithListView();
    return list;
}

void VQLSBMViewController::viewDidLoad()
{
    navigationTitle = browse::localizedText("STRING_SHARED_BY_ME");
    VQLShareListViewController::viewDidLoad();
}
