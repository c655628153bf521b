/*
 * Keeps the country choice of the sign-up in one object for the whole process: the list of codes,
 * the index of the chosen one and the picker on screen. rebuild makes the list and preselects the
 * device's region, and openPicker hands both to a new picker. Until rebuild has run there is no
 * list, so selectedCode answers nothing and showCountryAt leaves its button alone.
 */
#include "account_country_state.h"

#include <algorithm>

#include "fw_date.h"
#include "fw_ui_controls.h"
#include "yub_sign_up_country_picker_view_controller.h"

const std::array<const char*, AccountCountryState::kCountryCount>& AccountCountryState::countryCodes()
{
    // The included list must have exactly kCountryCount entries. More do not compile, and fewer
    // leave null pointers at the end, from which rebuild cannot make strings.
    static constexpr std::array<const char*, kCountryCount> codes = {
#include "account_country_codes.inc"
    };
    return codes;
}

AccountCountryState& AccountCountryState::shared()
{
    // The object is deliberately not deleted, so it can still be used while static objects are
    // destroyed at exit.
    static AccountCountryState* state = new AccountCountryState;
    return *state;
}

void AccountCountryState::rebuild()
{
    const auto& codes = countryCodes();
    // A new list is made instead of changing the old one, so a holder of the earlier list keeps it
    // intact.
    list_ = std::make_shared<const std::vector<std::string>>(codes.begin(), codes.end());
    // This stands when the device has no region or its region is not in the list.
    selected_ = kNotFound;
    if (const auto region = fw::Locale::current().regionCode()) {
        const auto found = std::find(list_->begin(), list_->end(), *region);
        if (found != list_->end()) {
            selected_ = found - list_->begin();
        }
    }
}

std::optional<std::string> AccountCountryState::selectedCode() const
{
    if (!list_ || selected_ < 0 || static_cast<size_t>(selected_) >= list_->size()) {
        return std::nullopt;
    }
    return (*list_)[static_cast<size_t>(selected_)];
}

void AccountCountryState::resetForTesting()
{
    list_.reset();
    selected_ = kNotFound;
    picker_.reset();
    productNews_ = false;
}

namespace {

void showName(const std::string& code, fw::ui::Button& button)
{
    // A region for which the locale has no name is shown by its code.
    const std::string name = fw::Locale::current().displayNameForRegion(code).value_or(code);
    button.setTitle(name, fw::ui::ControlState::normal);
    button.setTitle(name, fw::ui::ControlState::highlighted);
}

} // namespace

void AccountCountryState::showDeviceRegion(fw::ui::Button& button)
{
    showName(fw::Locale::current().regionCode().value_or(""), button);
}

void AccountCountryState::showCountryAt(int64_t index, fw::ui::Button& button) const
{
    if (list_ && index >= 0 && static_cast<size_t>(index) < list_->size()) {
        showName((*list_)[static_cast<size_t>(index)], button);
    }
}

void AccountCountryState::openPicker(std::weak_ptr<YUBCountryPickerDelegate> delegate,
                                     const std::shared_ptr<fw::ui::View>& host)
{
    auto picker = YUBSignUpCountryPickerViewController::initWithNibName(std::nullopt);
    picker->setDelegate(std::move(delegate));
    picker->setSelectCountryIndex(selected_);
    picker->setCountryCodeArray(list_);
    // The member keeps the picker alive after this call, and opening another one replaces it.
    picker_ = picker;
    picker->showInView(host, true);
}
