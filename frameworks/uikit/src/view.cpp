/*
 * Implements the view tree: geometry, hierarchy, layout and drawing flags, hit testing, coordinate
 * conversion and animation. Geometry lives in the view's layer, and setters that can animate store
 * the new value at once after noting the value on screen. View::animate collects those notes while
 * its block runs and turns them into layer animations from the old value to the new one. Tree
 * changes compare the window before and after to decide whether a subtree must be told.
 * Conversions between views go up to the root's outer space and down again. Setters check for the
 * main thread and otherwise log and change nothing.
 */
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "fw_ui_view.h"

namespace fw::ui {

namespace detail {

// Callers must return when this is false. The name passed in appears in the log, so it should be
// that of the public call.
bool onMainThread(const char* what)
{
    if (isMainThread()) {
        return true;
    }
    SystemLog("Programming error: %s called off the main thread; refused", what);
    return false;
}

} // namespace detail

namespace {

// The changes made inside View::animate's block, main thread only.
struct RecordedChange {
    std::weak_ptr<View> view;
    std::string keyPath;
    AnimationValue from;
};
// Null outside an animation block, which makes record do nothing. Inside one it points to a list
// on the stack of View::animate, so it must not be kept beyond the block.
std::vector<RecordedChange>* g_recording = nullptr;

// Opacity at or below this counts as hidden for touches, so a view faded to exactly 0.01 is not
// hit.
constexpr double kHiddenAlpha = 0.01;

} // namespace

// ---- LayoutConstraint ---------------------------------------------------------

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(std::string identifier, double constant)
{
    return std::make_shared<LayoutConstraint>(std::move(identifier), constant);
}

void LayoutConstraint::setConstant(double constant)
{
    if (!detail::onMainThread("LayoutConstraint::setConstant")) {
        return;
    }
    // The value is kept even with no view attached; a view that later takes the constraint is
    // marked for layout by addConstraint.
    constant_ = constant;
    if (auto view = view_.lock()) {
        view->setNeedsLayout();
    }
}

// ---- Appearance ---------------------------------------------------------------

AppearanceRegistry& AppearanceRegistry::shared()
{
    // Built on first use, so code running during static initialisation can already register
    // defaults.
    static AppearanceRegistry registry;
    return registry;
}

void AppearanceRegistry::add(std::function<void(View&)> apply)
{
    if (detail::onMainThread("Appearance::set")) {
        defaults_.push_back(std::move(apply));
    }
}

void AppearanceRegistry::applyTo(View& view) const
{
    // Runs in the order of registration, so where two defaults set the same property the later one
    // wins.
    for (const auto& apply : defaults_) {
        apply(view);
    }
}

void AppearanceRegistry::resetForTesting()
{
    defaults_.clear();
}

// ---- View ---------------------------------------------------------------------

View::View() : layer_(std::make_shared<Layer>()) {}

View::~View()
{
    for (const auto& c : constraints_) {
        c->view_.reset();
    }
}

std::shared_ptr<Layer> View::layer() const
{
    // The back link is made on first request, as weak_from_this is still empty while the
    // constructor runs.
    if (layer_->view_.expired()) {
        layer_->view_ = const_cast<View*>(this)->weak_from_this();
    }
    return layer_;
}

// Notes where an animation must start. Setters call it before they write, because afterwards the
// old value might no longer be readable. An empty value, or a call outside an animation block,
// leaves no note.
void View::record(const char* keyPath, const std::optional<AnimationValue>& from)
{
    if (g_recording == nullptr || !from) {
        return;
    }
    for (const auto& c : *g_recording) {
        // With alpha set from 1 to 0.5 and then to 0.2 in one block, the note stays at 1 and the
        // animation runs from 1 to 0.2.
        if (c.view.lock().get() == this && c.keyPath == keyPath) {
            return; // the first value shown is where it starts
        }
    }
    g_recording->push_back(RecordedChange{weak_from_this(), keyPath, *from});
}

void View::setTag(int64_t tag)
{
    if (detail::onMainThread("View::setTag")) {
        tag_ = tag;
    }
}

void View::setHidden(bool hidden)
{
    if (detail::onMainThread("View::setHidden")) {
        hidden_ = hidden;
    }
}

// Derived from centre and size, not stored. Centre (50, 40) with size 20 by 10 gives origin (40,
// 35).
Rect View::frame() const
{
    const Size s = layer_->bounds_.size;
    const Point c = layer_->position_;
    if (layer_->transform_.isIdentity()) {
        return Rect::make(c.x - s.width / 2, c.y - s.height / 2, s.width, s.height);
    }
    // The transform works about the centre, so the rectangle is laid around zero, transformed, and
    // then moved to the centre.
    return apply(Rect::make(-s.width / 2, -s.height / 2, s.width, s.height), layer_->transform_).offsetBy(c.x, c.y);
}

void View::setFrame(const Rect& frame)
{
    if (!detail::onMainThread("View::setFrame")) {
        return;
    }
    if (!layer_->transform_.isIdentity()) {
        SystemLog("Programming error: a frame set under a transform sets the centre and size as if there were none");
    }
    const Rect f = frame.standardized();
    setCenter(Point{f.midX(), f.midY()});
    // The bounds are copied so that their origin is kept; a frame says nothing about it.
    Rect b = layer_->bounds_;
    b.size = f.size;
    setBounds(b);
}

Rect View::bounds() const
{
    return layer_->bounds_;
}

void View::setBounds(const Rect& bounds)
{
    if (!detail::onMainThread("View::setBounds")) {
        return;
    }
    // Equal bounds must not mark a layout, or a layoutSubviews that sets the same frames would ask
    // for another pass each time.
    if (bounds == layer_->bounds_) {
        return;
    }
    record("bounds", layer()->presentationValue("bounds"));
    setBoundsInternal(bounds);
}

void View::setBoundsInternal(const Rect& bounds)
{
    // Saved before the overwrite, since the subviews are resized by the difference between the old
    // and new size.
    const Size old = layer_->bounds_.size;
    layer_->bounds_ = bounds;
    // A new origin shifts what is seen without resizing anything, so it needs a layout but no
    // autoresizing or redraw.
    if (old != bounds.size) {
        resizeSubviews(old);
        setNeedsLayout();
        setNeedsDisplay();
    } else {
        setNeedsLayout();
    }
}

Point View::center() const
{
    return layer_->position_;
}

void View::setCenter(const Point& center)
{
    if (!detail::onMainThread("View::setCenter") || center == layer_->position_) {
        return;
    }
    record("position", layer()->presentationValue("position"));
    // Moving the centre leaves the view's own coordinate space as it was, so neither layout nor
    // drawing is marked.
    layer_->position_ = center;
}

AffineTransform View::transform() const
{
    return layer_->transform_;
}

void View::setTransform(const AffineTransform& transform)
{
    if (!detail::onMainThread("View::setTransform") || transform == layer_->transform_) {
        return;
    }
    record("transform", layer()->presentationValue("transform"));
    layer_->transform_ = transform;
}

double View::alpha() const
{
    return layer_->opacity_;
}

void View::setAlpha(double alpha)
{
    if (!detail::onMainThread("View::setAlpha")) {
        return;
    }
    // Clamped before the comparison: 1.5 on a fully opaque view becomes 1.0, which is no change
    // and so records nothing.
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == layer_->opacity_) {
        return;
    }
    record("opacity", layer()->presentationValue("opacity"));
    layer_->opacity_ = alpha;
}

