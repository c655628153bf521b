/*
 * Builds, lays out and draws a group of small views: a text view with a placeholder, a text strip,
 * a label with an icon, a no-items page, a badge, a download panel and a section header. The nibs
 * are made in code: registerSmallViewNibs puts one builder per nib into the shared NibRegistry,
 * and the factories that load a nib call it first, then load by name, adjust the frame and pass on
 * null when loading fails. A builder hands its subviews to the parent view and leaves handles to
 * them, which the methods lock before use. User actions leave through delegates, while the icon
 * label keeps its images behind a mutex.
 */
#include "vql_small_views.h"

#include <algorithm>
#include <cmath>

#include "common_views_support.h"
#include "fw_bundle.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace {

bool onTablet()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

// Registers a builder if the name has none yet. The factories below run the registration on every
// call, so the check keeps the first builder in place, including one that was registered elsewhere
// under the same name.
void registerNibOnce(const std::string& name, NibRegistry::Builder builder)
{
    if (!NibRegistry::shared().builder(name)) {
        NibRegistry::shared().registerNib(name, std::move(builder));
    }
}

std::shared_ptr<Label> makeLabel(const Rect& frame, const Font& font, const Color& color, TextAlignment alignment)
{
    auto label = create<Label>();
    label->setFrame(frame);
    label->setFont(font);
    label->setTextColor(color);
    label->setTextAlignment(alignment);
    return label;
}

// Gives no image when the bundle has no png of that name; callers pass the empty optional on, and
// drawing skips it.
std::optional<Image> bundleImageByPath(const std::string& name)
{
    // Read from the file itself, past the named-image cache.
    std::optional<std::string> path = fw::Bundle::mainBundle()->pathForResource(name, "png");
    return path ? Image::fromFile(*path) : std::nullopt;
}

// These serve twice: as the starting constants of the nib's constraints, and as the fallbacks
// layoutSubviews uses when a constraint is gone. Both uses must agree, or the page would jump when
// a constraint disappears.
constexpr double kNoItemNibImage = 100;
constexpr double kNoItemNibTop = 80;
constexpr double kNoItemNibContentHeight = 40;

} // namespace

