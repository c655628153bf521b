// The alert's content: items and buttons, the look's defaults, the panel's
// layout for every input style, and its drawing.
#include <algorithm>
#include <cmath>

#include "app_log.h"
#include "app_views.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "vq_alert_view.h"

using namespace fw::ui;

void vqAlertResetClassState();

namespace {

// Marks the separator lines so that validateLayout can find and remove the old ones before it adds
// new ones.
constexpr int64_t kDividerTag = 100;
// In both looks the panel is 20 points wider than textWidth(), which leaves the 10-point margin on
// each side that the label frames use.
constexpr double kCompactWidth = 270;
constexpr double kWideWidth = 300;
// The platform's standard button font size.
constexpr double kButtonFontSize = 18;

Color confirmColor()
{
    return Color::colorWithRed(0.302, 0.408, 0.804, 1);
}

Color withAlpha(Color color, double alpha)
{
    color.alpha = alpha;
    return color;
}

double panelWidth()
{
    return VQAlertView::compactLook() ? kCompactWidth : kWideWidth;
}

double textWidth()
{
    return VQAlertView::compactLook() ? 250 : 280;
}

bool hasTextField(int32_t style)
{
    // A range test: it holds only while the styles with a text field stay contiguous in the
    // enumeration. A style inserted between these two gets a field, reserved height and typing
    // checks.
    return style >= VQAlertViewStyleTextInput && style <= VQAlertViewStyleWarningTextInput;
}

std::shared_ptr<ImageView> divider(const Rect& frame)
{
    auto view = fw::ui::create<ImageView>(imageNamed("bg_divider"));
    view->setFrame(frame);
    view->setTag(kDividerTag);
    return view;
}

bool isPhone()
{
    // Every idiom other than pad counts as a phone here, and so gets the keyboard shift.
    return Device::currentDevice().userInterfaceIdiom() != UserInterfaceIdiom::pad;
}

// Shared by all alerts: the first constructor sets it, so that the appearance closure is
// registered only once.
bool appearanceInstalled = false;

// The defaults of the look in force when an alert is made.
void applyLookDefaults(VQAlertView& alert)
{
    const bool compact = VQAlertView::compactLook();
    alert.setViewBackgroundColor(Color::clearColor());
    alert.setTitleColor(compact ? Color::blackColor() : Color::whiteColor());
    alert.setMessageColor(compact ? Color::blackColor() : Color::whiteColor());
    alert.setTitleFont(Font::boldSystemFont(compact ? 16 : 20));
    alert.setMessageFont(Font::systemFont(compact ? 14 : 16));
    // The compact look leaves buttonFont_ as it is. While it is empty, buildButton keeps the font
    // the button was created with.
    if (!compact) {
        alert.setButtonFont(Font::systemFont(kButtonFontSize));
    }
    alert.setButtonColor(compact ? confirmColor() : Color::colorWithWhite(0.4, 1));
    alert.setCancelButtonColor(Color::colorWithWhite(0.3, 1));
    alert.setDestructiveButtonColor(Color::whiteColor());
    alert.setCornerRadius(2);
    alert.setShadowRadius(8);
}

// The UTF-8 offset of a UTF-16 position in the text (clamped to its end).
size_t utf8Offset(const std::string& text, size_t utf16Position)
{
    // Text fields report ranges in UTF-16 units while the strings are UTF-8. A four-byte character
    // counts as two units: in "a😀b" position 3 gives byte 5. Position 2, inside the pair, also
    // gives 5, so a character is never cut in half.
    size_t units = 0;
    size_t i = 0;
    while (i < text.size() && units < utf16Position) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        // The minimum keeps a sequence cut off at the end of the text from pushing the offset past
        // the size, which would make substr throw.
        i = std::min(text.size(), i + length);
    }
    return i;
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\n\r\v\f";
    const size_t first = text.find_first_not_of(blanks);
    // Text made only of blanks must leave here, because npos is not a valid start for substr.
    // Otherwise "  a b " has its first character at 2 and its last at 4, so 3 characters remain:
    // "a b".
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

const char* sortIcon(int32_t mode)
{
    switch (mode) {
    case VQAlertViewSortingModeName:
        return "ic_name";
    case VQAlertViewSortingModeDate:
        return "ic_date";
    case VQAlertViewSortingModeType:
        return "ic_type";
    case VQAlertViewSortingModeSize:
        return "ic_size";
    // Modes outside the four named ones have no icon. sortIconImage turns the null into an empty
    // image, so it must be tested before the name is built.
    default:
        return nullptr;
    }
}

std::optional<Image> sortIconImage(int32_t mode, int side)
{
    const char* icon = sortIcon(mode);
    if (!icon) {
        return std::nullopt;
    }
    // The side is 1 for the left button and 2 for the right one, so the name mode on the left asks
    // for "ic_name_1".
    return imageNamed(std::string(icon) + "_" + std::to_string(side));
}

} // namespace

bool VQAlertView::compactLook()
{
    // Read anew on each call and never cached, so sizes, colours and drawing follow the service
    // type of the moment. The engine manager must exist before any alert is laid out or drawn.
    const int32_t type = AppViews::engineManager()->serviceType();
    return type == 1 || type == 4;
}

VQAlertView::VQAlertView()
{
    if (!appearanceInstalled) {
        appearanceInstalled = true;
        // The closure takes any View, so the cast picks out the alerts. It asks for the look when
        // it runs, not when it is registered.
        AppearanceRegistry::shared().add([](View& view) {
            if (auto* alert = dynamic_cast<VQAlertView*>(&view)) {
                applyLookDefaults(*alert);
            }
        });
    }
}

VQAlertView::~VQAlertView() = default;

void VQAlertView::resetForTesting()
{
    vqAlertResetClassState();
    // Cleared so that the next alert constructed registers its defaults again.
    appearanceInstalled = false;
}

std::shared_ptr<VQAlertView> VQAlertView::create()
{
    return fw::ui::create<VQAlertView>();
}

std::shared_ptr<VQAlertView> VQAlertView::initWithTitle(const std::optional<std::string>& title,
                                                        const std::optional<std::string>& message)
{
    auto alert = create();
    alert->title_ = title;
    alert->message_ = message;
    return alert;
}

