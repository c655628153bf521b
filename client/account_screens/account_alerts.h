// The account screens' failure alerts: a table of rows (codes, title,
// message, brand adjustment, buttons, kind) from which a screen builds the
// alert of a code, and the kinds of the alerts a screen shows, so a button
// is known by its alert and index and never by its title (a missing or
// shared text would otherwise match any alert).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw_ui_alert.h"
#include "fw_value.h"

enum class AccountAlertKind {
    info,         // one button that only closes it
    noNetwork,    // the network is off
    report,       // Report (button 0) uploads the logs
    invalidLogin, // name or password wrong
    kitOneHint,   // OK (button 1) starts kit one's sign-in
    kitTwoHint,   // OK (button 1) starts kit two's sign-in
    familyAccountHint, // OK (button 1) opens the family account's sign-in
};

// The buttons those kinds name by index.
inline constexpr int64_t kAccountAlertReportButton = 0;
inline constexpr int64_t kAccountAlertHintOKButton = 1;

struct AccountAlertRow {
    std::vector<int32_t> codes; // empty: every code no other row names
    const char* titleKey = nullptr; // none: no title
    bool brandTitle = false;
    // The title is filled with the application's name.
    bool titleTakesApplicationName = false;
    const char* messageKey = nullptr;
    bool brandMessage = false;
    // The message is filled with the application's name.
    bool messageTakesApplicationName = false;
    std::vector<fw::Value> messageValues;
    const char* cancelKey = "STRING_OK";
    std::vector<const char*> otherKeys;
    AccountAlertKind kind = AccountAlertKind::info;
    // Whether the alert's tag is the failure code and its delegate the screen.
    bool answersScreen = false;
    // What the log says of the failure; none: nothing is logged.
    const char* logLine = nullptr;
};

class AccountAlertTable {
public:
    explicit AccountAlertTable(std::vector<AccountAlertRow> rows);
    // The row naming the code; else the row without codes; none when the
    // table has neither.
    const AccountAlertRow* row(int32_t code) const;

    // The alert of a row, texts looked up (and filled) now.
    static std::shared_ptr<fw::ui::AlertView> makeAlert(const AccountAlertRow& row,
                                                        std::weak_ptr<fw::ui::AlertViewDelegate> delegate);

private:
    std::vector<AccountAlertRow> rows_;
};

// The kinds of the alerts a screen has shown and not yet seen dismissed.
class AccountAlertKinds {
public:
    void remember(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind);
    std::optional<AccountAlertKind> kindOf(const fw::ui::AlertView& alert) const;
    void forget(const fw::ui::AlertView& alert);

private:
    std::vector<std::pair<std::weak_ptr<fw::ui::AlertView>, AccountAlertKind>> shown_;
};

// "Network lost" with OK and no delegate.
std::shared_ptr<fw::ui::AlertView> makeNoNetworkAlert();

// What the sign-in and verification screens share of their failure alerts:
// the rows before the invalid-login row, the invalid-login row (the
// starting point of the social-account hints) and the report row.
std::vector<AccountAlertRow> sharedSignInFailureRows();
AccountAlertRow invalidLoginRow();
AccountAlertRow signInReportRow();
// The hint an invalid login's error text asks for: kit two for "142", else
// kit one for "143"; none otherwise.
std::optional<AccountAlertKind> socialHintKind(const std::optional<std::string>& errorText);
// The hint to sign in with that kit, naming the account's address; Cancel
// (0) and OK (1).
std::shared_ptr<fw::ui::AlertView> makeSocialHint(AccountAlertKind kit, const std::string& account,
                                                  std::weak_ptr<fw::ui::AlertViewDelegate> delegate);
