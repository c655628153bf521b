// Reading the launch dictionary the account screens hand down: its objects
// by key, and the title colour rule (a white text over the welcome screen's
// pictures keeps the screen's own colour).
#pragma once

#include <memory>
#include <optional>

#include "fw_ui_drawing.h"
#include "fw_value.h"

namespace account_data {

template <class T>
std::shared_ptr<T> objectFor(const fw::Dictionary& data, const char* key)
{
    const auto it = data.find(key);
    return it == data.end() ? nullptr : it->second.asObject<T>();
}

inline bool has(const fw::Dictionary& data, const char* key)
{
    return data.find(key) != data.end();
}

// "textColor", unless it is white and "backgroundImages" is there too.
inline std::optional<fw::ui::Color> ruledTextColor(const fw::Dictionary& data)
{
    const auto color = objectFor<fw::ui::Color>(data, "textColor");
    if (!color || (has(data, "backgroundImages") && *color == fw::ui::Color::whiteColor())) {
        return std::nullopt;
    }
    return *color;
}

} // namespace account_data
