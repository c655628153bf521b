// What every account screen shares: texts and their values, the network
// rule, the remembered account, the failure alerts and the country choice.
#include <gtest/gtest.h>

#include "account_alerts.h"
#include "account_country_state.h"
#include "account_fixture.h"
#include "account_keychain.h"
#include "account_network.h"
#include "account_text.h"
#include "fw_date.h"
#include "fw_user_defaults.h"
#include "yub_keychain.h"
#include "yub_utility.h"

namespace {

using account_testing::AccountFixture;
using account_testing::T;

// Values go into a text only where it has placeholders, and a translated
// text's other "%" sequences stay text (never a format).
TEST(AccountTextTest, TextsComeFromTheLayersTableAndValuesOnlyFillPlaceholders)
{
    AccountFixture f;
    // Replaces the fixture's English table with one whose texts hold the awkward sequences this
    // test needs.
    fw::writeFileAtomically(f.sdkBundle() + "/en.lproj/YubSdk.strings",
                            fw::Data("\"STRING_OK\" = \"OK %@\";\n"
                                     "\"STRING_ORVO_ID\" = \"Orvo ID\";\n"
                                     "\"STRING_TRAP\" = \"%s%n for %@ at %1$@\";\n"));
    EXPECT_EQ(AccountText::text("STRING_OK"), "OK %@") << "no value given: the text as it is";
    EXPECT_EQ(AccountText::text("STRING_MISSING"), "") << "a missing key is empty, never the key";
    // One value serves both places: "%@" takes the next value, here the first, and "%1$@" names
    // the first outright. "%s" and "%n" come through unchanged.
    EXPECT_EQ(AccountText::filled("STRING_TRAP", {fw::Value("Ann")}), "%s%n for Ann at Ann");

    EXPECT_EQ(AccountText::brand("STRING_ORVO_ID"), "Orvo ID") << "no brand: unchanged";
    // The brand replaces "Orvo" within the text and leaves the rest. The source is static, so it
    // is taken away again at the end, or later tests would see "Acme".
    YUBUtility::setBrandIdSource([] { return std::optional<std::string>("Acme"); });
    EXPECT_EQ(AccountText::brand("STRING_ORVO_ID"), "Acme ID");
    YUBUtility::setBrandIdSource(nullptr);
}

TEST(AccountNetworkTest, WiFiAlwaysMobileByTheSettingWhereAskedNothingNever)
{
    AccountFixture f;
    // usable(false) asks only whether there is a link; usable(true) also asks the mobile setting
    // when the link is mobile. So mobile without permission gives true and false, and the last
    // case shows that permission is worth nothing without a link.
    struct Case {
        const char* name;
        int link; // 0 none, 1 Wi-Fi, 2 mobile
        bool allowMobile;
        bool usableAlways;
        bool usableBySetting;
    } cases[] = {
        {"Wi-Fi", 1, false, true, true},
        {"mobile, not allowed", 2, false, true, false},
        {"mobile, allowed", 2, true, true, true},
        {"none", 0, true, false, false},
    };
    for (const auto& c : cases) {
        if (c.link == 0) {
            f.networkOff();
        } else if (c.link == 2) {
            f.mobileOnly();
        } else {
            // Set outright for each Wi-Fi case, as all cases share one fixture and each must start
            // from its own link.
            f.network.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
        }
        fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(c.allowMobile), AccountNetwork::kUseMobileNetworkKey);
        EXPECT_EQ(AccountNetwork::usable(false), c.usableAlways) << c.name;
        EXPECT_EQ(AccountNetwork::usable(true), c.usableBySetting) << c.name;
    }
}