namespace common_views {

// Must run before any of these nibs is loaded by name. Repeated calls change nothing, so each
// factory can call it without knowing who came first.
void registerSmallViewNibs()
{
    registerNibOnce(VQLTextIndicator::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto strip = create<VQLTextIndicator>();
        strip->setFrame(Rect::make(0, 0, 320, 30));
        strip->setBackgroundColor(Color::blackColor().withAlpha(0.6));
        auto label =
            makeLabel(Rect::make(10, 0, 300, 30), Font::systemFont(14), Color::whiteColor(), TextAlignment::center);
        label->setNumberOfLines(2);
        // The strip is widened to the screen, and made taller on a tablet, after it is built; the
        // mask lets the label grow with it.
        label->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        strip->addSubview(label);
        // The handle is weak, so it is the subview list that keeps the label alive once this
        // builder returns.
        strip->label = label;
        return strip;
    });
    registerNibOnce(VQLNoItemView::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto view = create<VQLNoItemView>();
        view->setFrame(Rect::make(0, 0, 320, 400));
        auto image = create<ImageView>(imageNamed("ic_loading_21"));
        auto title = makeLabel(Rect::make(0, 0, 320, 24), Font::boldSystemFont(17), Color::darkGrayColor(),
                               TextAlignment::center);
        auto content =
            makeLabel(Rect::make(0, 0, 320, kNoItemNibContentHeight), Font::systemFont(14), Color::grayColor(),
                      TextAlignment::center);
        content->setNumberOfLines(0);
        view->addSubview(image);
        view->addSubview(title);
        view->addSubview(content);
        view->image = image;
        view->noItemsTitle = title;
        view->noItemsContent = content;
        // The slot holds the constraint weakly, so adding it to the view is what keeps it alive.
        // Without addConstraint the slot would be empty as soon as this lambda returned, and
        // layoutSubviews would use its fallbacks.
        auto add = [&](std::weak_ptr<LayoutConstraint>& slot, const char* name, double constant) {
            auto c = LayoutConstraint::make(name, constant);
            view->addConstraint(c);
            slot = c;
        };
        add(view->imageWidth, "imageWidth", kNoItemNibImage);
        add(view->imageHeight, "imageHeight", kNoItemNibImage);
        add(view->imageTopHeight, "imageTopHeight", kNoItemNibTop);
        add(view->noItemVerticalHeight, "noItemVerticalHeight", VQLNoItemView::kNibVerticalDistance);
        return view;
    });
    registerNibOnce(VQLPopView::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto badge = create<VQLPopView>();
        badge->setFrame(Rect::make(0, 0, 20, 19));
        badge->setBackgroundColor(Color::colorWithRed(1.0, 0.369, 0.122, 1.0));
        // Half of the height of 19, which gives the badge fully round ends; a change of the height
        // needs a change here too.
        badge->layer()->setCornerRadius(9.5);
        auto label =
            makeLabel(Rect::make(0, 0, 20, 19), Font::boldSystemFont(11), Color::whiteColor(), TextAlignment::center);
        // initWithTitle may widen the badge from 20 to 30 points, and the label has to widen with
        // it to keep the text centred.
        label->setAutoresizingMask(AutoresizingFlexibleWidth);
        // Leaves touches on the text to the badge itself, whose touchesEnded tells the delegate.
        label->setUserInteractionEnabled(false);
        badge->addSubview(label);
        badge->title = label;
        return badge;
    });
    registerNibOnce(VQLInfoPanelView::kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto panel = create<VQLInfoPanelView>();
        panel->setFrame(Rect::make(0, 0, 320, 44));
        panel->setBackgroundColor(Color::colorWithWhite(0.2, 0.95));
        auto spinner = create<ActivityIndicatorView>(ActivityIndicatorViewStyle::white);
        spinner->setFrame(Rect::make(8, 12, 20, 20));
        auto label =
            makeLabel(Rect::make(34, 0, 170, 44), Font::systemFont(13), Color::whiteColor(), TextAlignment::left);
        label->setAutoresizingMask(AutoresizingFlexibleWidth);
        // Makes one button at the given x. The flexible left margin keeps its distance to the
        // right edge when init widens the panel: Stop ends at 262 + 54 = 316, so it stays 4 points
        // from the edge at any width.
        auto button = [&](const char* title, double x) {
            auto b = create<Button>();
            b->setFrame(Rect::make(x, 6, 54, 32));
            b->setTitle(std::string(title), ControlState::normal);
            b->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
            panel->addSubview(b);
            return b;
        };
        panel->addSubview(spinner);
        panel->addSubview(label);
        // Pause and Resume share one place on purpose; setStatus hides one of them at a time.
        auto pause = button("Pause", 204);
        auto resume = button("Resume", 204);
        auto stop = button("Stop", 262);
        // The buttons belong to the panel, so a strong pointer in their handlers would form a
        // cycle and the panel would never be freed.
        std::weak_ptr<VQLInfoPanelView> weak = panel;
        // Turns a member function into a button handler. The handler locks the panel first and
        // does nothing once the panel is gone.
        auto on = [weak](void (VQLInfoPanelView::*action)()) {
            return [weak, action](Control&) {
                if (auto p = weak.lock()) {
                    ((*p).*action)();
                }
            };
        };
        pause->addTarget(on(&VQLInfoPanelView::pauseButtonTouchDown), ControlEvent::touchDown);
        resume->addTarget(on(&VQLInfoPanelView::resumeButtonTouchDown), ControlEvent::touchDown);
        stop->addTarget(on(&VQLInfoPanelView::cancelButtonTouchDown), ControlEvent::touchDown);
        panel->pauseButton = pause;
        panel->resumeButton = resume;
        panel->stopAllButton = stop;
        panel->infoBarLabel = label;
        panel->indicator = spinner;
        return panel;
    });
    registerNibOnce(VQLShareSectionHeader::nibName(), [](NibConnector&) -> std::shared_ptr<View> {
        auto header = create<VQLShareSectionHeader>();
        header->setFrame(Rect::make(0, 0, 320, 30));
        header->setBackgroundColor(Color::colorWithWhite(0.94, 1));
        auto label = makeLabel(Rect::make(10, 0, 300, 30), Font::boldSystemFont(14), Color::darkGrayColor(),
                               TextAlignment::left);
        label->setAutoresizingMask(AutoresizingFlexibleWidth);
        header->addSubview(label);
        header->title = label;
        return header;
    });
}

} // namespace common_views

