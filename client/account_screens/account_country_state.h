// The country choice that the get-started and sign-up screens share: the
// list of country codes in the picker's order, the selected index, the
// picker last shown and the product-news flag. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YUBCountryPickerDelegate;
class YUBSignUpCountryPickerViewController;

namespace fw::ui {
class Button;
class View;
} // namespace fw::ui

class AccountCountryState {
public:
    // The codes in the picker's order (the withdrawn AN kept; AX, BL, BQ,
    // CW, EH, MF, SS, SX and UM absent).
    static constexpr size_t kCountryCount = 241;
    static const std::array<const char*, kCountryCount>& countryCodes();
    // The selected index when the device's region is not in the list.
    static constexpr int64_t kNotFound = -1;

    static AccountCountryState& shared();

    // The list made anew and the selected index taken from the current
    // locale's region (the not-found marker when the list lacks it).
    void rebuild();
    // The list as last built (empty before the first rebuild); the picker
    // holds it weakly.
    std::shared_ptr<const std::vector<std::string>> countryCodeArray() const { return list_; }
    int64_t selectedIndex() const { return selected_; }
    void setSelectedIndex(int64_t index) { selected_ = index; }
    // The code at the selected index; none for the marker or outside the list.
    std::optional<std::string> selectedCode() const;

    std::shared_ptr<YUBSignUpCountryPickerViewController> picker() const { return picker_; }
    void setPicker(std::shared_ptr<YUBSignUpCountryPickerViewController> picker) { picker_ = std::move(picker); }
    bool productNews() const { return productNews_; }
    void setProductNews(bool on) { productNews_ = on; }

    void resetForTesting();

    // The country button's title (normal and highlighted): the current
    // locale's name of the device's region, even when the list lacks it.
    static void showDeviceRegion(fw::ui::Button& button);
    // The same for the code at the index; nothing outside the list.
    void showCountryAt(int64_t index, fw::ui::Button& button) const;
    // Floats a new picker over the view with the list and the selection,
    // and keeps it as the picker last shown.
    void openPicker(std::weak_ptr<YUBCountryPickerDelegate> delegate, const std::shared_ptr<fw::ui::View>& host);

private:
    AccountCountryState() = default;

    std::shared_ptr<const std::vector<std::string>> list_;
    int64_t selected_ = kNotFound;
    std::shared_ptr<YUBSignUpCountryPickerViewController> picker_;
    bool productNews_ = false;
};