void View::setOpaque(bool opaque)
{
    if (detail::onMainThread("View::setOpaque")) {
        opaque_ = opaque;
    }
}

void View::setBackgroundColor(const std::optional<Color>& color)
{
    if (!detail::onMainThread("View::setBackgroundColor") || color == backgroundColor_) {
        return;
    }
    record("backgroundColor", layer()->presentationValue("backgroundColor"));
    backgroundColor_ = color;
    setNeedsDisplay();
}

void View::displayIfNeeded()
{
    // A view that has no drawing yet is drawn even if nobody asked for it.
    if (drawing_ && !needsDisplay_) {
        return;
    }
    auto recording = std::make_shared<fw::cg::RecordingContext>(Screen::main().scale());
    {
        // Makes the recording the current context for drawRect. The inner block ends the scope
        // before the recording is moved into place, and the previous drawing stays available until
        // then.
        ContextScope scope(*recording);
        drawRect(bounds());
    }
    drawing_ = std::move(recording);
    needsDisplay_ = false;
}

bool View::clipsToBounds() const
{
    return layer_->masksToBounds_;
}

void View::setClipsToBounds(bool clips)
{
    if (detail::onMainThread("View::setClipsToBounds")) {
        layer_->masksToBounds_ = clips;
    }
}

void View::setUserInteractionEnabled(bool enabled)
{
    if (detail::onMainThread("View::setUserInteractionEnabled")) {
        interaction_ = enabled;
    }
}