std::shared_ptr<VQAlertView> VQAlertView::initWithTitle(const std::optional<std::string>& title,
                                                        const std::optional<std::string>& message,
                                                        std::weak_ptr<VQAlertViewDelegate> delegate,
                                                        const std::optional<std::string>& cancelButtonTitle,
                                                        const std::vector<std::string>& otherButtonTitles)
{
    auto alert = initWithTitle(title, message);
    alert->delegate_ = std::move(delegate);
    // The cancel title goes in first and takes index 0, so the first of the other titles is at
    // index 1, the button that setConfirmEnabled switches. It is stored with the default type, so
    // it takes buttonColor_ and not the cancel colour.
    if (cancelButtonTitle) {
        alert->addButtonWithTitle(*cancelButtonTitle);
    }
    for (const auto& other : otherButtonTitles) {
        alert->addButtonWithTitle(other);
    }
    return alert;
}

// Appearance.

void VQAlertView::setViewBackgroundColor(const std::optional<Color>& color)
{
    if (!onMain("VQAlertView::setViewBackgroundColor")) {
        return;
    }
    // An unchanged value returns early, which spares the view updates. The setters below do the
    // same, and those for fonts also save a new layout this way.
    if (color == viewBackgroundColor_) {
        return;
    }
    viewBackgroundColor_ = color;
    // Before setup there is no container, so the value is only stored and setup applies it. The
    // other appearance setters work the same way with their own views.
    if (containerView_) {
        containerView_->setBackgroundColor(color);
    }
}

void VQAlertView::setTitleColor(const Color& color)
{
    if (!onMain("VQAlertView::setTitleColor")) {
        return;
    }
    if (color == titleColor_) {
        return;
    }
    titleColor_ = color;
    if (titleLabel_) {
        titleLabel_->setTextColor(color);
    }
}

void VQAlertView::setMessageColor(const Color& color)
{
    if (!onMain("VQAlertView::setMessageColor")) {
        return;
    }
    if (color == messageColor_) {
        return;
    }
    messageColor_ = color;
    if (messageLabel_) {
        messageLabel_->setTextColor(color);
    }
}

void VQAlertView::setTitleFont(const Font& font)
{
    if (!onMain("VQAlertView::setTitleFont")) {
        return;
    }
    if (font == titleFont_) {
        return;
    }
    titleFont_ = font;
    if (titleLabel_) {
        titleLabel_->setFont(font);
    }
    // A new font changes the measured height, and with it the panel and everything below the
    // title, so a full layout is needed. A colour change needs none.
    invalidateLayout();
}

void VQAlertView::setMessageFont(const Font& font)
{
    if (!onMain("VQAlertView::setMessageFont")) {
        return;
    }
    if (font == messageFont_) {
        return;
    }
    messageFont_ = font;
    if (messageLabel_) {
        messageLabel_->setFont(font);
    }
    invalidateLayout();
}

void VQAlertView::setButtonFont(const std::optional<Font>& font)
{
    if (!onMain("VQAlertView::setButtonFont")) {
        return;
    }
    if (font == buttonFont_) {
        return;
    }
    buttonFont_ = font;
    // Clearing the font does not touch buttons that already exist; it matters for the ones
    // buildButton makes later.
    if (font) {
        for (const auto& button : buttons_) {
            button->titleLabel()->setFont(*font);
        }
    }
}

void VQAlertView::applyButtonColor(int32_t type, const Color& color)
{
    // Both sizes are checked because items can be added after setup has built the buttons, and
    // then items_ is longer than buttons_.
    for (size_t i = 0; i < buttons_.size() && i < items_.size(); ++i) {
        // Any type other than destructive or cancel counts as default, the same fallback
        // buildButton uses when it picks a colour.
        const int32_t itemType =
            items_[i].type == VQAlertViewButtonTypeDestructive || items_[i].type == VQAlertViewButtonTypeCancel
                ? items_[i].type
                : VQAlertViewButtonTypeDefault;
        if (itemType == type) {
            buttons_[i]->setTitleColor(color, ControlState::normal);
            buttons_[i]->setTitleColor(withAlpha(color, 0.8), ControlState::highlighted);
        }
    }
}

void VQAlertView::setButtonColor(const Color& color)
{
    if (!onMain("VQAlertView::setButtonColor")) {
        return;
    }
    if (color == buttonColor_) {
        return;
    }
    buttonColor_ = color;
    applyButtonColor(VQAlertViewButtonTypeDefault, color);
}

void VQAlertView::setCancelButtonColor(const Color& color)
{
    if (!onMain("VQAlertView::setCancelButtonColor")) {
        return;
    }
    if (color == cancelButtonColor_) {
        return;
    }
    cancelButtonColor_ = color;
    applyButtonColor(VQAlertViewButtonTypeCancel, color);
}

void VQAlertView::setDestructiveButtonColor(const Color& color)
{
    if (!onMain("VQAlertView::setDestructiveButtonColor")) {
        return;
    }
    if (color == destructiveButtonColor_) {
        return;
    }
    destructiveButtonColor_ = color;
    applyButtonColor(VQAlertViewButtonTypeDestructive, color);
}

void VQAlertView::setCornerRadius(double radius)
{
    if (!onMain("VQAlertView::setCornerRadius")) {
        return;
    }
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    if (containerView_) {
        containerView_->layer()->setCornerRadius(radius);
    }
}

void VQAlertView::setShadowRadius(double radius)
{
    if (!onMain("VQAlertView::setShadowRadius")) {
        return;
    }
    if (radius == shadowRadius_) {
        return;
    }
    shadowRadius_ = radius;
    if (containerView_) {
        containerView_->layer()->setShadowRadius(radius);
    }
}

void VQAlertView::applyButtonImage(int32_t type, const std::optional<Image>& image, ControlState state)
{
    for (size_t i = 0; i < buttons_.size() && i < items_.size(); ++i) {
        // This compares the stored type exactly, without the fallback of applyButtonColor, so an
        // item with some other type value keeps its image.
        if (items_[i].type == type) {
            buttons_[i]->setBackgroundImage(image, state);
        }
    }
}

void VQAlertView::setDefaultButtonImage(const std::optional<Image>& image, ControlState state)
{
    if (!onMain("VQAlertView::setDefaultButtonImage")) {
        return;
    }
    applyButtonImage(VQAlertViewButtonTypeDefault, image, state);
}

void VQAlertView::setCancelButtonImage(const std::optional<Image>& image, ControlState state)
{
    if (!onMain("VQAlertView::setCancelButtonImage")) {
        return;
    }
    applyButtonImage(VQAlertViewButtonTypeCancel, image, state);
}

