// The section header of a shared-with-me album page: one label across the
// header that names the account that shared the album. It comes from the
// nib of its own name, which the page registers for the collection's
// header kind.
#pragma once

#include <memory>
#include <string>

#include "fw_ui_collection.h"
#include "fw_ui_view.h"

class VQLSWMHeaderViewCell : public fw::ui::CollectionReusableView {
public:
    static constexpr const char* kNibName = "VQLSWMHeaderViewCell";
    static constexpr const char* kReuseIdentifier = "VQLSWMHeaderViewCell";
    static constexpr double kHeight = 38.0;

    // Registers the nib once per process under kNibName.
    static void registerNib();
    // Registers the nib for the collection's header kind under
    // kReuseIdentifier.
    static void registerForHeaders(fw::ui::CollectionView& collection);

    std::weak_ptr<fw::ui::Label> titleLabel;
};
