// The terms agreement as a user meets it, in the dialog at sign-in and in the
// platform alert: the phrases of the user's language are links, a tapped link
// opens only the configured https page for that language, and the dialog's
// buttons, hooks and panel follow the number of items.
#include <string>
#include <vector>

#include "account_dialogs_fixture.h"
#include "client_settings.h"
#include "fw_ui_link_label.h"
#include "vq_agreement_alert_view.h"
#include "vq_agreement_si_alert_view.h"
#include "vql_agreement_texts.h"

namespace {

// Runs each test with a configured page host and with the dialog class's class-wide state reset
// before and after. dialog_ holds the dialog under test, and tapped_ collects the titles of the
// buttons whose handlers ran.
class AgreementTest : public AccountDialogsTest {
protected:
    void SetUp() override
    {
        AccountDialogsTest::SetUp();
        // The animating flag and the background window belong to the class, not to a dialog, so
        // they would otherwise carry over from one test to the next.
        VQAgreementSIAlertView::resetForTesting();
        // The page links are built on this host;
        // MissingPhrasesGetNoLinkAndUnconfiguredHostsOpenNothing replaces it with values that are
        // refused.
        ClientSettings::setForTesting("servicePagesHost", fw::Value(std::string("pages.example.test")));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early with its dialog still up. It is taken down without
        // animation, before the class state and the application under it go.
        if (dialog_ && dialog_->isVisible()) {
            dialog_->dismissAnimated(false);
        }
        VQAgreementSIAlertView::resetForTesting();
        ClientSettings::resetForTesting();
        AccountDialogsTest::TearDown();
    }
    // A dialog with the given buttons, each recording its title, shown and
    // settled.
    void present(const std::vector<std::string>& titles)
    {
        dialog_ = VQAgreementSIAlertView::init();
        for (const std::string& title : titles) {
            // The handler holds a plain pointer to the fixture, which owns the dialog through
            // dialog_.
            dialog_->addButtonWithTitle(title, [this, title](VQAgreementSIAlertView&) { tapped_.push_back(title); });
        }
        dialog_->show();
        finish();
    }
    // The message text a link covers.
    static std::string linked(const fw::ui::LinkLabel& label, const char* url)
    {
        // Gives "" when no link has this URL and "?" when one has it but its range does not fit
        // the text, so the two failures read differently.
        for (const auto& link : label.links()) {
            if (link.url.absoluteString() == url) {
                // A link's range does not count bytes, while substr does: the four characters of
                // "服務條款" take twelve bytes in UTF-8.
                auto span = fw::ui::utf8SpanOf(label.text(), link.range, nullptr);
                return span ? label.text().substr(span->offset, span->length) : "?";
            }
        }
        return "";
    }