void VQAlertView::setDestructiveButtonImage(const std::optional<Image>& image, ControlState state)
{
    if (!onMain("VQAlertView::setDestructiveButtonImage")) {
        return;
    }
    applyButtonImage(VQAlertViewButtonTypeDestructive, image, state);
}

// Items.

void VQAlertView::setTitle(const std::optional<std::string>& title)
{
    if (!onMain("VQAlertView::setTitle")) {
        return;
    }
    title_ = title;
    invalidateLayout();
}

void VQAlertView::setMessage(const std::optional<std::string>& message)
{
    if (!onMain("VQAlertView::setMessage")) {
        return;
    }
    message_ = message;
    invalidateLayout();
}

int64_t VQAlertView::addButtonWithTitle(const std::string& title)
{
    if (!onMain("VQAlertView::addButtonWithTitle")) {
        return -1;
    }
    items_.push_back(VQAlertItem{title, VQAlertViewButtonTypeDefault, nullptr});
    // The index is the item's place in items_. The same number becomes the button's tag in
    // buildButton and the argument of buttonTapped. Off the main thread nothing is added and the
    // result is -1.
    return static_cast<int64_t>(items_.size()) - 1;
}

void VQAlertView::addButtonWithTitle(const std::string& title, int32_t type, VQAlertViewHandler handler)
{
    if (!onMain("VQAlertView::addButtonWithTitle")) {
        return;
    }
    // This only records the item. The button itself appears when setup runs, so items are to be
    // added before it.
    items_.push_back(VQAlertItem{title, type, std::move(handler)});
}

std::optional<std::string> VQAlertView::buttonTitleAtIndex(size_t index) const
{
    if (!onMain("VQAlertView::buttonTitleAtIndex") || index >= items_.size()) {
        return std::nullopt;
    }
    return items_[index].title;
}

std::shared_ptr<TextField> VQAlertView::textFieldAtIndex(size_t /*index*/) const
{
    // An alert has at most one text field, so the index plays no part. The result is null for
    // styles without a field until one has been built.
    return onMain("VQAlertView::textFieldAtIndex") ? textField_ : nullptr;
}

void VQAlertView::addAlertSubview(const std::shared_ptr<View>& view)
{
    if (!onMain("VQAlertView::addAlertSubview")) {
        return;
    }
    if (!view) {
        return;
    }
    // The container is the one view that hangs directly under the alert. Anything else goes inside
    // the container, so that it moves and is laid out with the panel.
    if (std::dynamic_pointer_cast<VQAlertContainerView>(view)) {
        View::addSubview(view);
        return;
    }
    if (containerView_) {
        containerView_->addSubview(view);
    }
    // Views are remembered so that setup can put them into the next container, including those
    // added before the first one exists. The search keeps a view that is added twice from being
    // listed twice.
    if (std::find(addedSubViews_.begin(), addedSubViews_.end(), view) == addedSubViews_.end()) {
        addedSubViews_.push_back(view);
    }
}

const std::vector<std::shared_ptr<View>>& VQAlertView::subviews() const
{
    // The function returns a reference, so the empty case needs a vector that outlives the call.
    // Callers see the children of the container and not the container itself.
    static const std::vector<std::shared_ptr<View>> none;
    return containerView_ ? containerView_->subviews() : none;
}

void VQAlertView::setAlertViewStyle(int32_t style)
{
    assignOnMain(alertViewStyle_, style, "VQAlertView::setAlertViewStyle");
}

void VQAlertView::setSortingMode(int32_t mode)
{
    assignOnMain(sortingMode_, mode, "VQAlertView::setSortingMode");
}

// Building.

void VQAlertView::setup()
{
    if (!onMain("VQAlertView::setup")) {
        return;
    }
    // Builds the whole view tree from the stored title, message, style and items. The frames given
    // here are provisional: the invalidateLayout at the end makes validateLayout place everything.
    // Title, message, style and file names must therefore be set before this runs.
    containerView_ = fw::ui::create<VQAlertContainerView>();
    containerView_->setFrame(bounds());
    containerView_->setBackgroundColor(viewBackgroundColor_ ? viewBackgroundColor_ : Color::clearColor());
    auto layer = containerView_->layer();
    layer->setCornerRadius(cornerRadius_);
    layer->setShadowOffset(Size{0, 0});
    layer->setShadowRadius(shadowRadius_);
    layer->setShadowOpacity(0.5);
    addAlertSubview(containerView_);
    // Custom views go in before the labels, field and buttons, which therefore lie above them
    // where they overlap.
    for (const auto& view : addedSubViews_) {
        containerView_->addSubview(view);
    }

    if (title_) {
        titleLabel_ = fw::ui::create<Label>();
        titleLabel_->setFrame(bounds());
        titleLabel_->setTextAlignment(TextAlignment::center);
        titleLabel_->setBackgroundColor(Color::clearColor());
        titleLabel_->setFont(titleFont_);
        titleLabel_->setTextColor(titleColor_);
        // The multiline title may wrap without a line limit and gets a fixed height in
        // heightForTitleLabel. Other titles stay on one line and shrink to three quarters of their
        // size at most, so a 20-point font goes down to 15.
        if (alertViewStyle_ == VQAlertViewStyleMultilineTitle) {
            titleLabel_->setNumberOfLines(0);
        } else {
            titleLabel_->setAdjustsFontSizeToFitWidth(true);
            titleLabel_->setMinimumScaleFactor(0.75);
        }
        titleLabel_->setText(*title_);
        containerView_->addSubview(titleLabel_);
    } else {
        // Dropping the label matters when setup runs again without a title: the layout tests the
        // label, not title_, to decide whether to reserve space.
        titleLabel_.reset();
    }
    if (message_) {
        messageLabel_ = fw::ui::create<Label>();
        messageLabel_->setFrame(bounds());
        messageLabel_->setTextAlignment(TextAlignment::center);
        messageLabel_->setBackgroundColor(Color::clearColor());
        messageLabel_->setFont(messageFont_);
        // The limit of ten lines goes with the cap of ten line heights in heightForMessageLabel;
        // change the two together.
        messageLabel_->setNumberOfLines(10);
        // In the warning style the message starts out red, whatever messageColor_ holds.
        messageLabel_->setTextColor(alertViewStyle_ == VQAlertViewStyleWarningTextInput ? Color::redColor()
                                                                                        : messageColor_);
        messageLabel_->setText(*message_);
        containerView_->addSubview(messageLabel_);
    } else {
        messageLabel_.reset();
    }
    if (hasTextField(alertViewStyle_)) {
        textField_ = fw::ui::create<TextField>();
        textField_->setFrame(Rect::make(0, 0, 140, 31));
        textField_->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self()));
        textField_->setBackgroundColor(Color::whiteColor());
        textField_->setBorderStyle(TextBorderStyle::bezel);
        // The rename styles start from the current name, so their confirm button can start
        // enabled, unlike that of the required and warning styles.
        if (alertViewStyle_ == VQAlertViewStyleRenameFile || alertViewStyle_ == VQAlertViewStyleRename) {
            textField_->setText(originalFileName);
        }
        containerView_->addSubview(textField_);
    }
    // The old buttons are dropped first so that buttons_[i] again belongs to items_[i]; the
    // colour, image and tap code all rely on that pairing.
    buttons_.clear();
    buttons_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        auto button = buildButton(i);
        buttons_.push_back(button);
        containerView_->addSubview(button);
    }
    invalidateLayout();
}

