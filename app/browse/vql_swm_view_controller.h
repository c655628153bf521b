// The list of the albums other accounts shared with the user, a screen of
// its own: a section per sharing account with the account above it, a long
// press on any row switching selection mode, the content screens' tool bar,
// the fixed delete question, a more menu for exactly one album and the
// shared-with-me guide at each appearance until its start button was pressed.
// No screen of the application opens it.
#pragma once

#include <memory>
#include <string>

#include "vql_share_list_view_controller.h"

class VQLSWMViewController : public VQLShareListViewController {
public:
    static std::shared_ptr<VQLSWMViewController> make();

    std::string screenClassName() const override { return "VQLSWMViewController"; }
    ShareKind listKind() const override { return ShareKind::withMe; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

protected:
    VQLSWMViewController() = default;
};
