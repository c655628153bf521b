/*
 * Turns sign-in result codes into alerts. A table picks a row of string keys for a code, and
 * makeAlert resolves that row through AccountText into an alert view. AccountAlertKinds notes
 * which kind an alert was, so that whoever gets the alert back in a delegate call can look the
 * kind up by the object itself. The free functions supply ready-made rows, the no-network alert,
 * and the hint that an account was used with a social kit before.
 */
#include "account_alerts.h"

#include <algorithm>

#include "account_text.h"

AccountAlertTable::AccountAlertTable(std::vector<AccountAlertRow> rows) : rows_(std::move(rows)) {}

// The first row that lists the code wins, so the order of the rows decides between two that share
// one. A row without codes is the fallback, the last of them if there are several, and the result
// is null when neither is found. The pointer leads into rows_ and must not outlive the table.
const AccountAlertRow* AccountAlertTable::row(int32_t code) const
{
    const AccountAlertRow* other = nullptr;
    for (const auto& row : rows_) {
        // The fallback is just noted while the search goes on, so it may stand anywhere. With rows
        // for {5}, {} and {7}, code 7 still reaches the third row, and code 9 ends with the
        // second.
        if (row.codes.empty()) {
            other = &row;
        } else if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) {
            return &row;
        }
    }
    return other;
}

// A null title or message key gives an empty text, while a null cancel key gives no cancel text at
// all. The row is fully read here, so the alert does not depend on it afterwards.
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
        // The application's name takes the place of the row's own messageValues, which are ignored
        // when messageTakesApplicationName is set.
        const std::vector<fw::Value> values = row.messageTakesApplicationName
                                                  ? std::vector<fw::Value>{fw::Value(AccountText::applicationName())}
                                                  : row.messageValues;
        // Without values the text bypasses fw::substitute, so a placeholder in it would be shown
        // as it stands.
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

// The entries hold the alert weakly, so remembering it does not keep it alive. Expired entries are
// dropped at each addition, which keeps the list from growing with every alert shown.
void AccountAlertKinds::remember(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind)
{
    std::erase_if(shown_, [](const auto& entry) { return entry.first.expired(); });
    shown_.emplace_back(alert, kind);
}

std::optional<AccountAlertKind> AccountAlertKinds::kindOf(const fw::ui::AlertView& alert) const
{
    for (const auto& [shown, kind] : shown_) {
        // An expired entry locks to null and so cannot match, even if a new alert happens to
        // occupy the address of an old one.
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
    // The empty delegate means that no one is told when this alert is dismissed.
    return AccountAlertTable::makeAlert(row, {});
}

// There is no fallback among these rows: a table made of them alone answers null for an unlisted
// code. Codes that share a row, such as -9611 and -9610, give the same alert.
std::vector<AccountAlertRow> sharedSignInFailureRows()
{
    return {
        {.codes = {-32262}, .titleKey = "STRING_NON_ORVO_DEVICE", .messageKey = "STRING_EXCEEDS_DEVICES_LIMIT",
         .messageValues = {fw::Value(32)}},
        {.codes = {-32240}, .titleKey = "STRING_NON_ORVO_DEVICE", .messageKey = "STRING_NON_ORVO_DEVICE_MSG"},
        {.codes = {-32239}, .titleKey = "STRING_NON_ORVO_DEVICE_LINK", .messageKey = "STRING_ID_IS_VAILD"},
        {.codes = {-30918}, .titleKey = "STRING_ID_NO_ACTIVATED", .brandTitle = true, .messageKey = "STRING_CHECK_EMAIL"},
        {.codes = {-30909}, .messageKey = "STRING_ORVO_ID_ON_HOLD"},
        {.codes = {-9611, -9610}, .titleKey = "STRING_CORRECT_YOUR_TIME", .messageKey = "STRING_CORRECT_YOUR_TIME_MSG"},
        {.codes = {-9601, -9096}, .titleKey = "STRING_INCORRECT", .messageKey = "STRING_ERROR_UNREACHABLE"},
        {.codes = {-9032}, .messageKey = "STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK",
         .messageTakesApplicationName = true},
    };
}

AccountAlertRow invalidLoginRow()
{
    // Designated initializers must follow the order in which AccountAlertRow declares its fields,
    // so a new field has to be put in at its declared place.
    return {.codes = {-30998, -30914, -30421, -9607, 421, 908, 914}, .titleKey = "STRING_INVALID_MSG",
            .brandTitle = true, .messageKey = "STRING_INCORRECT_MSG", .brandMessage = true,
            .kind = AccountAlertKind::invalidLogin};
}

// The row names no codes, so in a table it serves as the fallback for every code that the other
// rows leave out.
AccountAlertRow signInReportRow()
{
    return {.titleKey = "STRING_REPORT_ISSUE_TITLE", .titleTakesApplicationName = true,
            .messageKey = "STRING_REPORT_ISSUE", .cancelKey = "STRING_REPORT", .otherKeys = {"STRING_CLOSE"},
            .kind = AccountAlertKind::report, .answersScreen = true};
}

std::optional<AccountAlertKind> socialHintKind(const std::optional<std::string>& errorText)
{
    // A missing error text is searched as an empty one and gives no hint. A text that contains
    // both numbers gives kitTwoHint, because 142 is looked for first.
    const std::string text = errorText.value_or("");
    if (text.find("142") != std::string::npos) {
        return AccountAlertKind::kitTwoHint;
    }
    if (text.find("143") != std::string::npos) {
        return AccountAlertKind::kitOneHint;
    }
    return std::nullopt;
}

std::shared_ptr<fw::ui::AlertView> makeSocialHint(AccountAlertKind kit, const std::string& account,
                                                  std::weak_ptr<fw::ui::AlertViewDelegate> delegate)
{
    // Every kind other than kitTwoHint gets kit one's name, so the caller should pass one of the
    // two kinds that socialHintKind returns.
    const fw::Value network(
        AccountText::text(kit == AccountAlertKind::kitTwoHint ? "STRING_KIT_TWO_NAME" : "STRING_KIT_ONE_NAME"));
    const std::string first = AccountText::filled(
        "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_SOCIALNETWORK_WITH_THIS_EMAIL_ADDRES_EMAILADDRESS",
        {network, fw::Value("\n " + account)});
    const std::string second = AccountText::filled("STRING_SIGN_IN_WITH_SOCAILNETWORK", {network});
    return std::make_shared<fw::ui::AlertView>(AccountText::filled("STRING_SIGN_IN_WITH_SOCIALNETWORK", {network}),
                                               first + " \n\n " + second, std::move(delegate),
                                               AccountText::text("STRING_CANCEL"),
                                               std::vector<std::string>{AccountText::text("STRING_OK")});
}