std::shared_ptr<VQAlertButton> VQAlertView::buildButton(size_t index)
{
    const VQAlertItem& item = items_[index];
    auto button = fw::ui::create<VQAlertButton>();
    button->setTitleEdgeInsets(EdgeInsets{0, 5, 0, 5});
    button->titleLabel()->setLineBreakMode(LineBreakMode::tailTruncation);
    button->setTag(static_cast<int64_t>(index));
    button->setAutoresizingMask(AutoresizingFlexibleWidth);
    if (buttonFont_) {
        button->titleLabel()->setFont(*buttonFont_);
    }
    button->setTitle(item.title, ControlState::normal);
    std::string name = "default";
    Color color = buttonColor_;
    if (item.type == VQAlertViewButtonTypeDestructive) {
        name = "destructive";
        color = destructiveButtonColor_;
    } else if (item.type == VQAlertViewButtonTypeCancel) {
        name = "cancel";
        color = cancelButtonColor_;
    }
    auto normal = imageNamed("VQAlertView.bundle/button-" + name);
    auto highlighted = imageNamed("VQAlertView.bundle/button-" + name + "-d");
    if (normal) {
        const Size size = normal->size();
        // The caps take half of each side rounded down, so only the centre stretches: an image 31
        // wide and 45 high keeps 15 at the left and right and 22 at the top and bottom, leaving
        // one point by one point. The highlighted image is cut with the same caps.
        const EdgeInsets caps{std::floor(size.height / 2), std::floor(size.width / 2), std::floor(size.height / 2),
                              std::floor(size.width / 2)};
        button->setBackgroundImage(normal->resizableImage(caps), ControlState::normal);
        if (highlighted) {
            button->setBackgroundImage(highlighted->resizableImage(caps), ControlState::highlighted);
        }
    }
    button->setTitleColor(color, ControlState::normal);
    button->setTitleColor(withAlpha(color, 0.8), ControlState::highlighted);
    button->addTarget(
        self(), [index](VQAlertView& alert, Control&) { alert.buttonTapped(index); }, ControlEvent::touchUpInside);
    // The button at index 1 is the confirm button. In these two styles the field starts empty, so
    // the button starts disabled and shouldChangeCharactersInRange enables it once there is text.
    if (index == 1 &&
        (alertViewStyle_ == VQAlertViewStyleRequiredTextInput || alertViewStyle_ == VQAlertViewStyleWarningTextInput)) {
        button->setEnabled(false);
        button->setTitleColor(Color::grayColor(), ControlState::disabled);
        if (alertViewStyle_ == VQAlertViewStyleWarningTextInput) {
            button->titleLabel()->setTextColor(Color::grayColor());
        }
    }
    return button;
}

void VQAlertView::teardown()
{
    if (!onMain("VQAlertView::teardown")) {
        return;
    }
    // Takes down what setup and the layout have built. The title, message, items and added views
    // stay, so setup can build the alert again. textField_ also stays, so textFieldAtIndex still
    // gives the typed text afterwards.
    if (containerView_) {
        containerView_->removeFromSuperview();
    }
    containerView_.reset();
    titleLabel_.reset();
    messageLabel_.reset();
    buttons_.clear();
    invalidLabel_.reset();
    leftButtonImage.reset();
    rightButtonImage.reset();
    radioButtonName.reset();
    radioButtonDate.reset();
    radioButtonType.reset();
    radioButtonSize.reset();
    if (alertWindow_) {
        // The window lets go of its root controller and is hidden before the last step drops this
        // alert's reference to it.
        alertWindow_->setRootViewController(nullptr);
        alertWindow_->setHidden(true);
        alertWindow_.reset();
    }
    removeFromSuperview();
    layoutDirty_ = false;
}

void VQAlertView::invalidateLayout()
{
    if (!onMain("VQAlertView::invalidateLayout")) {
        return;
    }
    // Only marks the layout as stale. The work happens in validateLayout at the next layout pass,
    // so several setters called in a row cost one layout.
    layoutDirty_ = true;
    setNeedsLayout();
}

// Layout.

double VQAlertView::heightForTitleLabel() const
{
    if (!onMain("VQAlertView::heightForTitleLabel") || !titleLabel_) {
        return 0;
    }
    if (alertViewStyle_ == VQAlertViewStyleMultilineTitle) {
        // A fixed height for the wrapped title, which is not measured at all.
        return 38;
    }
    const Font font = titleLabel_->font();
    // An output of the measuring call, the font size it settled on. Only the height is used here.
    double actual = font.pointSize;
    return TextMetrics::shared()
        .sizeWithFont(titleLabel_->text(), font, font.pointSize * titleLabel_->minimumScaleFactor(), &actual,
                      textWidth(), LineBreakMode::tailTruncation)
        .height;
}

double VQAlertView::heightForMessageLabel() const
{
    if (!onMain("VQAlertView::heightForMessageLabel") || !messageLabel_) {
        return 0;
    }
    const Font font = messageLabel_->font();
    const double lineHeight = font.lineHeight();
    const double measured =
        TextMetrics::shared()
            .sizeWithFont(messageLabel_->text(), font, Size{textWidth(), 10 * lineHeight}, LineBreakMode::wordWrap)
            .height;
    // The height stays between three and ten lines. With a line height of 20, a one-line message
    // still takes 60 points and a very long one takes 200.
    return std::max(std::min(measured, 10 * lineHeight), 3 * lineHeight);
}