// ---- text view -------------------------------------------------------------------------

std::shared_ptr<VQTextView> VQTextView::initWithFrame(const Rect& frame)
{
    auto view = create<VQTextView>();
    view->setFrame(frame);
    return view;
}

// Observing starts here and not in a constructor because shared_from_this and weak_from_this need
// a shared owner, which does not exist yet while the object is being constructed.
void VQTextView::didCreate()
{
    TextView::didCreate();
    // The handler holds the view weakly, so the registration itself does not keep the view alive
    // through its callback. During destruction the lock yields null and the handler does nothing.
    std::weak_ptr<View> weak = weak_from_this();
    fw::NotificationCenter::defaultCenter()->addObserver(
        this, TextViewTextDidChangeNotification, shared_from_this(), [weak](const fw::Notification&) {
            if (auto self = std::static_pointer_cast<VQTextView>(weak.lock())) {
                self->textChanged();
            }
        });
}

// The raw this pointer is the key used in didCreate, so the same key takes the observer out again.
VQTextView::~VQTextView()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

void VQTextView::setText(const std::string& text)
{
    TextView::setText(text);
    // Updates the placeholder directly, so text set from code has the same effect on it as typing,
    // without relying on the change notification.
    textChanged();
}

// Shows the placeholder when the text is empty and hides it otherwise. Before the first draw there
// is no label with the tag, so nothing happens here; drawRect then sets the first visible state
// itself.
void VQTextView::textChanged()
{
    if (placeholder.empty()) {
        return;
    }
    if (std::shared_ptr<View> label = viewWithTag(kPlaceholderTag)) {
        label->setAlpha(text().empty() ? 1 : 0);
    }
}

void VQTextView::drawRect(const Rect& rect)
{
    // The box is drawn in three pieces so that its ends keep their shape: 15 points at the left,
    // 15 at the right and the middle stretched between. At a width of 300 they cover 0 to 15, 15
    // to 285 and 285 to 300.
    const double w = rect.width();
    const double h = rect.height();
    common_views::drawNamedImage("bg_feedback_box_0", Rect::make(0, 0, 15, frame().height()));
    common_views::drawNamedImage("bg_feedback_box_1", Rect::make(15, 0, w - 30, h));
    common_views::drawNamedImage("bg_feedback_box_2", Rect::make(w - 15, 0, 15, h));
    if (!placeholder.empty()) {
        // The label is made once, at the first draw that has a placeholder. Font, colour and width
        // are read at that moment, so they need to be set before then.
        if (!placeHolderLabel) {
            placeHolderLabel = create<Label>();
            // Leaves 8 points at either side. The height of 0 is a start value that sizeToFit
            // below replaces.
            placeHolderLabel->setFrame(Rect::make(8, 8, bounds().width() - 16, 0));
            placeHolderLabel->setLineBreakMode(LineBreakMode::wordWrap);
            placeHolderLabel->setNumberOfLines(0);
            placeHolderLabel->setFont(font());
            placeHolderLabel->setBackgroundColor(Color::clearColor());
            placeHolderLabel->setTextColor(placeholderColor);
            // Starts hidden, so a view that already has text does not flash the placeholder; the
            // last step of this method shows it if the text is empty.
            placeHolderLabel->setAlpha(0);
            placeHolderLabel->setTag(kPlaceholderTag);
            addSubview(placeHolderLabel);
        }
        // Set on every draw and not just at creation, so that a changed placeholder appears at the
        // next one, sized anew.
        placeHolderLabel->setText(placeholder);
        placeHolderLabel->sizeToFit();
        sendSubviewToBack(placeHolderLabel);
    }
    if (text().empty() && !placeholder.empty()) {
        placeHolderLabel->setAlpha(1);
    }
}

// ---- indicator strip and icon label ------------------------------------------------------