    std::shared_ptr<VQAgreementSIAlertView> dialog_;
    std::vector<std::string> tapped_;
};

// The message of the language holds its two phrases (as each localization
// does); the bundle's English message serves for the default row.
TEST_F(AgreementTest, PhrasesFontAndPagesFollowTheFirstPreferredLanguage)
{
    // One preferred language and what must follow from it: the two phrases, the font size in the
    // dialog and in the alert, and the query shared by both page addresses.
    struct Case {
        const char* language;
        const char* terms;
        const char* privacy;
        double dialogFont;
        double alertFont;
        const char* query;
    };
    // Phrases, fonts and pages are chosen separately: "pt-PT" has its own phrases and a smaller
    // font but gets the English pages, and "ru" is the row where the dialog (14) and the alert
    // (13) differ. "nb" asks for its pages as "no".
    const std::vector<Case> cases = {
        {"pt-PT", "Os Termos de Serviço", "Política de Privacidade", 14, 14, "userCountry=US&userLanguage=en"},
        {"en-GB", "Terms of Service", "Privacy Policy", 16, 16, "userCountry=US&userLanguage=en"},
        {"zh-Hant", "服務條款", "隱私權政策", 16, 16, "userCountry=tw&userLanguage=zh"},
        {"ko", "의 서비스 약관 및 개", "인 보호 정책에", 16, 16, "userCountry=KO&userLanguage=ko"},
        {"ru", "Условиями обслуживания", "Политикой конфиденциальности", 14, 13, "userCountry=RU&userLanguage=ru"},
        {"nb", "tjenestevilkår", "personvernpolicy", 16, 16, "userCountry=NO&userLanguage=no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        fw::Locale::setPreferredLanguagesForTesting({c.language});
        EXPECT_EQ(VQLAgreementTexts::getTermOfServiceString(), c.terms);
        EXPECT_EQ(VQLAgreementTexts::getPrivacyPolicyString(), c.privacy);
        EXPECT_EQ(VQAgreementSIAlertView::messageFontForLanguage().pointSize, c.dialogFont);
        EXPECT_EQ(VQAgreementAlertView::messageFontSize(), c.alertFont);

        auto label = fw::ui::create<fw::ui::LinkLabel>();
        // Privacy stands before terms, so a link placed by order and not by phrase would fail. The
        // "«" takes two bytes, so byte offsets and character positions differ from the start.
        label->setText(std::string("« ") + c.privacy + " · " + c.terms + " »");
        VQLAgreementTexts::addLinks(*label);
        EXPECT_EQ(linked(*label, VQLAgreementTexts::kTermsLink), c.terms);
        EXPECT_EQ(linked(*label, VQLAgreementTexts::kPrivacyLink), c.privacy);

        // Must hold before the link is dereferenced below.
        ASSERT_TRUE(VQLAgreementTexts::getTermOfServiceLink());
        EXPECT_EQ(VQLAgreementTexts::getTermOfServiceLink()->absoluteString(),
                  std::string("https://pages.example.test/ops/showEula?") + c.query);
        EXPECT_EQ(VQLAgreementTexts::getPrivacyPolicyLink()->absoluteString(),
                  std::string("https://pages.example.test/ops/showPrivacy?") + c.query);
    }
}

TEST_F(AgreementTest, TappedLinksOpenTheirPagesAndTheDialogStays)
{
    fw::Locale::setPreferredLanguagesForTesting({"en-US"});
    present({"Agree"});
    auto label = dialog_->linkLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(linked(*label, VQLAgreementTexts::kTermsLink), "Terms of Service");
    snapshot("agreement_dialog.png");
    // The link is tapped by its internal action URL; the page address is worked out only when the
    // tap is handled.
    ASSERT_TRUE(driver_.tapLink(label, VQLAgreementTexts::kTermsLink));
    ASSERT_TRUE(driver_.tapLink(label, VQLAgreementTexts::kPrivacyLink));
    finish();
    // The region of "en-US" plays no part here: the table test expects the same query for "en-GB".
    EXPECT_EQ(driver_.openedURLs(),
              (std::vector<std::string>{"https://pages.example.test/ops/showEula?userCountry=US&userLanguage=en",
                                        "https://pages.example.test/ops/showPrivacy?userCountry=US&userLanguage=en"}));
    // A link is not a button: it neither dismisses the dialog nor runs a button's handler.
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(tapped_.empty());

    // Any other link opens nothing.
    VQLAgreementTexts::handleLink(*fw::URL::fromString("https://elsewhere.example.test/"));
    EXPECT_EQ(driver_.openedURLs().size(), 2u);
}

// A localization that breaks the message gets no link over a phrase it
// lacks; without a configured host (or with one that is not a bare host
// name) no page opens.
TEST_F(AgreementTest, MissingPhrasesGetNoLinkAndUnconfiguredHostsOpenNothing)
{
    fw::Locale::setPreferredLanguagesForTesting({"en"});
    auto label = fw::ui::create<fw::ui::LinkLabel>();
    label->setText(std::string("Read the Terms of Service."));
    VQLAgreementTexts::addLinks(*label);
    ASSERT_EQ(label->links().size(), 1u);
    EXPECT_EQ(label->links()[0].url.absoluteString(), VQLAgreementTexts::kTermsLink);
    // "Read the " is 9 characters long and "Terms of Service" 16.
    EXPECT_EQ(label->links()[0].range, (fw::ui::TextRange{9, 16}));
    // The phrase that was not found is reported in the log under its link's URL, so a broken
    // translation leaves a trace.
    EXPECT_NE(app_log::textForTesting().find("lacks the phrase of action:show-privacy_policy"), std::string::npos);

    for (const char* host : {"", "evil.example.test/x?", "user@pages.example.test"}) {
        SCOPED_TRACE(host);
        ClientSettings::setForTesting("servicePagesHost", fw::Value(std::string(host)));
        EXPECT_FALSE(VQLAgreementTexts::getTermOfServiceLink());
        // The action links themselves are valid here; it is the host that keeps the page from
        // opening.
        VQLAgreementTexts::handleLink(*fw::URL::fromString(VQLAgreementTexts::kTermsLink));
        VQLAgreementTexts::handleLink(*fw::URL::fromString(VQLAgreementTexts::kPrivacyLink));
    }
    // Checked once after the loop, so it covers both links under all three hosts.
    EXPECT_TRUE(driver_.openedURLs().empty());
    EXPECT_NE(app_log::textForTesting().find("no page opens"), std::string::npos);
}

TEST_F(AgreementTest, ButtonsArePlacedByTheirNumber)
{
    fw::Locale::setPreferredLanguagesForTesting({"en"});
    struct Case {
        std::vector<std::string> titles;
        std::vector<fw::ui::Rect> frames; // with y relative to the first
    };
    // The panel is 300 wide with a margin of 10 on each side and a gap of 10 between the buttons:
    // 270 / 2 = 135. The second button thus starts at 155 and ends at 290.
    const double half = (300 - 20 - 10) / 2.0;
    // Three buttons are stacked: the second starts at 44 + 10 = 54, and the last at 54 + 44 + 15 =
    // 113, its gap being 5 wider. The two-button case must come before the three-button one, which
    // is compared with its height.
    const std::vector<Case> cases = {
        {{"One"}, {fw::ui::Rect::make(10, 0, 280, 44)}},
        {{"One", "Two"}, {fw::ui::Rect::make(10, 0, half, 44), fw::ui::Rect::make(10 + half + 10, 0, half, 44)}},
        {{"One", "Two", "Three"},
         {fw::ui::Rect::make(10, 0, 280, 44), fw::ui::Rect::make(10, 54, 280, 44),
          fw::ui::Rect::make(10, 113, 280, 44)}},
    };
    double twoHeight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.size());
        present(c.titles);
        const auto& buttons = dialog_->buttons();
        ASSERT_EQ(buttons.size(), c.frames.size());
        // The first button's own y is left out of the comparison, so only the spacing between the
        // buttons is tested.
        const double top = buttons[0]->frame().origin.y;
        for (size_t i = 0; i < buttons.size(); ++i) {
            fw::ui::Rect frame = buttons[i]->frame();
            frame.origin.y -= top;
            EXPECT_EQ(frame, c.frames[i]) << i;
        }
        const auto panel = dialog_->containerView()->frame();
        EXPECT_EQ(panel.size.height, dialog_->preferredHeight());
        // The panel ends 10 below the last button, however many there are.
        EXPECT_EQ(buttons.back()->frame().maxY() + 10, panel.size.height);
        if (c.titles.size() == 2) {
            twoHeight = panel.size.height;
        } else if (c.titles.size() == 3) {
            // Two buttons share one row, so three stacked ones add two rows of 54 and the extra 5:
            // 113, the same as the last button's offset.
            EXPECT_EQ(panel.size.height, twoHeight + 2 * 54 + 5);
            snapshot("agreement_dialog_three_buttons.png");
        }
        // The dialog must be gone and its animation over before the next round, as show is refused
        // while another dialog of the class animates.
        dialog_->dismissAnimated(true);
        finish();
    }
}