double VQAlertView::preferredHeight() const
{
    if (!onMain("VQAlertView::preferredHeight")) {
        return 0;
    }
    // Adds up the same blocks that validateLayout places, so a change to a gap or row height there
    // must be made here too. Example for a plain style: title 24, message 60 and two buttons give
    // 12 + 24, + 10 + 60, + 10 + 44, + 10 = 170.
    double h = 12;
    if (titleLabel_) {
        h = 12 + heightForTitleLabel();
    }
    if (messageLabel_) {
        // A height above 12 means something has already been placed, so the 10-point gap appears
        // only between blocks and not above the first one.
        if (h > 12) {
            h += 10;
        }
        h += heightForMessageLabel();
    }
    if (!items_.empty()) {
        if (h > 12) {
            h += 10;
        }
        const size_t count = items_.size();
        // One or two buttons share a single row of 44 points.
        if (count <= 2) {
            h += 44;
        } else {
            // Each row takes 44 points and a gap of 10, and the last gap is taken off again: three
            // buttons need 54 * 3 - 10 = 152. A cancel button at the end sits 5 points lower,
            // which the next lines add.
            h += 54.0 * static_cast<double>(count) - 10;
            if (items_.back().type == VQAlertViewButtonTypeCancel) {
                h += 5;
            }
        }
    }
    if (alertViewStyle_ == VQAlertViewStyleSortOptions) {
        // The sort panel has a fixed height, whatever was summed above. addSortItems places its
        // rows with the same 270, so the two numbers must stay equal.
        return 270;
    }
    h += 10;
    if (textField_ && hasTextField(alertViewStyle_)) {
        h += 31;
    }
    if (alertViewStyle_ == VQAlertViewStyleCustomView) {
        h += 114;
    }
    if (alertViewStyle_ == VQAlertViewStyleRenameFile || alertViewStyle_ == VQAlertViewStyleRename) {
        // Room for the reminder below the field. It is the difference between the field's offset
        // of 110 in the rename styles and 88 in the others.
        h += 22;
    }
    return std::max(h, 125.0);
}

void VQAlertView::layoutSubviews()
{
    if (!onMain("VQAlertView::layoutSubviews")) {
        return;
    }
    // The base class lays out first, so that the frames set by validateLayout are the ones that
    // remain.
    View::layoutSubviews();
    validateLayout();
}