TEST(AccountKeychainTest, RecordsLiveInTheSharedGroupUnderTheAccountAttribute)
{
    AccountFixture f;
    ASSERT_TRUE(AccountKeychain::group());
    EXPECT_EQ(*AccountKeychain::group(), fw::security::Keychain_GetConfig().bundleSeedId + ".sharePreference");
    // A record that was never written reads as an empty text, so callers cannot tell it from one
    // written empty.
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountEmail), "");
    AccountKeychain::write(AccountKeychain::kAccountEmail, "ann@example.com");
    // Reads the item past AccountKeychain, which proves the group and attribute it is stored
    // under; a write and read through the same class would agree even if both used a wrong one.
    const YUBKeychainItemWrapper item(AccountKeychain::kAccountEmail, *AccountKeychain::group());
    ASSERT_TRUE(item.objectForKey(kSecAttrAccount));
    EXPECT_EQ(item.objectForKey(kSecAttrAccount)->asString(), "ann@example.com");
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountEmail), "ann@example.com");
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountType), "") << "each record is its own item";
}

// Any text the screens accept is remembered; a write that fails leaves no
// earlier text readable, so nothing of the previous user is taken for this
// one's.
TEST(AccountKeychainTest, EveryTextIsRememberedAndAFailedWriteLeavesNoEarlierText)
{
    AccountFixture f;
    // An item's file is named by its text in hex plus ".item", as the blocker below shows. 125
    // bytes make 2 * 125 + 5 = 255 characters, the usual limit for a file name, and 126 would make
    // 257, so lengths on both sides of that limit are tried.
    for (const size_t length : {60u, 125u, 126u, 320u, 4000u}) {
        // "@example.com" is 12 characters, so the whole text has exactly the wanted length: 60
        // gives 48 letters and the ending.
        const std::string text = std::string(length - 12, 'e') + "@example.com";
        AccountKeychain::write(AccountKeychain::kAccountEmail, text);
        EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountEmail), text) << length << " bytes";
    }
    AccountKeychain::write(AccountKeychain::kAccountEmail, "ann@example.com");
    ASSERT_EQ(AccountKeychain::read(AccountKeychain::kAccountEmail), "ann@example.com");
    // Something in the way of the new text's file: the write fails.
    const std::string blocker = fw::security::Keychain_GetConfig().root + "/" + *AccountKeychain::group() + "/" +
                                "626f62406578616d706c652e636f6d.item"; // "bob@example.com"
    // A directory with an entry in it stands at the path of the new item's file, so no file can be
    // written or renamed there.
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(blocker + "/x", true));
    AccountKeychain::write(AccountKeychain::kAccountEmail, "bob@example.com");
    // The failed write must leave neither text: the new one was not stored, and the old one
    // belongs to someone else.
    EXPECT_EQ(AccountKeychain::read(AccountKeychain::kAccountEmail), "") << "not ann's";
}

