#include "account_alerts.h"

#include <algorithm>

#include "account_text.h"

AccountAlertTable::AccountAlertTable(std::vector<AccountAlertRow> rows) : rows_(std::move(rows)) {}

const AccountAlertRow* AccountAlertTable::row(int32_t code) const
{
    const AccountAlertRow* other = nullptr;
    for (const auto& row : rows_) {
        if (row.codes.empty()) {
            other = &row;
        } else if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) {
            return &row;
        }
    }
    return other;
}

std::shared_ptr<fw::ui::AlertView> AccountAlertTable::makeAlert(const AccountAlertRow& row,
                                                                std::weak_ptr<fw::ui::AlertViewDelegate> delegate)
{
    std::string title;
    if (row.titleKey != nullptr) {
        title = row.titleTakesApplicationName
                    ? AccountText::filled(row.titleKey, {fw::Value(AccountText::applicationName())}, row.brandTitle)
                    : (row.brandTitle ? AccountText::brand(row.titleKey) : AccountText::text(row.titleKey));
    }
    std::string message;
    if (row.messageKey != nullptr) {
        const std::vector<fw::Value> values = row.messageTakesApplicationName
                                                  ? std::vector<fw::Value>{fw::Value(AccountText::applicationName())}
                                                  : row.messageValues;
        message = values.empty()
                      ? (row.brandMessage ? AccountText::brand(row.messageKey) : AccountText::text(row.messageKey))
                      : AccountText::filled(row.messageKey, values, row.brandMessage);
    }
    std::optional<std::string> cancel;
    if (row.cancelKey != nullptr) {
        cancel = AccountText::text(row.cancelKey);
    }
    std::vector<std::string> others;
    for (const char* key : row.otherKeys) {
        others.push_back(AccountText::text(key));
    }
    return std::make_shared<fw::ui::AlertView>(std::move(title), std::move(message), std::move(delegate),
                                               std::move(cancel), std::move(others));
}

void AccountAlertKinds::remember(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind)
{
    std::erase_if(shown_, [](const auto& entry) { return entry.first.expired(); });
    shown_.emplace_back(alert, kind);
}

std::optional<AccountAlertKind> AccountAlertKinds::kindOf(const fw::ui::AlertView& alert) const
{
    for (const auto& [shown, kind] : shown_) {
        if (shown.lock().get() == &alert) {
            return kind;
        }
    }
    return std::nullopt;
}

void AccountAlertKinds::forget(const fw::ui::AlertView& alert)
{
    std::erase_if(shown_, [&alert](const auto& entry) {
        const auto shown = entry.first.lock();
        return !shown || shown.get() == &alert;
    });
}

std::shared_ptr<fw::ui::AlertView> makeNoNetworkAlert()
{
    AccountAlertRow row;
    row.titleKey = "STRING_NETWROK_LOST_TITLE";
    row.messageKey = "STRING_WIFI_OR_3G_OFF";
    row.kind = AccountAlertKind::noNetwork;
    return AccountAlertTable::makeAlert(row, {});
}