std::shared_ptr<VQLTextIndicator> VQLTextIndicator::init()
{
    // The name needs its builder before loadNibAs asks for it.
    common_views::registerSmallViewNibs();
    std::shared_ptr<VQLTextIndicator> strip = common_views::loadNibAs<VQLTextIndicator>(kNib);
    if (!strip) {
        return nullptr;
    }
    Rect f = strip->frame();
    double height = f.height();
    // A tablet gets one line in a strip 40 high; other devices keep the nib's two lines and its
    // height of 30.
    if (onTablet()) {
        height = 40;
        if (auto l = strip->label.lock()) {
            l->setNumberOfLines(1);
        }
    }
    strip->setFrame(Rect::make(f.minX(), f.minY(), common_views::orientedScreenSize().width, height));
    return strip;
}

// Uses only part of the given frame: the width is replaced by the screen's, the top moves down 9
// points and a height of 0 means 42. A frame at y 100 with height 0 ends up at y 109 and 42 high,
// while a height of 50 stays 50.
std::shared_ptr<VQLIconLabel> VQLIconLabel::initWithFrame(const Rect& frame)
{
    auto label = create<VQLIconLabel>();
    const double height = frame.height() == 0 ? 42 : frame.height();
    label->setFrame(Rect::make(frame.minX(), frame.minY() + 9, common_views::orientedScreenSize().width, height));
    label->setTextColor(Color::darkGrayColor());
    label->setBg(bundleImageByPath("iPhone_MVP_vistrel_indicator_bg"));
    label->setIcon(bundleImageByPath("iPhone_MVP_vistrel_indicator_icon"));
    return label;
}

// Returns a copy made under the lock, so the caller can go on using the image while another thread
// sets a new one.
std::optional<Image> VQLIconLabel::bg() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bg_;
}

void VQLIconLabel::setBg(std::optional<Image> image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bg_ = std::move(image);
}

std::optional<Image> VQLIconLabel::icon() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return icon_;
}

void VQLIconLabel::setIcon(std::optional<Image> image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    icon_ = std::move(image);
}

// Left edge of the icon when the icon, 34 wide, and the text are centred in the width. The cast
// cuts the result to whole points: at width 320 a text of 101 gives 185 / 2 = 92.5, so 92, and
// textRectForBounds starts the text at 92 + 39 = 131. A text too wide for the label gives a
// negative x.
double VQLIconLabel::iconX(double width) const
{
    const double t = TextMetrics::shared().widthOf(text(), font());
    return static_cast<double>(static_cast<int64_t>((width - t - 34) / 2));
}

void VQLIconLabel::drawTextInRect(const Rect& rect)
{
    // The background goes first, since the icon lies on top of it. Each image is fetched once
    // through its locking getter, so the one tested is the one drawn.
    if (std::optional<Image> b = bg()) {
        common_views::drawImageScaled(*b, rect);
    }
    if (std::optional<Image> i = icon()) {
        common_views::drawImageScaled(*i, Rect::make(iconX(rect.width()), 3, 34, 34));
    }
}

Rect VQLIconLabel::textRectForBounds(const Rect& bounds, size_t) const
{
    // The text 5 points after the icon, the two centred together.
    const double x = iconX(bounds.width()) + 39;
    return Rect::make(x, 3, bounds.width() - x, bounds.height() - 3);
}

std::shared_ptr<VQVerticallyAlignedLabel> VQVerticallyAlignedLabel::initWithFrame(const Rect& frame)
{
    auto label = create<VQVerticallyAlignedLabel>();
    label->setFrame(frame);
    return label;
}

// The alignment takes effect in textRectForBounds, so a redraw is requested to make the change
// visible. 0 means top, 2 means bottom and any other value centres the text.
void VQVerticallyAlignedLabel::setVerticalAlignment(int64_t alignment)
{
    verticalAlignment_ = alignment;
    setNeedsDisplay();
}

// Takes the size and the horizontal place from the base class and replaces just y. With bounds 100
// high from y 0 and text 20 high, alignment 0 gives y 0, 2 gives 80 and other values give 40.
Rect VQVerticallyAlignedLabel::textRectForBounds(const Rect& bounds, size_t lines) const
{
    Rect r = Label::textRectForBounds(bounds, lines);
    const double h = r.height();
    double y = bounds.minY() + (bounds.height() - h) / 2;
    if (verticalAlignment_ == 0) {
        y = bounds.minY();
    } else if (verticalAlignment_ == 2) {
        y = bounds.minY() + bounds.height() - h;
    }
    return Rect::make(r.minX(), y, r.width(), h);
}