void View::setAccessibilityIdentifier(const std::string& identifier)
{
    if (detail::onMainThread("View::setAccessibilityIdentifier")) {
        accessibilityIdentifier_ = identifier;
    }
}

void View::setAccessibilityLabel(const std::string& label)
{
    if (detail::onMainThread("View::setAccessibilityLabel")) {
        accessibilityLabel_ = label;
    }
}

void View::setContentMode(ContentMode mode)
{
    if (detail::onMainThread("View::setContentMode")) {
        contentMode_ = mode;
    }
}

void View::setAutoresizingMask(unsigned mask)
{
    if (detail::onMainThread("View::setAutoresizingMask")) {
        autoresizingMask_ = mask;
    }
}

void View::setAutoresizesSubviews(bool autoresizes)
{
    if (detail::onMainThread("View::setAutoresizesSubviews")) {
        autoresizesSubviews_ = autoresizes;
    }
}

void View::resizeSubviews(const Size& oldSize)
{
    if (!autoresizesSubviews_) {
        return;
    }
    const Size now = layer_->bounds_.size;
    // Subviews whose own size changes pass the change on to their subviews, through setFrame and
    // setBounds.
    for (const auto& v : subviews_) {
        v->applyAutoresizing(oldSize, now);
    }
}

// Turns a superview's change of size into a new frame. Each axis is start margin, length and end
// margin, and the mask says which of them may stretch.
void View::applyAutoresizing(const Size& oldSuper, const Size& newSuper)
{
    const unsigned m = autoresizingMask_;
    if (m == AutoresizingNone) {
        return;
    }
    // Per axis: the change is shared among the flexible parts in proportion
    // to their old lengths (evenly when those are all zero).
    const auto axis = [](double start, double length, double oldTotal, double newTotal, bool flexStart,
                         bool flexLength, bool flexEnd, double& outStart, double& outLength) {
        const double delta = newTotal - oldTotal;
        // The end margin is implied by the other two. It only contributes a weight, since a frame
        // has no place to store it.
        const double end = oldTotal - start - length;
        double weights = (flexStart ? start : 0) + (flexLength ? length : 0) + (flexEnd ? end : 0);
        const int parts = (flexStart ? 1 : 0) + (flexLength ? 1 : 0) + (flexEnd ? 1 : 0);
        outStart = start;
        outLength = length;
        if (parts == 0) {
            return;
        }
        const auto share = [&](bool flex, double len) {
            if (!flex) {
                return 0.0;
            }
            // From 100 to 140 with start 20, length 60, end 20 and a flexible length and end, the
            // weights sum to 80: length gains 40 * 60 / 80 = 30, end gains 10, start stays. The
            // even split also applies when margins outside the superview make the sum negative,
            // and it avoids dividing by zero.
            return weights > 0 ? delta * len / weights : delta / parts;
        };
        outStart = start + share(flexStart, start);
        // Shrinking a superview by more than the view can give stops at zero instead of making a
        // negative length.
        outLength = std::max(0.0, length + share(flexLength, length));
    };
    const Rect f = frame();
    double x = 0, w = 0, y = 0, h = 0;
    axis(f.origin.x, f.size.width, oldSuper.width, newSuper.width, (m & AutoresizingFlexibleLeftMargin) != 0,
         (m & AutoresizingFlexibleWidth) != 0, (m & AutoresizingFlexibleRightMargin) != 0, x, w);
    axis(f.origin.y, f.size.height, oldSuper.height, newSuper.height, (m & AutoresizingFlexibleTopMargin) != 0,
         (m & AutoresizingFlexibleHeight) != 0, (m & AutoresizingFlexibleBottomMargin) != 0, y, h);
    setFrame(Rect::make(x, y, w, h));
}