void VQAlertView::validateLayout()
{
    if (!onMain("VQAlertView::validateLayout")) {
        return;
    }
    if (!containerView_) {
        return;
    }
    // With nothing marked stale, only the button widths are restored, because their flexible width
    // lets a resize of the container change them. A width of 0 means that no layout with buttons
    // has run yet.
    if (!layoutDirty_) {
        if (buttonsWidth_ != 0) {
            for (const auto& button : buttons_) {
                Rect frame = button->frame();
                frame.size.width = buttonsWidth_;
                button->setFrame(frame);
            }
        }
        return;
    }
    layoutDirty_ = false;
    const bool compact = compactLook();
    const double W = panelWidth();
    double H = preferredHeight();
    if (compact) {
        // Whole points keep the buttons and separator lines, which are placed from the bottom
        // edge, off fractional positions: 170.4 becomes 170.
        H = std::round(H);
    }
    const Rect alertBounds = bounds();
    // A frame is only meaningful under the identity transform, so any scaling left on the
    // container is removed before the frame is set.
    containerView_->setTransform(AffineTransform::identity());
    // Centres the panel: within bounds of 320 by 480, a panel of 270 by 170 starts at (25, 155).
    containerView_->setFrame(Rect::make((alertBounds.size.width - W) / 2, (alertBounds.size.height - H) / 2, W, H));
    {
        // The path is in the container's own coordinates, hence the origin at 0. It depends on W
        // and H and so has to be rebuilt with each full layout.
        fw::cg::Path shadow;
        shadow.addRoundedRect(Rect::make(0, 0, W, H), containerView_->layer()->cornerRadius());
        containerView_->layer()->setShadowPath(shadow);
    }
    double y = 12;
    if (titleLabel_) {
        // Taken again from title_ so that a setTitle call made after setup shows. If there was no
        // title at setup there is no label, and the new title waits for the next setup.
        titleLabel_->setText(title_.value_or(""));
        const double height = heightForTitleLabel();
        titleLabel_->setFrame(Rect::make(10, 12, W - 20, height));
        y = 12 + height;
    }
    if (messageLabel_) {
        messageLabel_->setText(message_.value_or(""));
        if (y > 12) {
            y += 10;
        }
        const double height = heightForMessageLabel();
        if (alertViewStyle_ == VQAlertViewStyleNarrowMessage) {
            // Margins of 60 instead of 10 narrow only the frame; the height is still measured for
            // the full text width.
            messageLabel_->setFrame(Rect::make(60, y, W - 120, height));
        } else {
            messageLabel_->setFrame(Rect::make(10, y, W - 20, height));
        }
        y += height;
    }
    if (textField_ && hasTextField(alertViewStyle_)) {
        switch (alertViewStyle_) {
        case VQAlertViewStyleZipName: {
            // The field gives up 40 points to the suffix and the right margin: with W at 270 it
            // spans 10 to 230 and ".zip" takes 230 to 260.
            textField_->setFrame(Rect::make(10, H - 88, W - 50, 31));
            auto zip = fw::ui::create<Label>();
            zip->setText(".zip");
            zip->setFrame(Rect::make(textField_->frame().maxX(), H - 88, 30, 31));
            addAlertSubview(zip);
            break;
        }
        case VQAlertViewStyleRenameFile:
        case VQAlertViewStyleRename: {
            textField_->setFrame(Rect::make(10, H - 110, W - 20, 31));
            // Each full layout makes a new reminder label, so the former one has to go first or
            // they would pile up on the panel.
            if (invalidLabel_) {
                invalidLabel_->removeFromSuperview();
            }
            invalidLabel_ = fw::ui::create<Label>();
            // The label starts 27 points below the top of the field, which is 31 high, so the
            // frames overlap by 4. With H at 200 the field covers 90 to 121 and the reminder 117
            // to 148, just above the button row at 156.
            invalidLabel_->setFrame(Rect::make(10, H - 110 + 27, W - 20, 31));
            invalidLabel_->setText(invalidInputReminder);
            invalidLabel_->setTextColor(Color::redColor());
            invalidLabel_->setAdjustsFontSizeToFitWidth(true);
            invalidLabel_->setMinimumScaleFactor(0.5);
            // Hidden until shouldChangeCharactersInRange finds a forbidden character in the typed
            // name.
            invalidLabel_->setHidden(true);
            containerView_->addSubview(invalidLabel_);
            break;
        }
        default:
            textField_->setFrame(Rect::make(10, H - 88, W - 20, 31));
            break;
        }
        y += 31;
    }
    // Without buttons the work ends here, so the code below may take buttons_.back() and
    // items_.back() as existing.
    if (buttons_.empty()) {
        return;
    }
    double b = 0;
    if (compact) {
        // The loop runs over a copy because removing a view changes the container's own list. The
        // cast is needed as well as the tag, since an added view of another kind may carry the
        // same number.
        for (const auto& view : std::vector<std::shared_ptr<View>>(containerView_->subviews())) {
            if (view->tag() == kDividerTag && std::dynamic_pointer_cast<ImageView>(view)) {
                view->removeFromSuperview();
            }
        }
        // The compact look pins the button row to the bottom edge, while the wide look lets it
        // follow the texts.
        b = H - 44;
        if (buttons_.size() <= 3) {
            containerView_->addSubview(divider(Rect::make(0, H - 44, 270, 1)));
        }
    } else {
        b = y > 12 ? y + 10 : y;
    }
    if (alertViewStyle_ == VQAlertViewStyleSortOptions) {
        addSortItems();
    }
    const size_t count = buttons_.size();
    // The sizes can differ when an item was added after setup; the last item then has no button
    // and must not decide where the last button goes.
    const bool lastIsCancel = items_.size() == count && items_.back().type == VQAlertViewButtonTypeCancel;
    if (count == 2) {
        // Two buttons with margins and a gap of 10 each: W of 270 gives 120 per button, at 10 to
        // 130 and 140 to 260.
        const double width = (W - 30) / 2;
        buttons_[0]->setFrame(Rect::make(10, b, width, 44));
        buttons_[1]->setFrame(Rect::make(width + 20, b, width, 44));
        buttonsWidth_ = width;
        if (alertViewStyle_ == VQAlertViewStyleWarningTextInput) {
            buttons_[1]->setEnabled(false);
            buttons_[1]->titleLabel()->setTextColor(Color::grayColor());
            buttons_[1]->setTitleColor(Color::grayColor(), ControlState::disabled);
        }
        for (const auto& button : buttons_) {
            auto label = button->titleLabel();
            const Font font = label->font();
            // The title is measured at the label's present font, and the steps below turn that
            // width into a fixed point size. A title 150 wide is above 143 but not above 160, so
            // it is set at 13; one of 116 or less keeps its size.
            const double w =
                TextMetrics::shared().widthOf(button->titleForState(ControlState::normal).value_or(""), font);
            double size = font.pointSize;
            if (w > 207) {
                size = 9;
            } else if (w > 190) {
                size = 10;
            } else if (w > 170) {
                size = 11;
            } else if (w > 160) {
                size = 12;
            } else if (w > 143) {
                size = 13;
            } else if (w > 137) {
                size = 14;
            } else if (w > 132) {
                size = 15;
            } else if (w > 116) {
                size = 16;
            }
            label->setFont(font.withSize(size));
        }
        if (alertViewStyle_ == VQAlertViewStyleSortOptions) {
            // The icons sit inside the buttons. The pointers are kept so that sortButtonAction can
            // swap the images when another row is chosen.
            leftButtonImage = fw::ui::create<ImageView>(sortIconImage(sortingMode_, 1));
            leftButtonImage->setFrame(Rect::make(45, 9, 30, 26));
            buttons_[0]->addSubview(leftButtonImage);
            rightButtonImage = fw::ui::create<ImageView>(sortIconImage(sortingMode_, 2));
            rightButtonImage->setFrame(Rect::make(45, 9, 30, 26));
            buttons_[1]->addSubview(rightButtonImage);
        }
        containerView_->addSubview(divider(Rect::make(W / 2, H - 44, 1, 44)));
        return;
    }
    if (count == 3 && compact) {
        containerView_->addSubview(divider(Rect::make(0, H - 88, 270, 1)));
        containerView_->addSubview(divider(Rect::make(0, H - 132, 270, 1)));
        for (size_t i = 0; i < 3; ++i) {
            // The rows are stacked upwards from the bottom edge: with H at 250 the buttons start
            // at 206, 162 and 118, so the first item is the lowest. Rows touch here, and the
            // separator lines lie on their borders.
            buttons_[i]->setFrame(Rect::make(10, H - 44 - 44.0 * static_cast<double>(i), W - 20, 44));
        }
        if (lastIsCancel) {
            Rect frame = buttons_[2]->frame();
            frame.origin.y += 5;
            buttons_[2]->setFrame(frame);
        }
        // Stored for the short path of later passes, which sets every button to this width.
        buttonsWidth_ = W - 20;
        return;
    }
    if (compact && count >= 4) {
        // Top-down from below the texts, as the wide look lays them out, so
        // every row stays inside the panel its height was reserved for.
        b = y > 12 ? y + 10 : y;
    }
    for (size_t i = 0; i < count; ++i) {
        // The step of 54 is a row of 44 and a gap of 10, as counted in preferredHeight. Starting
        // at 96, four buttons begin at 96, 150, 204 and 258.
        buttons_[i]->setFrame(Rect::make(10, b + 54.0 * static_cast<double>(i), W - 20, 44));
    }
    buttonsWidth_ = W - 20;
    if (count >= 2 && lastIsCancel) {
        Rect frame = buttons_.back()->frame();
        // These are the 5 points that preferredHeight added for a cancel button in last place.
        frame.origin.y += 5;
        buttons_.back()->setFrame(frame);
    }
}

// Typing.

