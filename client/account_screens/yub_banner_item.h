// What the host application gives the welcome screen for each of its
// pages; the facade puts the items into the screen's data dictionary.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "fw_ui_drawing.h"
#include "yub_data_classes.h"

// One page of the welcome screen: an icon page (type 0) or a title-and-text
// page (type 1).
class YUBBannerItem {
public:
    static constexpr uint32_t kTypeIcon = 0;
    static constexpr uint32_t kTypeText = 1;
    uint32_t itemType() const { return itemType_.load(); }
    void setItemType(uint32_t value) { itemType_.store(value); }
    YUB_ATOMIC_PROPERTY(std::optional<fw::ui::Image>, iconImage, IconImage)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, title, Title)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, contentDescription, ContentDescription)
private:
    std::atomic<uint32_t> itemType_{kTypeIcon};
};