// Null when the topmost view is not a window. Called on a window without a superview, it returns
// that window itself.
std::shared_ptr<Window> View::window() const
{
    const View* v = this;
    while (auto parent = v->superview()) {
        v = parent.get();
    }
    // The root may be a window; its shared owner gives the typed pointer.
    auto root = const_cast<View*>(v)->weak_from_this().lock();
    return std::dynamic_pointer_cast<Window>(root);
}

// A view counts as its own descendant, which the recognisers rely on when the touched view is also
// the one they sit on.
bool View::isDescendantOfView(const View& view) const
{
    for (const View* v = this; v != nullptr;) {
        if (v == &view) {
            return true;
        }
        auto parent = v->superview();
        v = parent.get();
    }
    return false;
}

void View::windowChanged(const std::shared_ptr<Window>& oldWindow)
{
    const std::shared_ptr<Window> now = window();
    // Moving between two parents in the same window is no change, so running animations survive
    // it.
    if (now == oldWindow) {
        return;
    }
    // The subtree is gathered before anyone is told, because didMoveToWindow may add or remove
    // views. The shared pointers keep the listed views alive, and parents are told before their
    // children.
    std::vector<std::shared_ptr<View>> tree{shared_from_this()};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& s : tree[i]->subviews_) {
            tree.push_back(s);
        }
    }
    for (const auto& v : tree) {
        if (oldWindow) {
            // Leaving the window ends what the view was animating.
            v->layer()->removeAllAnimations();
        }
        v->didMoveToWindow();
    }
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    // The largest index is clamped to the end of the list, which is the front.
    insertSubview(view, std::numeric_limits<size_t>::max());
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index)
{
    if (!view || !detail::onMainThread("View::insertSubview")) {
        return;
    }
    // Walks up from this view. Accepting an ancestor would close a loop, and every walk along the
    // superviews would then run forever.
    for (std::shared_ptr<View> v = shared_from_this(); v; v = v->superview()) {
        if (v == view) {
            SystemLog("Programming error: a view cannot hold itself or its ancestor; refused");
            return;
        }
    }
    // Must be read before the view is unlinked, as window() follows the superview chain.
    const std::shared_ptr<Window> oldWindow = view->window();
    const std::shared_ptr<View> self = shared_from_this();
    // A move within this view only reorders: no move calls.
    const bool moves = view->superview() != self;
    if (moves) {
        view->willMoveToSuperview(self);
    }
    if (auto parent = view->superview()) {
        // Runs for a move within this view too, so a view is not listed twice.
        std::erase_if(parent->subviews_, [&](const std::shared_ptr<View>& v) { return v == view; });
    }
    // Clamped after the removal, which may have shortened this very list. The index counts without
    // the moved view: in a, b, c, moving a to 2 gives b, c, a.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = weak_from_this();
    if (moves) {
        view->didMoveToSuperview();
        // Comes after the new link is in place, so that window() already gives the new window for
        // the comparison.
        view->windowChanged(oldWindow);
    }
    setNeedsLayout();
}