// A screen's table: a row per code, a row for every other code, texts
// filled and brand-adjusted where the row says.
TEST(AccountAlertTableTest, EachCodeFindsItsRowAndOtherCodesTheLastRow)
{
    AccountFixture f({"STRING_A", "STRING_B", "STRING_C", "STRING_OK", "STRING_REPORT", "STRING_CLOSE"});
    // The application name that a row with titleTakesApplicationName puts into its title.
    fw::writeFileAtomically(f.root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
    // A row without codes catches every code not listed elsewhere. The first two rows name no
    // cancelKey and get STRING_OK, and a row without a titleKey gets an empty title.
    const AccountAlertTable table({
        {.codes = {-1, -2}, .titleKey = "STRING_A", .messageKey = "STRING_B", .messageValues = {fw::Value(32)}},
        {.codes = {-3}, .messageKey = "STRING_C"},
        {.titleKey = "STRING_A", .titleTakesApplicationName = true, .messageKey = "STRING_B", .cancelKey = "STRING_REPORT",
         .otherKeys = {"STRING_CLOSE"}, .kind = AccountAlertKind::report, .answersScreen = true},
    });
    // -2 is the second code of the first row, so the whole list must be searched, and -50000 is in
    // no row and ends at the last one.
    struct Case {
        int32_t code;
        std::string title;
        std::string message;
        std::vector<std::string> buttons;
    } cases[] = {
        {-2, T("STRING_A"), "[STRING_B 32]", {T("STRING_OK")}},
        {-3, "", T("STRING_C"), {T("STRING_OK")}},
        {-50000, "[STRING_A Photos]", T("STRING_B"), {T("STRING_REPORT"), T("STRING_CLOSE")}},
    };
    for (const auto& c : cases) {
        const AccountAlertRow* row = table.row(c.code);
        ASSERT_NE(row, nullptr) << c.code;
        const auto alert = AccountAlertTable::makeAlert(*row, {});
        EXPECT_EQ(alert->title(), c.title) << c.code;
        EXPECT_EQ(alert->message(), c.message) << c.code;
        std::vector<std::string> buttons;
        // The cancel button comes first and the other keys follow in their order, which is what
        // lets a screen act on a button's index.
        for (int64_t i = 0; i < alert->numberOfButtons(); ++i) {
            buttons.push_back(alert->buttonTitleAtIndex(i).value_or(""));
        }
        EXPECT_EQ(buttons, c.buttons) << c.code;
    }
    // Without a catch-all row an unknown code yields null, so the result of row() must be checked
    // before use unless the table has one.
    EXPECT_EQ(AccountAlertTable(std::vector<AccountAlertRow>{{.codes = {-1}}}).row(-9), nullptr);
}

// Two alerts with the same texts (a missing text reads empty in both) keep
// their own kinds.
TEST(AccountAlertTableTest, KindsAreKnownByTheAlertNotItsTexts)
{
    AccountFixture f;
    AccountAlertKinds kinds;
    // Same title, message and buttons on purpose: only the alert object itself can tell the two
    // kinds apart.
    auto report = std::make_shared<fw::ui::AlertView>("", "", std::weak_ptr<fw::ui::AlertViewDelegate>(), "",
                                                      std::vector<std::string>{""});
    auto hint = std::make_shared<fw::ui::AlertView>("", "", std::weak_ptr<fw::ui::AlertViewDelegate>(), "",
                                                    std::vector<std::string>{""});
    kinds.remember(report, AccountAlertKind::report);
    kinds.remember(hint, AccountAlertKind::kitTwoHint);
    EXPECT_EQ(kinds.kindOf(*report), AccountAlertKind::report);
    EXPECT_EQ(kinds.kindOf(*hint), AccountAlertKind::kitTwoHint);
    // Forgetting one alert leaves the other's kind in place, even though their texts are equal.
    kinds.forget(*report);
    EXPECT_FALSE(kinds.kindOf(*report));
    EXPECT_EQ(kinds.kindOf(*hint), AccountAlertKind::kitTwoHint);
}

TEST(AccountCountryStateTest, RebuildListsTheCodesAndFindsTheRegion)
{
    fw::testing::MainLoop main;
    // One state is shared by the whole process, so it is reset before the test and again at the
    // end, together with the locale.
    auto& state = AccountCountryState::shared();
    state.resetForTesting();
    EXPECT_FALSE(state.productNews());
    // The region is the part after the underscore. CW is not among the listed codes, so "en_CW"
    // selects nothing and the index is kNotFound.
    struct Case {
        const char* locale;
        std::optional<std::string> selected;
    } cases[] = {{"de_DE", "DE"}, {"en_CW", std::nullopt}, {"ja_JP", "JP"}};
    for (const auto& c : cases) {
        fw::Locale::setCurrentForTesting(c.locale);
        // Called after the locale is set, because the selection is worked out during the rebuild.
        state.rebuild();
        const auto list = state.countryCodeArray();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 241u);
        EXPECT_EQ(list->front(), "AF");
        EXPECT_EQ(list->back(), "ZW");
        EXPECT_EQ(state.selectedCode(), c.selected) << c.locale;
        if (!c.selected) {
            EXPECT_EQ(state.selectedIndex(), AccountCountryState::kNotFound) << c.locale;
        }
    }
    const auto list = state.countryCodeArray();
    for (const char* absent : {"AX", "BL", "BQ", "CW", "EH", "MF", "SS", "SX", "UM"}) {
        EXPECT_EQ(std::count(list->begin(), list->end(), absent), 0) << absent;
    }
    // AN, the code of the former Netherlands Antilles, is in the list, while BQ, CW and SX, which
    // took its place, are not.
    EXPECT_EQ(std::count(list->begin(), list->end(), "AN"), 1);
    fw::Locale::setCurrentForTesting("");
    state.resetForTesting();
}

} // namespace
