#include "account_country_state.h"

#include <algorithm>

#include "fw_date.h"

const std::array<const char*, AccountCountryState::kCountryCount>& AccountCountryState::countryCodes()
{
    static constexpr std::array<const char*, kCountryCount> codes = {
#include "account_country_codes.inc"
    };
    return codes;
}

AccountCountryState& AccountCountryState::shared()
{
    static AccountCountryState* state = new AccountCountryState;
    return *state;
}

void AccountCountryState::rebuild()
{
    const auto& codes = countryCodes();
    list_ = std::make_shared<const std::vector<std::string>>(codes.begin(), codes.end());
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
