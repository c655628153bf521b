#include "account_dialog_frame.h"

#include <algorithm>
#include <any>

#include "fw_bundle.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_text.h"

using namespace fw::ui;

namespace account_dialog_frame_detail {

constexpr double kBackgroundFade = 0.3;
constexpr double kTitleWidth = 280;

// A view animation's completion that runs the transition's own.
std::function<void(bool)> whenDone(std::function<void()> completion)
{
    return [completion = std::move(completion)](bool) {
        if (completion) {
            completion();
        }
    };
}

} // namespace account_dialog_frame_detail

std::string account_dialogs::localized(const std::string& key, const std::optional<std::string>& table)
{
    return table ? fw::Bundle::mainBundle()->localizedString(key, *table)
                 : fw::Bundle::mainBundle()->localizedString(key);
}

void AccountDialogBackgroundWindow::drawRect(const Rect& /*rect*/)
{
    auto* context = currentContext();
    if (!context) {
        return;
    }
    const Rect b = bounds();
    const auto gradient =
        fw::cg::Gradient::make({Color::colorWithRed(0, 0, 0, 0), Color::colorWithRed(0, 0, 0, 0.75)}, {0, 1});
    const Point centre{b.size.width / 2, b.size.height / 2};
    fw::cg::GradientOptions options;
    options.afterEnd = true;
    context->drawRadialGradient(gradient, centre, 0, centre, std::min(b.size.width, b.size.height), options);
}

void AccountDialogClassState::reset()
{
    if (background) {
        background->setHidden(true);
        background->setRootViewController(nullptr);
    }
    background.reset();
    animating = false;
}

AccountDialogFrame::AccountDialogFrame() : buttonFont_(Font::systemFont(18)) {}

std::shared_ptr<AccountDialogFrame> AccountDialogFrame::selfFrame()
{
    return std::static_pointer_cast<AccountDialogFrame>(shared_from_this());
}

void AccountDialogFrame::setTitle(const std::optional<std::string>& title)
{
    title_ = title;
    invalidateLayout();
}

void AccountDialogFrame::setTitleFont(const Font& font)
{
    if (font == titleFont_) {
        return;
    }
    titleFont_ = font;
    if (titleLabel_) {
        titleLabel_->setFont(font);
    }
    invalidateLayout();
}

void AccountDialogFrame::setMessageFont(const Font& font)
{
    if (font == messageFont_) {
        return;
    }
    messageFont_ = font;
    if (linkLabel_) {
        linkLabel_->setFont(font);
    }
    invalidateLayout();
}

void AccountDialogFrame::setTitleColor(const Color& color)
{
    titleColor_ = color;
    if (titleLabel_) {
        titleLabel_->setTextColor(color);
    }
}

void AccountDialogFrame::setMessageColor(const Color& color)
{
    messageColor_ = color;
    if (linkLabel_) {
        linkLabel_->setTextColor(color);
    }
}

void AccountDialogFrame::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    if (containerView_) {
        containerView_->layer()->setCornerRadius(radius);
    }
}

void AccountDialogFrame::setShadowRadius(double radius)
{
    shadowRadius_ = radius;
    if (containerView_) {
        containerView_->layer()->setShadowRadius(radius);
    }
}

void AccountDialogFrame::invalidateLayout()
{
    layoutDirty_ = true;
    setNeedsLayout();
}

void AccountDialogFrame::layoutSubviews()
{
    View::layoutSubviews();
    validateLayout();
}

double AccountDialogFrame::heightForTitleLabel() const
{
    if (!titleLabel_) {
        return 0;
    }
    const Font font = titleLabel_->font();
    double actual = font.pointSize;
    return TextMetrics::shared()
        .sizeWithFont(titleLabel_->text(), font, font.pointSize * titleLabel_->minimumScaleFactor(), &actual,
                      account_dialog_frame_detail::kTitleWidth, titleLabel_->lineBreakMode())
        .height;
}

void AccountDialogFrame::setupContainerView()
{
    containerView_ = fw::ui::create<VQAlertContainerView>();
    containerView_->setFrame(bounds());
    containerView_->setBackgroundColor(Color::clearColor());
    auto layer = containerView_->layer();
    layer->setCornerRadius(cornerRadius_);
    layer->setShadowOffset(Size{0, 0});
    layer->setShadowRadius(shadowRadius_);
    layer->setShadowOpacity(0.5);
    addSubview(containerView_);
}

void AccountDialogFrame::updateTitleLabel()
{
    if (title_) {
        if (!titleLabel_) {
            titleLabel_ = fw::ui::create<Label>();
            titleLabel_->setTextAlignment(TextAlignment::center);
            titleLabel_->setBackgroundColor(Color::clearColor());
            titleLabel_->setFont(titleFont_);
            titleLabel_->setTextColor(titleColor_);
            titleLabel_->setAdjustsFontSizeToFitWidth(true);
            titleLabel_->setMinimumScaleFactor(0.75);
            containerView_->addSubview(titleLabel_);
        }
        titleLabel_->setText(*title_);
    } else if (titleLabel_) {
        titleLabel_->removeFromSuperview();
        titleLabel_.reset();
    }
    invalidateLayout();
}