void VQAlertView::setConfirmEnabled(bool enabled)
{
    // The confirm button is known only by its position. With fewer than two buttons there is
    // nothing to switch, which also covers calls made before setup or after teardown.
    if (buttons_.size() < 2) {
        return;
    }
    auto button = buttons_[1];
    button->setEnabled(enabled);
    if (enabled) {
        // The compact look uses its fixed confirm colour even when setButtonColor was given
        // another one; the wide look uses buttonColor_.
        button->titleLabel()->setTextColor(compactLook() ? confirmColor() : buttonColor_);
        button->setTitleColor(compactLook() ? confirmColor() : buttonColor_, ControlState::normal);
    } else {
        button->titleLabel()->setTextColor(Color::grayColor());
        button->setTitleColor(Color::grayColor(), ControlState::disabled);
    }
}

bool VQAlertView::shouldChangeCharactersInRange(TextField& field, size_t location, size_t length,
                                                const std::string& replacement)
{
    if (!onMain("VQAlertView::shouldChangeCharactersInRange")) {
        return false;
    }
    const std::string& text = field.text();
    // The field asks before it applies the edit, so the resulting text has to be put together
    // here. Replacing one character at position 1 of "abc" with "X" gives "aXc".
    const size_t start = utf8Offset(text, location);
    const size_t end = utf8Offset(text, location + length);
    const std::string result = text.substr(0, start) + replacement + text.substr(end);
    const int32_t style = alertViewStyle_;
    if (style == VQAlertViewStyleRequiredTextInput || style == VQAlertViewStyleRenameFile ||
        style == VQAlertViewStyleRename) {
        // Judged without the blanks around it, so a name made of spaces counts as empty and
        // disables the button. The field itself keeps the blanks.
        const std::string name = trimmed(result);
        setConfirmEnabled(!name.empty());
        if (invalidLabel_ && compactLook()) {
            // Finds the first character a file name may not contain: for "a?b*" the reminder names
            // "?". Once no such character is left, the reminder is hidden again.
            const size_t found = name.find_first_of("\\/?:*\"><|");
            if (found == std::string::npos) {
                invalidLabel_->setText("");
                invalidLabel_->setHidden(true);
            } else {
                // The reminder text serves as a template that is never overwritten, so each edit
                // fills it afresh with the character just found.
                invalidLabel_->setText(fw::substitute(invalidInputReminder, {fw::Value(name.substr(found, 1))}));
                invalidLabel_->setHidden(false);
            }
        }
    } else if (hasTextField(style)) {
        // The resulting text decides, so deleting a selected text empties
        // the field and disables the button as deleting a last character does.
        setConfirmEnabled(!result.empty());
    }
    // On the main thread every edit is accepted, even one with a forbidden character; the checks
    // only change the button and the reminder.
    return true;
}

void VQAlertView::textFieldDidBeginEditing(TextField& field)
{
    if (!onMain("VQAlertView::textFieldDidBeginEditing")) {
        return;
    }
    if (isPhone()) {
        // The distance in points that the alert moves away from the keyboard.
        // textFieldShouldReturn sets it back to 0 and uses the same function to return the alert
        // to its place.
        keyBoardHeightCorrection_ = 60;
        moveForKeyboard();
    }
    if (alertViewStyle_ == VQAlertViewStyleRenameFile) {
        const TextRange selection = field.selectedTextRange();
        // The difference is minus the length of the extension, counted in UTF-16 units like the
        // selection. For "photo.jpg" and "photo" it is 5 - 9 = -4, so a caret at the end moves
        // from 9 to 5, just before the dot.
        const int64_t move = static_cast<int64_t>(fw::utf16Length(fileNameWithoutExtension)) -
                             static_cast<int64_t>(fw::utf16Length(originalFileName));
        // Clamped because a caret near the start would otherwise end up before the text.
        const int64_t caret = std::max<int64_t>(0, static_cast<int64_t>(selection.location) + move);
        if (selection.length == 0) {
            field.setSelectedTextRange(caret, 0);
        } else {
            // Only the start of a selection moves back; its end stays where it was, so the length
            // is computed anew from the old end.
            field.setSelectedTextRange(caret, static_cast<int64_t>(selection.end()) - caret);
        }
    }
}

bool VQAlertView::textFieldShouldReturn(TextField& field)
{
    if (!onMain("VQAlertView::textFieldShouldReturn")) {
        return false;
    }
    if (isPhone()) {
        // The correction must be 0 before the move: the centre is then the original one plus
        // nothing, which undoes the shift.
        keyBoardHeightCorrection_ = 0;
        moveForKeyboard();
    }
    field.resignFirstResponder();
    endEditing(true);
    return true;
}

void VQAlertView::moveForKeyboard()
{
    if (!onMain("VQAlertView::moveForKeyboard")) {
        return;
    }
    // Hidden during the change, so that the pending layout and the new centre show together at the
    // end.
    setHidden(true);
    layoutIfNeeded();
    // Every new centre is computed from the stored original and not from the present one, so
    // repeated calls do not add up. An x of 0 means there is no centre to work from, and the alert
    // stays where it is.
    const Point o = originalCenter_;
    const double k = keyBoardHeightCorrection_;
    if (o.x != 0) {
        const int orientation = Application::sharedApplication()->statusBarOrientation();
        const bool upsideDown = orientation == 2;
        const double version = std::atof(Device::currentDevice().systemVersion().c_str());
        const Point c = center();
        // Before iOS 8 a window's coordinates did not turn with the interface, so moving up on the
        // screen means moving along x in landscape, with the sign set by the side to which the
        // device is turned.
        if (version < 8) {
            if (orientation == 4) { // landscape right
                setCenter(Point{o.x - k, o.y});
            } else if (orientation == 3) { // landscape left
                setCenter(Point{o.x + k, o.y});
            } else if (upsideDown) {
                setCenter(Point{o.x, o.y + k});
            } else {
                setCenter(Point{o.x, o.y - k});
            }
        } else if (c.x == o.x) {
            setCenter(upsideDown ? Point{o.x, o.y + k} : Point{o.x, o.y - k});
        } else if (c.x == o.y) {
            setCenter(upsideDown ? Point{o.y + k, o.x} : Point{o.y, o.x - k});
        }
    }
    setHidden(false);
}

// Sort rows.