// ---- no-items view ---------------------------------------------------------------------

std::shared_ptr<VQLNoItemView> VQLNoItemView::initWithFrame(const Rect& frame)
{
    common_views::registerSmallViewNibs();
    std::shared_ptr<VQLNoItemView> view = common_views::loadNibAs<VQLNoItemView>(kNib);
    if (view) {
        view->setFrame(frame);
    }
    return view;
}

// Works in two steps whose order matters: first the constraint constants are fitted to the device
// and its orientation, then the frames are computed from those constants. On a tablet the first
// step changes nothing.
void VQLNoItemView::layoutSubviews()
{
    auto width = imageWidth.lock();
    auto height = imageHeight.lock();
    auto vertical = noItemVerticalHeight.lock();
    if (onTablet()) {
        fw::SystemLog("ipad");
    } else if (width && height && vertical) {
        const Rect screen = Screen::main().bounds();
        // The longer side is compared, so turning the device does not change the answer: 320 by
        // 568 is small in both orientations, 375 by 667 is not.
        const bool small = std::max(screen.width(), screen.height()) < 667;
        const bool landscape = common_views::statusBarIsLandscape();
        // A changed constant asks for another layout pass: set only new
        // values, so the pass settles.
        auto set = [](LayoutConstraint& c, double value) {
            if (c.constant() != value) {
                c.setConstant(value);
            }
        };
        set(*width, landscape ? 60 : 84);
        set(*height, landscape ? 60 : 84);
        // Only small phones get a tighter distance between title and content; larger ones keep the
        // constant they have.
        if (small) {
            set(*vertical, landscape ? 10 : 20);
        }
    }
    // The nib's constraints as frames: the image centred under its top
    // distance, the title below it, the content the distance below that.
    const double w = bounds().width();
    // Read after the changes above, so this pass already uses the new values. A constraint that is
    // gone falls back to the nib's number.
    const double imageW = width ? width->constant() : kNoItemNibImage;
    const double imageH = height ? height->constant() : kNoItemNibImage;
    const double top = imageTopHeight.lock() ? imageTopHeight.lock()->constant() : kNoItemNibTop;
    const double gap = vertical ? vertical->constant() : kNibVerticalDistance;
    // y runs down the page as parts are placed. On a small phone held upright, with the nib's top
    // of 80, the image ends at 80 + 84 = 164, the title starts at 176 and, being 24 high, puts the
    // content at 176 + 24 + 20 = 220.
    double y = top;
    if (auto i = image.lock()) {
        i->setFrame(Rect::make((w - imageW) / 2, y, imageW, imageH));
    }
    y += imageH + 12;
    if (auto t = noItemsTitle.lock()) {
        t->setFrame(Rect::make(0, y, w, t->frame().height()));
        y += t->frame().height() + gap;
    }
    if (auto c = noItemsContent.lock()) {
        // As many lines as the text takes at the width, never less than the
        // nib's height.
        const double textWidth = std::max(w - 40, 0.0);
        // The height limit of 1e6 is in effect no limit, so the full wrapped text is measured.
        // Rounding up afterwards keeps a fraction of a point from cutting the last line.
        const double needed =
            TextMetrics::shared().sizeWithFont(c->text(), c->font(), Size{textWidth, 1e6}, c->lineBreakMode()).height;
        c->setFrame(Rect::make(20, y, textWidth, std::max(kNoItemNibContentHeight, std::ceil(needed))));
    }
}

// ---- badge and info panel -----------------------------------------------------------------

std::shared_ptr<VQLPopView> VQLPopView::initWithTitle(const std::string& text)
{
    // An empty text makes no badge, so callers must expect null here as well as after a failed
    // load.
    if (text.empty()) {
        return nullptr;
    }
    common_views::registerSmallViewNibs();
    std::shared_ptr<VQLPopView> badge = common_views::loadNibAs<VQLPopView>(kNib);
    if (!badge) {
        return nullptr;
    }
    // Ten points per UTF-16 unit, held between 20 and 30: one or two digits give 20, three or more
    // give 30. A character outside the basic plane, such as many emoji, counts as two units.
    const double w = std::clamp(10.0 * static_cast<double>(fw::utf16Length(text)), 20.0, 30.0);
    badge->setFrame(Rect::make(0, 0, w, 19));
    if (auto l = badge->title.lock()) {
        l->setText(text);
    }
    return badge;
}

