// The list of the albums the user shared by e-mail, a screen of its own: the
// Shared tab's second segment without the segment control, a long press on
// any row switching selection mode, the content screens' tool bar, the fixed
// delete question and a more menu for exactly one album.
#pragma once

#include <memory>
#include <string>

#include "vql_share_list_view_controller.h"

class VQLSBMViewController : public VQLShareListViewController {
public:
    static std::shared_ptr<VQLSBMViewController> make();

    std::string screenClassName() const override { return "VQLSBMViewController"; }
    ShareKind listKind() const override { return ShareKind::byMe; }
    void viewDidLoad() override;

protected:
    VQLSBMViewController() = default;
};