void VQAlertView::addSortItems()
{
    if (!onMain("VQAlertView::addSortItems")) {
        return;
    }
    // Must equal the height that preferredHeight returns for this style. The rows then start at
    // 50, 94, 138 and 182, and the last one ends at 226, where the bottom buttons begin.
    const double H = 270;
    for (double y : {H - 216, H - 172, H - 132, H - 88}) {
        containerView_->addSubview(divider(Rect::make(0, y, 270, 1)));
    }
    struct Row {
        double y;
        // Points at the member that will hold this row's radio image, so that one loop can fill
        // all four and sortButtonAction can reach them later.
        std::shared_ptr<ImageView>* radio;
        const std::string* text;
    };
    const Row rows[] = {{H - 220, &radioButtonName, &nameString},
                        {H - 176, &radioButtonDate, &dateString},
                        {H - 132, &radioButtonType, &typeString},
                        {H - 88, &radioButtonSize, &sizeString}};
    // The row number serves as the button's tag and as the sorting mode it stands for, so the
    // order of the table must match modes 0 to 3.
    for (int64_t tag = 0; tag < 4; ++tag) {
        const Row& row = rows[tag];
        auto button = fw::ui::create<Button>();
        button->setFrame(Rect::make(0, row.y, 270, 44));
        button->setTag(tag);
        auto radio = fw::ui::create<ImageView>(imageNamed(sortingMode_ == tag ? "radiobtn_c_n" : "radiobtn_nc_n"));
        radio->setFrame(Rect::make(16, 12, 24, 24));
        *row.radio = radio;
        button->addSubview(radio);
        auto label = fw::ui::create<Label>();
        label->setFrame(Rect::make(45, 12, 225, 24));
        label->setBackgroundColor(Color::clearColor());
        label->setText(*row.text);
        button->addSubview(label);
        button->addTarget(
            self(), [](VQAlertView& alert, Control& sender) { alert.sortButtonAction(static_cast<Button&>(sender)); },
            ControlEvent::touchUpInside);
        containerView_->addSubview(button);
    }
}

void VQAlertView::sortButtonAction(Button& row)
{
    if (!onMain("VQAlertView::sortButtonAction")) {
        return;
    }
    const int32_t tag = static_cast<int32_t>(row.tag());
    // Tapping the chosen row again changes nothing, so the mode never becomes empty.
    if (sortingMode_ == tag) {
        return;
    }
    std::shared_ptr<ImageView>* radios[] = {&radioButtonName, &radioButtonDate, &radioButtonType, &radioButtonSize};
    // The mode can lie outside 0 to 3, as updateSortDirectionForTap adds 4, so it is checked
    // before it is used as an index. The old mark is cleared before sortingMode_ changes, because
    // the old value says which one it is.
    if (sortingMode_ >= 0 && sortingMode_ <= 3 && *radios[sortingMode_]) {
        (*radios[sortingMode_])->setImage(imageNamed("radiobtn_nc_n"));
    }
    sortingMode_ = tag;
    if (tag >= 0 && tag <= 3 && *radios[tag]) {
        (*radios[tag])->setImage(imageNamed("radiobtn_c_n"));
    }
    if (leftButtonImage) {
        // Both bottom buttons show the same mode, each with its own variant of the icon. They
        // exist only in an alert with exactly two buttons.
        leftButtonImage->setImage(sortIconImage(tag, 1));
    }
    if (rightButtonImage) {
        rightButtonImage->setImage(sortIconImage(tag, 2));
    }
}

void VQAlertView::updateSortDirectionForTap(size_t index)
{
    // The first button keeps a mode of 0 to 3, and the second adds 4 to it, so type and direction
    // travel in one number: mode 2 stays 2 or becomes 6. A mode already above 3 falls back to 0
    // with either button.
    if (index == 0) {
        if (sortingMode_ > 3) {
            sortingMode_ = 0;
        }
    } else if (index == 1) {
        sortingMode_ = sortingMode_ >= 0 && sortingMode_ <= 3 ? sortingMode_ + 4 : 0;
    } else {
        sortingMode_ = 0;
    }
}

// Drawing.

void VQAlertContainerView::drawRect(const Rect& /*rect*/)
{
    const Rect b = bounds();
    const bool compact = VQAlertView::compactLook();
    const bool pad = Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
    std::string top = "bg_dialog_t", middle = "bg_dialog_m", bottom = "bg_dialog_b";
    // The height of the top and bottom bands. The middle image stretches over the rest: a panel of
    // 125 with bands of 16 leaves 93 for it.
    double cap = 16;
    // The compact look is tested first and keeps its images on every device; only the wide look
    // tells pad from phone.
    if (!compact && pad) {
        top = "ipad_dialog_top";
        middle = "ipad_dialog_center";
        bottom = "ipad_dialog_bottom";
        cap = 22;
    } else if (!compact) {
        top = "iphone_dialog_top";
        middle = "iphone_dialog_center";
        bottom = "iphone_dialog_bottom";
    }
    if (auto image = imageNamed(top)) {
        image->drawInRect(Rect::make(0, 0, b.size.width, cap));
    }
    if (auto image = imageNamed(middle)) {
        // Held at 0 so that a panel lower than its two bands does not get a negative height.
        image->drawInRect(Rect::make(0, cap, b.size.width, std::max(0.0, b.size.height - 2 * cap)));
    }
    if (auto image = imageNamed(bottom)) {
        image->drawInRect(Rect::make(0, b.size.height - cap, b.size.width, cap));
    }
}

void VQAlertButton::drawRect(const Rect& /*rect*/)
{
    const int32_t type = AppViews::engineManager()->serviceType();
    fw::SystemLog("serviceType:%i", type);
    // Compact buttons have no drawn background; the separator lines placed by validateLayout set
    // them apart.
    if (VQAlertView::compactLook()) {
        return;
    }
    const Rect b = bounds();
    const bool pad = Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
    if (auto image = imageNamed(pad ? "ipad_dialog_bt_l" : "iphone_dialog_bt_l")) {
        image->drawInRect(Rect::make(0, 0, 8, b.size.height));
    }
    if (auto image = imageNamed(pad ? "ipad_dialog_bt_c" : "iphone_dialog_bt_c")) {
        // The ends are 8 points wide each, so a button of 135 has a middle of 119. Below 16 the
        // middle shrinks to nothing instead of turning negative.
        image->drawInRect(Rect::make(8, 0, std::max(0.0, b.size.width - 16), b.size.height));
    }
    if (auto image = imageNamed("iphone_dialog_bt_r")) {
        image->drawInRect(Rect::make(b.size.width - 8, 0, 8, b.size.height));
    }
}
