#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_graphics.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_ui_renderer.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace link_label_test {
namespace {

using namespace fw::ui;
using fw::uidriver::UiDriver;

const std::string kTerms = "action:show-terms_of_service";
const std::string kPrivacy = "action:show-privacy_policy";

struct Recorder : LinkLabelDelegate {
    std::vector<std::string> urls;
    void didSelectLinkWithURL(LinkLabel&, const fw::URL& url) override { urls.push_back(url.absoluteString()); }
};

fw::URL url(const std::string& text)
{
    return *fw::URL::fromString(text);
}

// The terms line of the agreement dialogs: two links in one centred text.
struct LinkScreen {
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    fw::testing::Screen screen;
    UiDriver driver;
    std::shared_ptr<Window> window = create<Window>();
    std::shared_ptr<LinkLabel> label = create<LinkLabel>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    LinkScreen()
    {
        window->setBackgroundColor(Color::whiteColor());
        label->setFrame(Rect::make(20, 100, 335, 40));
        label->setFont(Font::systemFont(15));
        label->setTextAlignment(TextAlignment::center);
        label->setText("Terms and Privacy");
        EXPECT_TRUE(label->addLinkToURL(url(kTerms), TextRange{0, 5}));
        EXPECT_TRUE(label->addLinkToURL(url(kPrivacy), TextRange{10, 7}));
        label->setDelegate(recorder);
        window->addSubview(label);
        window->makeKeyAndVisible();
        driver.settle();
    }
};

TEST(LinkLabelTest, ATapOnALinkTellsItsURLOnceAndATapBesideItNothing)
{
    LinkScreen s;
    ASSERT_TRUE(s.driver.tapLink(s.label, kPrivacy));
    EXPECT_EQ(s.recorder->urls, std::vector<std::string>{kPrivacy});

    // The centre of the centred text is on "and"; far left is no text.
    // Those touches go on to the label's superview, as any label's do.
    struct Panel : View {
        int ended = 0;
        void touchesEnded(const std::vector<Touch>&) override { ++ended; }
    };
    auto panel = create<Panel>();
    panel->setFrame(Rect::make(0, 0, 375, 667));
    s.window->addSubview(panel);
    panel->addSubview(s.label);
    ASSERT_TRUE(s.driver.tap(s.label));
    EXPECT_EQ(panel->ended, 1);
    ASSERT_TRUE(s.driver.tapAt(s.label, Point{2, 20}));
    const Rect terms = s.label->rectsForLink(s.label->links()[0]).at(0);
    ASSERT_TRUE(s.driver.tapAt(s.label, Point{terms.minX() - 3, terms.midY()})) << "just left of \"Terms\"";
    EXPECT_EQ(s.recorder->urls, std::vector<std::string>{kPrivacy});
    EXPECT_EQ(panel->ended, 3);
    ASSERT_TRUE(s.driver.tapLink(s.label, kTerms));
    EXPECT_EQ(panel->ended, 3) << "a link keeps its touch";
    EXPECT_EQ(s.recorder->urls, (std::vector<std::string>{kPrivacy, kTerms}));

    // A range from a search that found nothing: no link, nothing read.
    fw::testing::ConsoleCapture console;
    EXPECT_FALSE(s.label->addLinkToURL(url("action:none"), TextRange{40, 5}));
    EXPECT_FALSE(s.label->addLinkToURL(url("action:none"), TextRange{12, 6}));
    EXPECT_EQ(s.label->links().size(), 2u);
    EXPECT_TRUE(console.contains("refused"));
    fw::testing::DriverFailures failures;
    EXPECT_FALSE(s.driver.tapLink(s.label, "action:none"));
    ASSERT_EQ(failures.messages().size(), 1u);
    EXPECT_NE(failures.messages()[0].find("has no link to action:none"), std::string::npos);

    // Links draw in their style, the rest in the label's colour.
    const AttributedString shown = s.label->displayedText();
    EXPECT_EQ(shown.attributesAtIndex(11).color, Color::blueColor());
    EXPECT_EQ(shown.attributesAtIndex(11).underline, UnderlineStyle::single);
    EXPECT_EQ(shown.attributesAtIndex(7).color, std::nullopt);
}

// The sign-out line: the whole text is one link, red while a finger holds
// it and blue again once it lifts.
TEST(LinkLabelTest, ALinkShowsItsActiveStyleWhilePressed)
{
    LinkScreen s;
    s.label->setText(AttributedString("Sign out", TextAttributes{.font = Font::boldSystemFont(18)}));
    ASSERT_TRUE(s.label->addLinkToURL(url("action:Sign_out"), TextRange{0, 8}));
    std::optional<Color> held;
    fw::dispatch::after(0.3, fw::dispatch::mainQueue(),
                        [&] { held = s.label->displayedText().attributesAtIndex(3).color; });
    ASSERT_TRUE(s.driver.longPress(s.label, 0.6));
    EXPECT_EQ(held, Color::redColor());
    EXPECT_EQ(s.label->displayedText().attributesAtIndex(3).color, Color::blueColor());
    EXPECT_EQ(s.label->displayedText().attributesAtIndex(3).font, Font::boldSystemFont(18)) << "the text's own font";
    EXPECT_EQ(s.recorder->urls, std::vector<std::string>{"action:Sign_out"});
}

// A centred label of two lines cut at the tail, centred vertically in a
// taller frame: a point answers the character drawn under it, and a link
// in the cut part is never shown nor tapped.
TEST(LinkLabelTest, CharacterIndexesFollowTheDrawnLinesAndStopAtTheCut)
{
    LinkScreen s;
    const Font font = Font::systemFont(10);
    const double a = TextMetrics::shared().advance(U'a', font);
    s.label->setFont(font);
    s.label->setNumberOfLines(2);
    s.label->setFrame(Rect::make(20, 100, 9.5 * a, 100));
    s.label->setText("aaaa bbbb cccc dddd eeee");
    ASSERT_TRUE(s.label->addLinkToURL(url(kTerms), TextRange{5, 4}));    // bbbb
    ASSERT_TRUE(s.label->addLinkToURL(url(kPrivacy), TextRange{20, 4})); // eeee, cut off
    const double lh = font.lineHeight();
    const double top = (100 - 2 * lh) / 2;
    const double x0 = (9.5 * a - 9 * a) / 2;
    EXPECT_EQ(s.label->characterIndexAtPoint({x0 + 6.5 * a, top + 0.5 * lh}), 6u);
    EXPECT_EQ(s.label->characterIndexAtPoint({x0 + 1.5 * a, top + 1.5 * lh}), 11u);
    EXPECT_EQ(s.label->characterIndexAtPoint({9.5 * a, 99}), 17u) << "the last shown character";
    // The sign-in screen maps a tap into its own layout of a centred label
    // by the used rectangle's offset; that offset is where the label draws.
    const TextLayout laid = s.label->layout();
    const Rect used = laid.usedRect();
    EXPECT_NEAR(s.label->layoutOrigin().x, (9.5 * a - used.width()) * 0.5 - used.minX(), 1e-9);
    EXPECT_NEAR(s.label->layoutOrigin().y, (100 - used.height()) * 0.5 - used.minY(), 1e-9);
    const auto rects = s.label->rectsForLink(s.label->links()[0]);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_NEAR(rects[0].minX(), x0 + 5 * a, 1e-9);
    EXPECT_NEAR(rects[0].minY(), top, 1e-9);
    EXPECT_TRUE(s.label->rectsForLink(s.label->links()[1]).empty());

    fw::testing::DriverFailures failures;
    EXPECT_FALSE(s.driver.tapLink(s.label, kPrivacy));
    ASSERT_EQ(failures.messages().size(), 1u);
    EXPECT_NE(failures.messages()[0].find("is not shown"), std::string::npos);
    ASSERT_TRUE(s.driver.tapLink(s.label, kTerms));
    EXPECT_EQ(s.recorder->urls, std::vector<std::string>{kTerms});
}

// A sign-in form as a user sees it: a field, a secure field, the terms line
// and the keyboard, drawn the same way twice.
TEST(LinkLabelTest, AFormWithFieldsLinksAndTheKeyboardRenders)
{
    LinkScreen s;
    auto account = create<TextField>();
    account->setFrame(Rect::make(20, 180, 335, 36));
    account->setBorderStyle(TextBorderStyle::roundedRect);
    account->setPlaceholder("E-mail address");
    auto password = create<TextField>();
    password->setFrame(Rect::make(20, 230, 335, 36));
    password->setBorderStyle(TextBorderStyle::roundedRect);
    password->setSecureTextEntry(true);
    auto empty = create<TextField>();
    empty->setFrame(Rect::make(20, 280, 335, 36));
    empty->setBorderStyle(TextBorderStyle::roundedRect);
    empty->setPlaceholder("First name");
    for (const auto& f : {account, password, empty}) {
        s.window->addSubview(f);
    }
    ASSERT_TRUE(s.driver.type(account, "ann@example.com"));
    ASSERT_TRUE(s.driver.type(password, "pw-SECRET"));
    s.driver.advance(Keyboard::kAnimationDuration);
    s.driver.snapshotIfEnabled("text-input-form.png");

    std::optional<fw::cg::Bitmap> first = fw::cg::ScreenRenderer::renderScreen(1);
    std::optional<fw::cg::Bitmap> second = fw::cg::ScreenRenderer::renderScreen(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->width(), 375u);
    EXPECT_TRUE(std::equal(first->data(), first->data() + first->height() * first->width() * 4, second->data()));
    // The keys: a grey block across the bottom 216 points.
    const fw::cg::Rgba keys = first->pixelAt(5, 667 - 5);
    EXPECT_EQ(keys.red, keys.green);
    EXPECT_GT(keys.red, 150);
    EXPECT_LT(keys.red, 240);
    EXPECT_EQ(first->pixelAt(5, 667 - 216 - 5), (fw::cg::Rgba{255, 255, 255, 255})) << "above the keys";

    // What is drawn: the link in blue with its underline, bullets for the
    // password, the placeholder in grey.
    fw::cg::RecordingContext recording(1);
    fw::cg::ScreenRenderer::drawView(*s.window, recording);
    bool blueTerms = false, bullets = false, greyPlaceholder = false, secret = false;
    size_t underlines = 0;
    std::optional<Color> fill;
    for (const auto& e : recording.entries()) {
        if (e.kind == fw::cg::RecordingContext::Call::setFillColor) {
            fill = e.args.color;
        }
        const std::string& t = e.args.text;
        if (e.kind == fw::cg::RecordingContext::Call::drawText) {
            blueTerms = blueTerms || (t == "Terms" && e.args.color == Color::blueColor());
            bullets = bullets || t == "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
            greyPlaceholder = greyPlaceholder || (t == "First name" && e.args.color != Color::blackColor());
            secret = secret || t.find("SECRET") != std::string::npos;
        }
        if (e.kind == fw::cg::RecordingContext::Call::fillRect && fill == Color::blueColor()) {
            ++underlines;
        }
    }
    EXPECT_TRUE(blueTerms);
    EXPECT_TRUE(bullets);
    EXPECT_TRUE(greyPlaceholder);
    EXPECT_FALSE(secret);
    EXPECT_EQ(underlines, 2u) << "one per link";
}

} // namespace
} // namespace link_label_test