TEST_F(AgreementTest, ButtonsRunTheirHandlerThenDismissWithTheHooksOnce)
{
    std::vector<std::string> hooks;
    dialog_ = VQAgreementSIAlertView::init();
    // A button without a handler still dismisses the dialog when tapped.
    dialog_->addButtonWithTitle("Agree", nullptr);
    dialog_->setWillShowHandler([&](VQAgreementSIAlertView&) { hooks.push_back("willShow"); });
    dialog_->setDidShowHandler([&](VQAgreementSIAlertView&) { hooks.push_back("didShow"); });
    dialog_->setWillDismissHandler([&](VQAgreementSIAlertView&) { hooks.push_back("willDismiss"); });
    dialog_->setDidDismissHandler([&](VQAgreementSIAlertView&) { hooks.push_back("didDismiss"); });
    dialog_->show();
    finish();
    auto button = driver_.find(dialog_->alertWindow(), {.text = std::string("Agree")});
    ASSERT_TRUE(button);
    ASSERT_TRUE(driver_.tap(button));
    finish();
    EXPECT_FALSE(dialog_->isVisible());
    // Dismissing releases the dialog's window and the class's dimming window, clears the animating
    // flag and makes the fixture's window key again.
    EXPECT_FALSE(dialog_->alertWindow());
    EXPECT_FALSE(VQAgreementSIAlertView::backgroundWindow());
    EXPECT_FALSE(VQAgreementSIAlertView::isAnimating());
    EXPECT_EQ(fw::ui::Application::sharedApplication()->keyWindow(), window_);

    // A dialog no longer visible runs no hook.
    dialog_->dismissAnimated(true);
    finish();
    // Compared before the dialog is shown again, because that showing runs the same hooks and adds
    // to the list.
    EXPECT_EQ(hooks, (std::vector<std::string>{"willShow", "didShow", "willDismiss", "didDismiss"}));

    // Shown again, it builds its button again from the same item.
    dialog_->show();
    finish();
    // One and not two: the buttons of the first showing are not kept beside the new ones.
    EXPECT_EQ(dialog_->buttons().size(), 1u);
    dialog_->dismissAnimated(true);
    finish();
    // The hooks refer to the local list, so the dialog that holds them is let go while the list
    // still exists.
    dialog_.reset();
}

