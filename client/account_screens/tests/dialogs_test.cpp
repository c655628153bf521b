// The terms dialog and the country picker as a user meets them over a
// screen: links open the family's pages in the system's browser, each button
// closes the dialog before it tells the caller, and the picker reports the
// row it shows.
#include <gtest/gtest.h>

#include "account_country_state.h"
#include "account_fixture.h"
#include "fw_date.h"
#include "yub_eula_view_controller.h"
#include "yub_sign_up_country_picker_view_controller.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

// Each fixture in this file is built with these keys. The terms cases pass them to writeStrings a
// second time, together with their own STRING_AGREEMENT_MSG.
const std::vector<std::string> kDialogKeys = {"STRING_AGREEMENT", "STRING_AGREE", "STRING_DISAGREE",
                                              "STRING_TERMS_OF_SERVICE", "STRING_PRIVACY_POLICY", "STRING_CANCEL",
                                              "STRING_OK"};

// One listener serves both dialogs. It writes each call down in order as text, so comparing the
// whole vector checks in one step which calls came, how many there were and that no other came
// with them.
class Listener final : public YUBEULAViewControllerDelegate, public YUBCountryPickerDelegate {
public:
    void agree() override { calls.push_back("agree"); }
    void disagree() override { calls.push_back("disagree"); }
    void cancel() override { calls.push_back("cancel"); }
    // The index becomes part of the entry, so a row of 7 is kept as "ok 7" and a wrong row fails
    // the same comparison as a wrong call.
    void okWithSelectCountryIndex(int64_t index) override { calls.push_back("ok " + std::to_string(index)); }
    std::vector<std::string> calls;
};

// The expected URLs stand in the order of the links, because the test taps the links in that order
// and compares the whole list.
struct TermsCase {
    const char* name;
    std::optional<std::string> country;
    const char* message; // STRING_AGREEMENT_MSG
    const char* host;    // servicePagesHost
    std::vector<std::string> opened; // after a tap on each link the message has
};

class TermsDialogTest : public ::testing::TestWithParam<TermsCase> {};