namespace {

size_t indexIn(const std::vector<std::shared_ptr<View>>& list, const std::shared_ptr<View>& v, size_t missing)
{
    auto it = std::find(list.begin(), list.end(), v);
    return it == list.end() ? missing : static_cast<size_t>(it - list.begin());
}

} // namespace

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling)
{
    if (!view || view == sibling) {
        return;
    }
    if (view->superview().get() == this) {
        // Removed before the sibling is looked up, so its index is right. In a, b, c, putting a
        // above b leaves b at 0 and inserts at 1, giving b, a, c. superview_ still names this
        // view, so insertSubview treats it as a reorder and makes no move calls.
        std::erase(subviews_, view);
    }
    // An unknown sibling puts the view in front. For an empty list size() - 1 wraps around, and
    // the + 1 below brings it back to 0.
    const size_t at = indexIn(subviews_, sibling, subviews_.size() - 1);
    insertSubview(view, at + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling)
{
    if (!view || view == sibling) {
        return;
    }
    if (view->superview().get() == this) {
        std::erase(subviews_, view);
    }
    // Taking the sibling's own index pushes the sibling one step forward. An unknown sibling gives
    // 0, the very back.
    insertSubview(view, indexIn(subviews_, sibling, 0));
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view)
{
    if (detail::onMainThread("View::bringSubviewToFront") && view && view->superview().get() == this) {
        // The order in subviews_ is the stacking order, with the last in front. The parent stays
        // the same, so no move or window calls are needed.
        std::erase(subviews_, view);
        subviews_.push_back(view);
    }
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view)
{
    if (detail::onMainThread("View::sendSubviewToBack") && view && view->superview().get() == this) {
        std::erase(subviews_, view);
        subviews_.insert(subviews_.begin(), view);
    }
}

void View::removeFromSuperview()
{
    if (!detail::onMainThread("View::removeFromSuperview")) {
        return;
    }
    // The superview is held weakly, so a view whose parent is gone just clears the stale link.
    std::shared_ptr<View> parent = superview_.lock();
    if (!parent) {
        superview_.reset();
        return;
    }
    const std::shared_ptr<Window> oldWindow = window();
    // Alive through the calls below even when the superview held the last
    // reference.
    std::shared_ptr<View> self = shared_from_this();
    // Called while the view is still linked, so an override can still reach the old superview.
    willMoveToSuperview(nullptr);
    superview_.reset();
    // This may drop the list's reference to the view; from here on self keeps it alive.
    std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& v) { return v.get() == this; });
    parent->setNeedsLayout();
    didMoveToSuperview();
    windowChanged(oldWindow);
}