void AccountDialogFrame::layoutPanel(double height)
{
    const Size size = bounds().size;
    containerView_->setTransform(AffineTransform::identity());
    containerView_->setFrame(
        Rect::make((size.width - kPanelWidth) / 2, (size.height - height) / 2, kPanelWidth, height));
    fw::cg::Path shadow;
    shadow.addRoundedRect(Rect::make(0, 0, kPanelWidth, height), containerView_->layer()->cornerRadius());
    containerView_->layer()->setShadowPath(shadow);
    if (titleLabel_) {
        titleLabel_->setText(title_.value_or(""));
        titleLabel_->setFrame(Rect::make(10, 12, kPanelWidth - 20, heightForTitleLabel()));
    }
}

bool AccountDialogFrame::beginShow(const std::function<void()>& willShow)
{
    if (visible_) {
        return false;
    }
    auto app = Application::sharedApplication();
    oldKeyWindow_ = app->keyWindow();
    AccountDialogClassState& state = classState();
    if (state.animating) {
        return false;
    }
    if (willShow) {
        willShow();
    }
    visible_ = true;
    state.animating = true;
    showBackground();
    auto controller = makeController();
    if (!alertWindow_) {
        alertWindow_ = fw::ui::create<Window>();
        alertWindow_->setFrame(Screen::main().bounds());
        alertWindow_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        alertWindow_->setOpaque(false);
        alertWindow_->setWindowLevel(kDialogLevel);
        alertWindow_->setRootViewController(controller);
        controller->view();
    }
    alertWindow_->makeKeyAndVisible();
    return true;
}

void AccountDialogFrame::showBackground()
{
    AccountDialogClassState& state = classState();
    if (state.background) {
        return;
    }
    auto window = makeBackgroundWindow();
    window->setFrame(Screen::main().bounds());
    window->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    window->setOpaque(false);
    window->setWindowLevel(kBackgroundLevel);
    window->setRootViewController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
    window->setAlpha(0);
    state.background = window;
    View::animate(account_dialog_frame_detail::kBackgroundFade, [window] { window->setAlpha(1); });
}

void AccountDialogFrame::hideBackground(bool animated)
{
    AccountDialogClassState& state = classState();
    auto window = state.background;
    if (!window) {
        return;
    }
    auto release = [&state, window] {
        window->setHidden(true);
        window->setRootViewController(nullptr);
        if (state.background == window) {
            state.background.reset();
        }
    };
    if (!animated) {
        release();
        return;
    }
    View::animate(
        account_dialog_frame_detail::kBackgroundFade, [window] { window->setAlpha(0); },
        [release](bool) { release(); });
}

void AccountDialogFrame::transitionIn(std::function<void()> completion)
{
    if (!containerView_) {
        if (completion) {
            completion();
        }
        return;
    }
    auto a = KeyframeAnimation::withKeyPath("transform.scale");
    a->values = {1.2, 1.0};
    a->keyTimes = {0, 1};
    a->timingFunctions = {TimingFunction::named(TimingFunction::Name::linear)};
    a->duration = 0.15;
    a->delegate = std::static_pointer_cast<AnimationDelegate>(selfFrame());
    a->setValue("handler", std::move(completion));
    containerView_->layer()->addAnimation(a, "bounceAndFade");
}

void AccountDialogFrame::transitionOut(std::function<void()> completion)
{
    auto panel = containerView_;
    if (!panel) {
        account_dialog_frame_detail::whenDone(std::move(completion))(true);
        return;
    }
    View::animate(
        0.25, [panel] { panel->setAlpha(0); }, account_dialog_frame_detail::whenDone(std::move(completion)));
}

void AccountDialogFrame::animationDidStop(Animation& animation, bool /*finished*/)
{
    if (auto handler = animation.valueForKey("handler")) {
        if (auto* block = std::any_cast<std::function<void()>>(&*handler); block && *block) {
            auto run = *block;
            run();
        }
    }
}

void AccountDialogFrame::resetTransition()
{
    if (containerView_) {
        containerView_->layer()->removeAllAnimations();
    }
}

void AccountDialogFrame::restoreKeyWindow()
{
    auto window = oldKeyWindow();
    if (!window) {
        for (const auto& w : Application::sharedApplication()->windows()) {
            if (!std::dynamic_pointer_cast<AccountDialogBackgroundWindow>(w) && w != alertWindow_) {
                window = w;
                break;
            }
        }
    }
    if (window) {
        window->makeKeyWindow();
        window->setHidden(false);
    }
}

void AccountDialogFrame::teardown()
{
    if (containerView_) {
        containerView_->removeFromSuperview();
    }
    containerView_.reset();
    titleLabel_.reset();
    linkLabel_.reset();
    if (alertWindow_) {
        alertWindow_->setRootViewController(nullptr);
        alertWindow_->setHidden(true);
        alertWindow_.reset();
    }
    removeFromSuperview();
    layoutDirty_ = false;
}

void AccountDialogController::loadView()
{
    setView(dialog_);
}

void AccountDialogController::viewDidLoad()
{
    ViewController::viewDidLoad();
    if (dialog_) {
        dialog_->setup();
    }
}

void AccountDialogController::willRotateToInterfaceOrientation(int /*orientation*/, double /*duration*/)
{
    if (dialog_) {
        dialog_->resetTransition();
        dialog_->invalidateLayout();
    }
}