TEST_P(TermsDialogTest, LinksOpenTheCountrysPagesOnTheConfiguredHost)
{
    const auto& c = GetParam();
    HostedFixture f(kDialogKeys);
    // The message decides how many links there are: "Read the %@ and the %@." is expected to give
    // the terms and the privacy page, "Read the %@." the terms page only. Message and host are
    // both in place before the dialog is made.
    f.writeStrings(kDialogKeys, {{"STRING_AGREEMENT_MSG", c.message}});
    ClientSettings::setForTesting("servicePagesHost", fw::Value(std::string(c.host)));
    auto listener = std::make_shared<Listener>();
    auto dialog = YUBEULAViewController::initWithNibName(std::nullopt);
    dialog->setDelegate(listener);
    dialog->setCountryCode(c.country);
    dialog->showInView(f.host->view(), true);
    // The dialog was shown with animation, so the clock has to move on before the picture is
    // taken.
    f.driver.advance(0.3);
    f.snapshot(std::string("terms-") + c.name + ".png");

    const auto label = dialog->messageLinkLabel();
    ASSERT_TRUE(label);
    // Each tap must succeed in the case without a host too; what differs there is that no URL
    // opens.
    for (const auto& link : label->links()) {
        EXPECT_TRUE(f.driver.tapLink(label, link.url.absoluteString())) << c.name;
    }
    // Comparing the full list also catches a page opened twice. The country must arrive escaped:
    // "D&E=1" becomes D%26E%3D1, since a bare & would start another query parameter. Without a
    // country the expected value is US.
    EXPECT_EQ(f.screen.openedURLs(), c.opened) << c.name;
    EXPECT_TRUE(listener->calls.empty()) << "the dialog stays";
    if (std::string(c.host).empty()) {
        // With no host a tap opens nothing but leaves a log line, so a message with two links must
        // leave two lines.
        EXPECT_EQ(f.logged("not configured"), label->links().size()) << "one line a tap";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TermsDialogTest,
    ::testing::Values(
        TermsCase{"germany", "DE", "Read the %@ and the %@.", "pages.example.com",
                  {"https://pages.example.com/ops/showEula?userCountry=DE",
                   "https://pages.example.com/ops/showPrivacy?userCountry=DE"}},
        TermsCase{"no-country", std::nullopt, "Read the %@ and the %@.", "pages.example.com",
                  {"https://pages.example.com/ops/showEula?userCountry=US",
                   "https://pages.example.com/ops/showPrivacy?userCountry=US"}},
        TermsCase{"odd-country", "D&E=1", "Read the %@ and the %@.", "pages.example.com",
                  {"https://pages.example.com/ops/showEula?userCountry=D%26E%3D1",
                   "https://pages.example.com/ops/showPrivacy?userCountry=D%26E%3D1"}},
        TermsCase{"no-privacy-phrase", "DE", "Read the %@.", "pages.example.com",
                  {"https://pages.example.com/ops/showEula?userCountry=DE"}},
        TermsCase{"no-host", "DE", "Read the %@ and the %@.", "", {}}),
    [](const auto& info) {
        // GoogleTest does not take hyphens in the names of parameterized tests, so
        // "no-privacy-phrase" is registered as no_privacy_phrase. The picture's file name keeps
        // the hyphens.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(TermsDialogButtonsTest, EachButtonClosesTheDialogAndTellsTheDelegateOnce)
{
    // Fixture, listener and dialog are new for each button, so the call made by the first button
    // cannot be counted for the second.
    for (const char* button : {"STRING_AGREE", "STRING_DISAGREE"}) {
        HostedFixture f(kDialogKeys);
        auto listener = std::make_shared<Listener>();
        auto dialog = YUBEULAViewController::initWithNibName(std::nullopt);
        dialog->setDelegate(listener);
        dialog->showInView(f.host->view(), false);
        f.driver.settle();
        EXPECT_TRUE(f.driver.find(f.host->view(), {.text = T("STRING_AGREEMENT")})) << button;
        // The button is looked up by its text below the host's view, which also proves that the
        // dialog was attached to that view.
        ASSERT_TRUE(f.driver.tap(f.driver.find(f.host->view(), {.text = T(button)}))) << button;
        // The clock has not moved since the tap, so a delegate told only at the end of the fade
        // would fail here. The std::string around the literal makes this a comparison of text and
        // not of two pointers.
        EXPECT_EQ(listener->calls, (std::vector<std::string>{button == std::string("STRING_AGREE") ? "agree"
                                                                                                   : "disagree"}))
            << "at once, before the fade ends";
        // Once the fade has had its time, the shared floating controller must be free again and
        // the count must still be one, so the end of the fade may not tell the delegate again.
        f.driver.advance(0.3);
        EXPECT_FALSE(YUBFloatingController::sharedFloatingController()->isPresented()) << button;
        EXPECT_EQ(listener->calls.size(), 1u) << button;
    }
}

struct PickerCase {
    const char* name;
    // May be AccountCountryState::kNotFound; the test expects a negative index to show row 0.
    int64_t index;
    std::optional<size_t> turnTo; // a row the user spins to first
    const char* button;
    std::vector<std::string> calls;
};

class CountryPickerTest : public ::testing::TestWithParam<PickerCase> {};

TEST_P(CountryPickerTest, ReportsTheRowShownOrOnlyCancel)
{
    const auto& c = GetParam();
    HostedFixture f(kDialogKeys);
    // The locale is set before the rebuild, so the country list is built under en_US on every
    // machine.
    fw::Locale::setCurrentForTesting("en_US");
    auto& state = AccountCountryState::shared();
    state.rebuild();
    auto listener = std::make_shared<Listener>();
    auto picker = YUBSignUpCountryPickerViewController::initWithNibName(std::nullopt);
    picker->setDelegate(listener);
    // The index is handed over before the codes it points into, so the picker has to keep it until
    // it has rows to select from.
    picker->setSelectCountryIndex(c.index);
    picker->setCountryCodeArray(state.countryCodeArray());
    picker->showInView(f.host->view(), true);
    f.driver.advance(0.3);
    f.snapshot(std::string("country-picker-") + c.name + ".png");
    const auto wheel = picker->countryPickerView();
    ASSERT_TRUE(wheel);
    // Index 5 must show row 5 before the wheel is touched. The not-found case shows row 0, and OK
    // then reports "ok 0", the row in sight and not the index that was passed in.
    EXPECT_EQ(wheel->selectedRowInComponent(0), c.index < 0 ? 0 : c.index) << "row shown at once";
    // The cancel case turns the wheel to row 7 as well, so its single "cancel" entry shows that a
    // turned row is not reported on the way out.
    if (c.turnTo) {
        ASSERT_TRUE(f.driver.pickRow(wheel, 0, *c.turnTo));
    }
    ASSERT_TRUE(f.driver.tap(f.driver.find(f.host->view(), {.text = T(c.button)})));
    EXPECT_EQ(listener->calls, c.calls);
    // The locale and the country state are shared by the whole process, so later tests would
    // otherwise run with this test's values.
    fw::Locale::setCurrentForTesting("");
    state.resetForTesting();
}

INSTANTIATE_TEST_SUITE_P(Cases, CountryPickerTest,
                         ::testing::Values(PickerCase{"untouched", 5, std::nullopt, "STRING_OK", {"ok 5"}},
                                           PickerCase{"turned", 5, 7, "STRING_OK", {"ok 7"}},
                                           PickerCase{"cancel", 5, 7, "STRING_CANCEL", {"cancel"}},
                                           PickerCase{"not-found", AccountCountryState::kNotFound, std::nullopt,
                                                      "STRING_OK", {"ok 0"}}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The list reads in the user's language and keeps the caller's order.
TEST(CountryPickerTitlesTest, RowsShowTheLocalesNamesOfTheCodes)
{
    HostedFixture f(kDialogKeys);
    auto codes = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"JP", "DE", "AN"});
    auto picker = YUBSignUpCountryPickerViewController::initWithNibName(std::nullopt);
    picker->setCountryCodeArray(codes);
    // This picker is never shown, so its view is asked for here to have the wheel built before the
    // next line dereferences it.
    picker->view();
    fw::ui::PickerView& wheel = *picker->countryPickerView();
    // The same picker is asked again after the locale has changed, so names kept from the first
    // round would fail: row 1 must go from "Germany" to "Deutschland".
    for (const auto& [locale, first, second] : {std::tuple{"en_US", "Japan", "Germany"},
                                                std::tuple{"de_DE", "Japan", "Deutschland"}}) {
        fw::Locale::setCurrentForTesting(locale);
        EXPECT_EQ(picker->titleForRow(wheel, 0, 0), first) << locale;
        EXPECT_EQ(picker->titleForRow(wheel, 1, 0), second) << locale;
    }
    EXPECT_EQ(picker->titleForRow(wheel, 2, 0), "AN") << "no name of its own: the code";
    // Row 0 has a title in component 0, so it is the component number 1 that leads to "Error"
    // here.
    EXPECT_EQ(picker->titleForRow(wheel, 0, 1), "Error");
    fw::Locale::setCurrentForTesting("");
}

} // namespace