// Searches depth first, starting with this view, and the first match wins: a match deep in the
// first subview comes before one directly in the second.
std::shared_ptr<View> View::viewWithTag(int64_t tag)
{
    if (tag_ == tag) {
        return shared_from_this();
    }
    for (const auto& v : subviews_) {
        if (auto found = v->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

void View::setNeedsLayout()
{
    if (detail::onMainThread("View::setNeedsLayout")) {
        needsLayout_ = true;
    }
}

void View::layoutIfNeeded()
{
    if (!detail::onMainThread("View::layoutIfNeeded")) {
        return;
    }
    if (needsLayout_) {
        // Cleared before the call, so a setNeedsLayout made during layoutSubviews is kept for the
        // next pass instead of being wiped.
        needsLayout_ = false;
        layoutSubviews();
        // As a phone's: the controller places what its own views do not,
        // after each layout of its root view.
        if (std::shared_ptr<ViewController> controller = controller_.lock()) {
            controller->viewDidLayoutSubviews();
        }
    }
    // A subview's layout may add or remove siblings: walk a copy.
    const std::vector<std::shared_ptr<View>> subviews = subviews_;
    // Goes down even if this view needed nothing, as setNeedsLayout marks one view and does not
    // tell its ancestors.
    for (const auto& v : subviews) {
        v->layoutIfNeeded();
    }
}

void View::setNeedsDisplay()
{
    if (detail::onMainThread("View::setNeedsDisplay")) {
        needsDisplay_ = true;
        // Counts requests even while the flag is already set, so the number can tell apart two
        // requests that the flag would merge.
        ++displayRequests_;
    }
}

Size View::sizeThatFits(const Size& /*size*/) const
{
    // The base view fits its current size whatever is offered, so sizeToFit leaves it as it is
    // unless a subclass overrides this.
    return layer_->bounds_.size;
}

void View::sizeToFit()
{
    const Size fits = sizeThatFits(layer_->bounds_.size);
    const Rect f = frame();
    // Keeps the top left corner, so the centre moves when the size changes.
    setFrame(Rect::make(f.origin.x, f.origin.y, fits.width, fits.height));
}

bool View::pointInside(const Point& point) const
{
    return layer_->bounds_.contains(point);
}

// Finds the deepest view under a point given in this view's coordinates. A view that is hidden,
// nearly transparent, not interactive or missed by the point hides its whole subtree as well, so a
// child sticking out of its parent is not hit there.
std::shared_ptr<View> View::hitTest(const Point& point)
{
    if (hidden_ || layer_->opacity_ <= kHiddenAlpha || !interaction_ || !pointInside(point)) {
        return nullptr;
    }
    // Goes from last to first because later subviews lie in front, so the topmost one gets the
    // touch.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const std::shared_ptr<View> sub = *it;
        if (auto hit = sub->hitTest(sub->convertPointFrom(point, this))) {
            return hit;
        }
    }
    // No subview claimed the point, so it belongs to this view.
    return shared_from_this();
}

namespace {

// From a view's own coordinates to its superview's.
Point toSuperview(const View& v, const Point& p)
{
    const Rect b = v.bounds();
    // The bounds' middle sits at the centre. With bounds 100 by 50 at origin zero and centre (200,
    // 100), the point (10, 5) is (-40, -20) from the middle and lands on (160, 80) without a
    // transform.
    const Point fromMiddle{p.x - (b.origin.x + b.size.width / 2), p.y - (b.origin.y + b.size.height / 2)};
    const Point turned = apply(fromMiddle, v.transform());
    return {v.center().x + turned.x, v.center().y + turned.y};
}

// Undoes toSuperview step by step in reverse: take off the centre, undo the transform, then add
// the bounds' middle. The two must be changed together, or conversions will not round-trip.
Point fromSuperview(const View& v, const Point& p)
{
    const Rect b = v.bounds();
    const Point rel{p.x - v.center().x, p.y - v.center().y};
    const Point back = apply(rel, invert(v.transform()));
    return {back.x + b.origin.x + b.size.width / 2, back.y + b.origin.y + b.size.height / 2};
}

// To the coordinates of the root of the view's tree (its window).
Point toRoot(const View& v, Point p)
{
    const View* at = &v;
    // Stops with p in the root's own coordinates; the last step then leaves the root as well.
    while (auto parent = at->superview()) {
        p = toSuperview(*at, p);
        at = parent.get();
    }
    // A window is placed on the screen by its own frame.
    return toSuperview(*at, p);
}

// The path is known from the view upwards but must be applied from the root down, so the chain is
// collected first and walked backwards.
Point fromRoot(const View& v, const Point& p)
{
    std::vector<const View*> chain;
    const View* at = &v;
    chain.push_back(at);
    while (auto parent = at->superview()) {
        at = parent.get();
        chain.push_back(at);
    }
    Point q = p;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        q = fromSuperview(**it, q);
    }
    return q;
}

} // namespace

Point View::convertPointTo(const Point& point, const View* view) const
{
    const Point screen = toRoot(*this, point);
    if (view == nullptr) {
        auto w = window();
        // A null view means this view's window. Without a window the point is returned in the
        // space outside the root view.
        return w ? fromRoot(*w, screen) : screen;
    }
    return fromRoot(*view, screen);
}

Point View::convertPointFrom(const Point& point, const View* view) const
{
    Point screen = point;
    if (view != nullptr) {
        screen = toRoot(*view, point);
    } else if (auto w = window()) {
        screen = toRoot(*w, point);
    }
    return fromRoot(*this, screen);
}

Rect View::convertRectTo(const Rect& rect, const View* view) const
{
    const Rect r = rect.standardized();
    // Converts four corners, because a turned view no longer maps two opposite corners to the
    // extremes. The result is the upright box around them: a 20 by 10 rectangle under a quarter
    // turn becomes 10 by 20.
    const Point c[4] = {convertPointTo({r.minX(), r.minY()}, view), convertPointTo({r.maxX(), r.minY()}, view),
                        convertPointTo({r.minX(), r.maxY()}, view), convertPointTo({r.maxX(), r.maxY()}, view)};
    // Starts as an empty box on the first corner, not at zero, which would wrongly pull the origin
    // into the result.
    Rect out = Rect::make(c[0].x, c[0].y, 0, 0);
    for (const Point& p : c) {
        const double x0 = std::min(out.minX(), p.x), y0 = std::min(out.minY(), p.y);
        const double x1 = std::max(out.maxX(), p.x), y1 = std::max(out.maxY(), p.y);
        out = Rect::make(x0, y0, x1 - x0, y1 - y0);
    }
    return out;
}

Rect View::convertRectFrom(const Rect& rect, const View* view) const
{
    if (view != nullptr) {
        // Converting from another view is the same as that view converting to this one.
        return view->convertRectTo(rect, this);
    }
    auto w = window();
    return w ? w->convertRectTo(rect, this) : convertRectTo(rect, nullptr);
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint)
{
    if (!constraint || !detail::onMainThread("View::addConstraint")) {
        return;
    }
    // Adding a constraint again keeps one entry but still marks a layout.
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end()) {
        constraints_.push_back(constraint);
    }
    constraint->view_ = weak_from_this();
    setNeedsLayout();
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint)
{
    if (constraint && detail::onMainThread("View::removeConstraint")) {
        std::erase(constraints_, constraint);
        constraint->view_.reset();
        setNeedsLayout();
    }
}