TEST_F(AgreementTest, AlertTellsDisagreeAndAgreeByIndexAtItsFixedHeight)
{
    struct Delegate : fw::ui::AlertViewDelegate {
        std::vector<int64_t> clicked;
        void clickedButtonAtIndex(fw::ui::AlertView&, int64_t index) override { clicked.push_back(index); }
    };
    // One delegate serves both alerts, so the order of its indexes tells which button was tapped
    // in which round.
    auto delegate = std::make_shared<Delegate>();
    for (const char* key : {"STRING_DISAGREE", "STRING_AGREE"}) {
        auto alert = VQAgreementAlertView::initWithFrame(fw::ui::Rect::make(20, 100, 284, 200));
        alert->setDelegate(delegate);
        EXPECT_EQ(alert->title(), "OrvoCloud");
        // The terms text is in the link label, so the platform's own message stays empty.
        EXPECT_EQ(alert->message(), "");
        EXPECT_EQ(alert->linkLabel()->frame(), fw::ui::Rect::make(30, 50, 240, 210));
        EXPECT_EQ(linked(*alert->linkLabel(), VQLAgreementTexts::kPrivacyLink), "Privacy Policy");
        alert->show();
        driver_.settle();
        // The 200 asked for has become 320 by the time the alert is shown; origin and width are
        // kept.
        EXPECT_EQ(alert->frame(), fw::ui::Rect::make(20, 100, 284, 320));
        // A later frame is treated alike: 90 becomes 320, while the new origin and width are taken
        // over.
        alert->setFrame(fw::ui::Rect::make(5, 6, 270, 90));
        EXPECT_EQ(alert->frame(), fw::ui::Rect::make(5, 6, 270, 320));
        for (const fw::ui::Rect& frame : alert->buttonFrames()) {
            // Both buttons stand at the same y, so they are side by side, also at the narrower
            // width of 270.
            EXPECT_EQ(frame.origin.y, 261);
        }
        ASSERT_TRUE(driver_.tapAlertButton(signIn(key)));
    }
    // Disagree was tapped first and reports 0; agree reports 1.
    EXPECT_EQ(delegate->clicked, (std::vector<int64_t>{0, 1}));
}

} // namespace