// Bypasses the nib, so this method adds no label, colour or rounded corners.
std::shared_ptr<VQLPopView> VQLPopView::initWithFrame(const Rect& frame)
{
    auto badge = create<VQLPopView>();
    badge->setFrame(frame);
    return badge;
}

void VQLPopView::setPosition(const Point& point)
{
    setFrame(Rect{point, frame().size});
}

void VQLPopView::touchesEnded(const std::vector<Touch>&)
{
    if (auto d = delegate.lock()) {
        d->clickPopView();
    }
}

std::shared_ptr<VQLInfoPanelView> VQLInfoPanelView::init()
{
    common_views::registerSmallViewNibs();
    std::shared_ptr<VQLInfoPanelView> panel = common_views::loadNibAs<VQLInfoPanelView>(kNib);
    if (!panel) {
        return nullptr;
    }
    const Rect f = panel->frame();
    panel->setFrame(Rect::make(f.minX(), f.minY(), common_views::orientedScreenSize().width, f.height()));
    // Brings the two overlapping buttons into a valid state, since the builder leaves both
    // visible; 1 shows Pause.
    panel->setStatus(1);
    return panel;
}

std::shared_ptr<VQLInfoPanelView> VQLInfoPanelView::initWithPosition(const Point& point)
{
    std::shared_ptr<VQLInfoPanelView> panel = init();
    if (panel) {
        panel->setPosition(point);
    }
    return panel;
}

void VQLInfoPanelView::setPosition(const Point& point)
{
    setFrame(Rect{point, frame().size});
}

// An empty text is ignored and the last message stays on the panel.
void VQLInfoPanelView::setText(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    if (auto l = infoBarLabel.lock()) {
        l->setText(text);
        l->setNeedsDisplay();
    }
}

// Keeps exactly one of Pause and Resume visible, as long as both exist: 1 shows Pause, any other
// value shows Resume. The delegate is not told, so setting the status from code starts or stops
// nothing.
void VQLInfoPanelView::setStatus(int64_t status)
{
    status_ = status;
    if (auto p = pauseButton.lock()) {
        p->setHidden(status != 1);
    }
    if (auto r = resumeButton.lock()) {
        r->setHidden(status == 1);
    }
}

// The panel switches to Resume whether or not a delegate is set. setStatus comes last, so it has
// the final word even if the delegate changes the status during its call.
void VQLInfoPanelView::pauseButtonTouchDown()
{
    if (delegate) {
        delegate->pauseAllDownload();
    }
    setStatus(2);
}

void VQLInfoPanelView::resumeButtonTouchDown()
{
    if (delegate) {
        delegate->resumeAllDownload();
    }
    setStatus(1);
}

// Passes the request on and leaves the status and the panel itself as they are; taking the panel
// away is up to others.
void VQLInfoPanelView::cancelButtonTouchDown()
{
    if (delegate) {
        delegate->stopAllDownload();
    }
}

// ---- containers ------------------------------------------------------------------------------

void VQUIScrollView::touchesBegan(const std::vector<Touch>& touches)
{
    // A set uiView receives the start of the touch in place of the scroll view, whose own handling
    // is then skipped.
    if (uiView) {
        uiView->touchesBegan(touches);
        return;
    }
    ScrollView::touchesBegan(touches);
}

std::shared_ptr<VQLShareSectionHeader>
VQLShareSectionHeader::collectionReusableViewForCollectionView(CollectionView& collection, const IndexPath& indexPath,
                                                               const std::string& kind)
{
    // The shared template loads this header by its nib name, so the builder has to be registered
    // first.
    common_views::registerSmallViewNibs();
    return VQLSmartCollectionReuseableView::collectionReusableViewForCollectionView<VQLShareSectionHeader>(
        collection, indexPath, kind);
}