std::shared_ptr<LayoutConstraint> View::constraintNamed(const std::string& identifier) const
{
    // Identifiers need not be unique; the constraint added first is the one returned.
    for (const auto& c : constraints_) {
        if (c->identifier() == identifier) {
            return c;
        }
    }
    return nullptr;
}

std::string View::describe() const
{
    const Rect f = frame();
    int status = 0;
    // typeid gives the real class of the view, not View. The demangled name is allocated with
    // malloc and must be freed; on failure it is null, which free accepts, and the raw name is
    // used.
    char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string d = status == 0 && demangled != nullptr ? demangled : typeid(*this).name();
    free(demangled);
    d += fw::format(" frame=(%g %g; %g %g)", f.origin.x, f.origin.y, f.size.width, f.size.height);
    // From here on only traits that differ from the plain case are added, such as " tag=7 hidden",
    // which keeps descriptions short.
    if (tag_ != 0) {
        d += fw::format(" tag=%lld", static_cast<long long>(tag_));
    }
    if (!accessibilityIdentifier_.empty()) {
        d += " id=" + accessibilityIdentifier_;
    }
    const std::string text = matchText();
    if (!text.empty()) {
        d += " text=\"" + text + "\"";
    }
    if (hidden_) {
        d += " hidden";
    }
    if (layer_->opacity_ < 1) {
        d += fw::format(" alpha=%g", layer_->opacity_);
    }
    if (!interaction_) {
        d += " non-interactive";
    }
    if (layer_->masksToBounds_) {
        d += " clips";
    }
    return d;
}

// ---- View animations ----------------------------------------------------------

namespace {

std::optional<TimingFunction> curveFunction(AnimationCurve curve)
{
    switch (curve) {
    case AnimationCurve::easeIn:
        return TimingFunction::named(TimingFunction::Name::easeIn);
    case AnimationCurve::easeOut:
        return TimingFunction::named(TimingFunction::Name::easeOut);
    case AnimationCurve::linear:
        return TimingFunction::named(TimingFunction::Name::linear);
    case AnimationCurve::easeInOut:
        // Leaves the switch for the return below, which also serves a value that matches no case.
        break;
    }
    return TimingFunction::named(TimingFunction::Name::easeInEaseOut);
}

} // namespace

// Runs the block with recording on, then animates what it changed. The views already hold their
// final values when the block returns; the animations affect what is shown on the way there.
void View::animate(double duration, double delay, AnimationOptions options, const std::function<void()>& changes,
                   std::function<void(bool)> completion)
{
    if (!detail::onMainThread("View::animate")) {
        return;
    }
    std::vector<RecordedChange> recorded;
    // Blocks may nest. The inner one records into its own list with its own timing, and afterwards
    // the outer list takes over again.
    std::vector<RecordedChange>* outer = g_recording;
    g_recording = &recorded;
    if (changes) {
        changes();
    }
    g_recording = outer;
    std::vector<uint64_t> ids;
    for (const RecordedChange& change : recorded) {
        const std::shared_ptr<View> view = change.view.lock();
        // A view released since its change has nothing left to animate.
        if (!view) {
            continue;
        }
        const std::shared_ptr<Layer> layer = view->layer();
        auto animation = BasicAnimation::withKeyPath(change.keyPath);
        animation->duration = duration;
        animation->beginOffset = delay;
        // Until the delay is over the old value stays on screen.
        animation->fillsBackwards = true;
        animation->timingFunction = curveFunction(options.curve);
        animation->fromValue = change.from;
        // Read after the block, so it is the last value set even if the property was changed
        // several times.
        animation->toValue = layer->modelValue(change.keyPath);
        layer->addAnimation(animation, change.keyPath);
        // The identifiers are found by looking up the key among the layer's running animations, so
        // that the completion can be tied to them.
        for (const auto& r : layer->running_) {
            if (r.key == change.keyPath) {
                ids.push_back(r.id);
            }
        }
    }
    // Called even when nothing was recorded, with an empty list, so the completion is handed over
    // in that case too.
    Animator::shared().whenEnded(std::move(ids), std::move(completion));
}

void View::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion)
{
    animate(duration, 0, AnimationOptions{}, changes, std::move(completion));
}

namespace {

void addTransition(const std::shared_ptr<View>& view, double duration, TransitionOptions options)
{
    // Kinds other than a cross dissolve become a push. The kind none must be filtered out by the
    // caller.
    auto transition = Transition::make(options.kind == TransitionKind::crossDissolve ? Transition::Kind::fade
                                                                                       : Transition::Kind::push);
    transition->duration = duration;
    transition->timingFunction = curveFunction(options.curve);
    // The fixed key is what transitionWithView searches for to find this animation, so both must
    // use the same text.
    view->layer()->addAnimation(transition, "transition");
}

} // namespace

void View::transitionWithView(const std::shared_ptr<View>& view, double duration, TransitionOptions options,
                              const std::function<void()>& changes, std::function<void(bool)> completion)
{
    if (!detail::onMainThread("View::transitionWithView")) {
        return;
    }
    // The changes are made at once: callers read the new state as soon as
    // the call returns.
    if (changes) {
        changes();
    }
    std::vector<uint64_t> ids;
    // Without a view or with the kind none the changes still stand, and the completion is handed
    // on with no animation to wait for.
    if (view && options.kind != TransitionKind::none) {
        addTransition(view, duration, options);
        for (const auto& r : view->layer()->running_) {
            if (r.key == "transition") {
                ids.push_back(r.id);
            }
        }
    }
    Animator::shared().whenEnded(std::move(ids), std::move(completion));
}

void View::transitionFromView(const std::shared_ptr<View>& from, const std::shared_ptr<View>& to, double duration,
                              TransitionOptions options, std::function<void(bool)> completion)
{
    if (!detail::onMainThread("View::transitionFromView")) {
        return;
    }
    std::shared_ptr<View> parent = from ? from->superview() : nullptr;
    if (!parent || !to) {
        SystemLog("Programming error: a view transition needs a view in a superview and one to put in its place");
        // A refused transition still passes on its completion, so a caller that continues its work
        // there is not left out.
        Animator::shared().whenEnded({}, std::move(completion));
        return;
    }
    // The new view goes in at the old one's index before the old one leaves: a, from, c becomes a,
    // to, from, c and then a, to, c. The stacking order among the other siblings is kept.
    parent->insertSubview(to, indexIn(parent->subviews_, from, parent->subviews_.size()));
    from->removeFromSuperview();
    // Both changes are already made, so no block is passed. The transition runs on the parent,
    // which stays in the tree while its content is swapped.
    transitionWithView(parent, duration, options, nullptr, std::move(completion));
}

} // namespace fw::ui
