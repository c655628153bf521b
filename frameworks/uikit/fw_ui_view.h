// Views: a tree of views with geometry, transforms, alpha and visibility,
// layout by autoresizing masks and by the screens' own layout code, hit
// testing, animations on the platform clock; controls with target-actions
// per event, buttons with a title per state, text fields with a delegate,
// labels measured by the text metrics, and image views. Drawing is the
// renderer's. Changes happen on the main thread; a change from another
// thread is logged as a programming error and refused.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw_ui_geometry.h"
#include "fw_ui_layer.h"
#include "fw_ui_text.h"
#include "fw_ui_touch.h"
#include "fw_value.h"

namespace fw::cg {
class RecordingContext;
} // namespace fw::cg

namespace fw::ui {

namespace detail {
// True on the main thread; else logs "<what> called off the main thread".
bool onMainThread(const char* what);
} // namespace detail

class GestureRecognizer;
class Layer;
class View;
class Window;
class ViewController;

// A named constant a screen's layout code turns into frames; changing the
// constant marks the view that holds it for layout.
class LayoutConstraint {
public:
    static std::shared_ptr<LayoutConstraint> make(std::string identifier, double constant);
    const std::string& identifier() const { return identifier_; }
    double constant() const { return constant_; }
    void setConstant(double constant);

    // Public for make_shared; use make().
    LayoutConstraint(std::string identifier, double constant)
        : identifier_(std::move(identifier)), constant_(constant)
    {
    }

private:
    friend class View;
    std::string identifier_;
    double constant_;
    std::weak_ptr<View> view_;
};

enum class ContentMode {
    scaleToFill,
    scaleAspectFit,
    scaleAspectFill,
    redraw,
    center,
    top,
    bottom,
    left,
    right,
    topLeft,
    topRight,
    bottomLeft,
    bottomRight
};

// Which of a view's margins and sizes follow its superview's size.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class AnimationCurve { easeInOut, easeIn, easeOut, linear };

struct AnimationOptions {
    AnimationCurve curve = AnimationCurve::easeInOut;
    // Animations always start from what is shown at the moment; kept for
    // the callers that ask for it.
    bool beginFromCurrentState = false;
};

enum class TransitionKind {
    none,
    flipFromLeft,
    flipFromRight,
    curlUp,
    curlDown,
    crossDissolve,
    flipFromTop,
    flipFromBottom
};

struct TransitionOptions {
    TransitionKind kind = TransitionKind::crossDissolve;
    AnimationCurve curve = AnimationCurve::easeInOut;
};

class View : public std::enable_shared_from_this<View> {
public:
    View();
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Called once by create<T>() after the appearance defaults were applied.
    virtual void didCreate() {}

    int64_t tag() const { return tag_; }
    void setTag(int64_t tag);
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);

    // Geometry. The frame is the bounding box, in the superview, of the
    // bounds transformed about the centre.
    Rect frame() const;
    // Under a transform other than the identity, sets the centre and the
    // size as if there were none (logged).
    void setFrame(const Rect& frame);
    Rect bounds() const;
    // The origin shifts the content (scrolling); a size change resizes the
    // subviews by their masks.
    void setBounds(const Rect& bounds);
    Point center() const;
    void setCenter(const Point& center);
    AffineTransform transform() const;
    void setTransform(const AffineTransform& transform);
    double alpha() const;
    void setAlpha(double alpha);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const std::optional<Color>& color);
    bool clipsToBounds() const;
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool enabled);
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(const std::string& identifier);
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(const std::string& label);
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask);
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool autoresizes);
    std::shared_ptr<Layer> layer() const;

    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Moves the view from its current superview, if any; a view cannot hold
    // itself or one of its ancestors.
    void addSubview(const std::shared_ptr<View>& view);
    // At the index (clamped to the end), above or below a sibling (at the
    // end or the start when it is not a subview).
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    // This view or the first descendant with the tag, depth first.
    std::shared_ptr<View> viewWithTag(int64_t tag);
    // The window at the root of the view's tree; none when there is none.
    std::shared_ptr<Window> window() const;
    bool isDescendantOfView(const View& view) const;

    virtual void willMoveToSuperview(const std::shared_ptr<View>& /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}

    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view when marked (a controller's root view then calls
    // its controller's viewDidLayoutSubviews), then its subviews, top down.
    // A bounds change marks the view.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // The drawing itself is the renderer's; the flag says it is due.
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    uint64_t displayRequests() const { return displayRequests_; }
    // The renderer calls this once it drew the view.
    void clearNeedsDisplay() { needsDisplay_ = false; }
    // Runs drawRect on the bounds into a new recording (the current
    // context while it runs) when the view was marked or has none yet.
    void displayIfNeeded();
    // The last recording; none before the first display.
    std::shared_ptr<const fw::cg::RecordingContext> drawing() const { return drawing_; }
    virtual void drawRect(const Rect& /*rect*/) {}

    virtual Size sizeThatFits(const Size& size) const;
    void sizeToFit();

    // In the view's own coordinates.
    virtual bool pointInside(const Point& point) const;
    // The deepest visible, interactive view holding the point (in this
    // view's coordinates), the last subview first; none when the point is
    // outside or the view is hidden, nearly transparent (alpha <= 0.01) or
    // not interactive.
    virtual std::shared_ptr<View> hitTest(const Point& point);

    // The touches the window hands to this view (the view a touch began on).
    // Unless overridden, each passes them on to the superview, so a plain
    // view inside a control leaves them to the control.
    virtual void touchesBegan(const std::vector<Touch>& touches);
    virtual void touchesMoved(const std::vector<Touch>& touches);
    virtual void touchesEnded(const std::vector<Touch>& touches);
    virtual void touchesCancelled(const std::vector<Touch>& touches);

    // Recognisers see the touches of this view and its subviews before the
    // views do. A recogniser belongs to one view at a time.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // Asked of the views between a touched view and an ancestor whose
    // recogniser is about to begin on that touch; false makes it fail.
    virtual bool gestureRecognizerShouldBegin(const GestureRecognizer& /*recognizer*/) const { return true; }

    // To or from another view of the same window; none: the window (the
    // screen for a view outside any window).
    Point convertPointTo(const Point& point, const View* view) const;
    Point convertPointFrom(const Point& point, const View* view) const;
    Rect convertRectTo(const Rect& rect, const View* view) const;
    Rect convertRectFrom(const Rect& rect, const View* view) const;

    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    std::shared_ptr<LayoutConstraint> constraintNamed(const std::string& identifier) const;
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

    // Runs `changes` at once; each change of frame, bounds, centre,
    // transform, alpha or background colour made in it is presented on the
    // clock from what was shown to the new value, after `delay`.
    // `completion(finished)` runs once from the main queue.
    static void animate(double duration, double delay, AnimationOptions options, const std::function<void()>& changes,
                        std::function<void(bool)> completion = nullptr);
    static void animate(double duration, const std::function<void()>& changes,
                        std::function<void(bool)> completion = nullptr);
    // Runs `changes` at once and adds a transition to the view's layer.
    static void transitionWithView(const std::shared_ptr<View>& view, double duration, TransitionOptions options,
                                   const std::function<void()>& changes,
                                   std::function<void(bool)> completion = nullptr);
    // Puts `to` in the place of `from` at once (same superview, same index).
    static void transitionFromView(const std::shared_ptr<View>& from, const std::shared_ptr<View>& to,
                                   double duration, TransitionOptions options,
                                   std::function<void(bool)> completion = nullptr);

    // Ends the editing of the first responder when it is this view or
    // inside it; `force` ends it even when its delegate would keep it. True
    // when nothing inside is editing any more.
    bool endEditing(bool force);

    // A one-line description for the driver's dumps.
    virtual std::string describe() const;
    // What a driver matches against as the view's text ("" for none).
    virtual std::string matchText() const { return ""; }

private:
    friend class Layer;
    friend class ViewController;
    void setBoundsInternal(const Rect& bounds);
    void resizeSubviews(const Size& oldSize);
    void applyAutoresizing(const Size& oldSuper, const Size& newSuper);
    void windowChanged(const std::shared_ptr<Window>& oldWindow);
    void record(const char* keyPath, const std::optional<AnimationValue>& from);

    int64_t tag_ = 0;
    bool hidden_ = false;
    bool opaque_ = true;
    bool interaction_ = true;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    uint64_t displayRequests_ = 0;
    unsigned autoresizingMask_ = AutoresizingNone;
    ContentMode contentMode_ = ContentMode::scaleToFill;
    std::optional<Color> backgroundColor_;
    std::string accessibilityIdentifier_;
    std::string accessibilityLabel_;
    std::shared_ptr<Layer> layer_;
    std::shared_ptr<const fw::cg::RecordingContext> drawing_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    // The controller whose root view this is.
    std::weak_ptr<ViewController> controller_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

// Appearance defaults: a setter recorded for a class is applied by create()
// to every new view of that class (subclasses included), in the order the
// defaults were recorded.
class AppearanceRegistry {
public:
    static AppearanceRegistry& shared();
    void add(std::function<void(View&)> apply);
    void applyTo(View& view) const;
    void resetForTesting();

private:
    std::vector<std::function<void(View&)>> defaults_;
};

template <class T>
class Appearance {
public:
    // The setter may be one T inherits (View::setBackgroundColor, say).
    template <class C, class Arg, class V>
    static void set(void (C::*setter)(Arg), V value)
    {
        static_assert(std::is_base_of_v<C, T>, "the setter must be one of T's");
        using Stored = std::decay_t<Arg>;
        Stored stored(std::move(value));
        AppearanceRegistry::shared().add([setter, stored](View& view) {
            if (auto* t = dynamic_cast<T*>(&view)) {
                (t->*setter)(stored);
            }
        });
    }
};

// Makes a view: constructs it, applies the appearance defaults, then calls
// didCreate().
template <class T, class... Args>
std::shared_ptr<T> create(Args&&... args)
{
    auto view = std::make_shared<T>(std::forward<Args>(args)...);
    AppearanceRegistry::shared().applyTo(*view);
    view->didCreate();
    return view;
}

// Bit values as the platform numbers them, so sets of events combine with |.
enum class ControlEvent : unsigned {
    touchDown = 1u << 0,
    touchUpInside = 1u << 6,
    touchUpOutside = 1u << 7,
    valueChanged = 1u << 12,
    editingDidBegin = 1u << 16,
    editingChanged = 1u << 17,
    editingDidEnd = 1u << 18,
    editingDidEndOnExit = 1u << 19,
    allEvents = 0xffffffffu,
};

constexpr ControlEvent operator|(ControlEvent a, ControlEvent b)
{
    return static_cast<ControlEvent>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// Whether the two sets share an event.
constexpr bool intersects(ControlEvent a, ControlEvent b)
{
    return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

// Bits: a control can be highlighted and selected at once.
enum class ControlState : unsigned { normal = 0, highlighted = 1, disabled = 2, selected = 4 };

constexpr ControlState operator|(ControlState a, ControlState b)
{
    return static_cast<ControlState>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum class ContentHorizontalAlignment { center, left, right, fill };

// Tracks a touch that begins on it: highlighted and touchDown when it
// begins, highlighted while it stays near, then touchUpInside when it ends
// inside the bounds grown by 70 pt (the slack a finger gets), else
// touchUpOutside. A disabled control receives no touches: they go to what
// lies behind it.
class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    // highlighted, disabled and selected as bits; normal when none.
    ControlState state() const;
    ContentHorizontalAlignment contentHorizontalAlignment() const { return contentAlignment_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment alignment);
    bool isTracking() const { return tracking_; }
    // While tracking: whether the touch is within the slack.
    bool isTouchInside() const { return touchInside_; }

    // The action lives as long as the control; it runs for the event (or
    // any of a set of events).
    void addTarget(Action action, ControlEvent events);
    // The control holds the owner weakly: once the owner is gone the block
    // no longer runs. The block gets the owner and the control.
    template <class T, class F>
    void addTarget(const std::shared_ptr<T>& owner, F block, ControlEvent events)
    {
        if (!owner) {
            return;
        }
        addTargetFor(std::weak_ptr<const void>(owner),
                     [block = std::move(block)](const void* o, Control& sender) {
                         block(*const_cast<T*>(static_cast<const T*>(o)), sender);
                     },
                     events);
    }
    // Takes the events off the owner's targets (none: off every target).
    void removeTarget(const std::shared_ptr<const void>& owner, ControlEvent events);
    // The events some target listens to.
    ControlEvent allControlEvents() const;
    // Runs the targets of the events in the order they were added; the
    // targets present when it starts.
    void sendActionsForControlEvents(ControlEvent events);

    std::shared_ptr<View> hitTest(const Point& point) override;
    // No, for a one-tap recogniser of an ancestor, while the control is
    // enabled and keeps its own tap; else yes.
    bool gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const override;
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

protected:
    // The steps of tracking one touch, for the controls built on this one.
    // False from the first two stops the continue calls (the control still
    // ends the touch and sends its up event).
    virtual bool beginTrackingWithTouch(const Touch& /*touch*/) { return true; }
    virtual bool continueTrackingWithTouch(const Touch& /*touch*/) { return true; }
    // Before the up event; `inside` tells which one follows.
    virtual void endTrackingWithTouch(const Touch& /*touch*/, bool /*inside*/) {}
    virtual void cancelTracking() {}
    // A point in the control's coordinates within the bounds grown by the
    // finger's slack.
    bool withinSlack(const Point& point) const;
    // For the controls whose own tap wins over a one-tap recogniser of an
    // ancestor (buttons, switches, segmented and page controls).
    void setKeepsOwnTap(bool keeps) { keepsOwnTap_ = keeps; }

private:
    struct Target {
        ControlEvent events;
        bool owned;
        std::weak_ptr<const void> owner;
        std::function<void(const void* owner, Control& sender)> block;
    };
    void addTargetFor(std::weak_ptr<const void> owner, std::function<void(const void*, Control&)> block,
                      ControlEvent events);

    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    bool continues_ = false;
    bool keepsOwnTap_ = false;
    uint64_t trackedTouch_ = 0;
    ContentHorizontalAlignment contentAlignment_ = ContentHorizontalAlignment::center;
    std::vector<Target> targets_;
};

class ImageView;
class Label;

// A title and an image side by side (the image on the left), placed in the
// bounds by the content alignment and moved by their edge insets; a
// background image fills the bounds. Everything is set per state: a state
// with nothing set shows what the normal state has.
class Button : public Control {
public:
    Button() { setKeepsOwnTap(true); }
    void setTitle(const std::optional<std::string>& title, ControlState state);
    // The title set for the state, else the normal one.
    std::optional<std::string> titleForState(ControlState state) const;
    // The title of the state the button is in now.
    std::optional<std::string> currentTitle() const;
    // A title with runs of its own; where one is set for the state it is
    // shown instead of the plain title (which falls back the same way).
    void setAttributedTitle(const std::optional<AttributedString>& title, ControlState state);
    std::optional<AttributedString> attributedTitleForState(ControlState state) const;
    std::optional<AttributedString> currentAttributedTitle() const { return attributedTitleForState(state()); }
    void setTitleColor(const std::optional<Color>& color, ControlState state);
    // White when nothing is set, as for the platform's custom buttons.
    Color titleColorForState(ControlState state) const;
    Color currentTitleColor() const { return titleColorForState(state()); }
    void setTitleShadowColor(const std::optional<Color>& color, ControlState state);
    std::optional<Color> titleShadowColorForState(ControlState state) const;
    void setImage(const std::optional<Image>& image, ControlState state);
    std::optional<Image> imageForState(ControlState state) const;
    std::optional<Image> currentImage() const { return imageForState(state()); }
    // Drawn over the bounds; a resizable image keeps its caps.
    void setBackgroundImage(const std::optional<Image>& image, ControlState state);
    std::optional<Image> backgroundImageForState(ControlState state) const;
    std::optional<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }
    const EdgeInsets& titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& insets);
    const EdgeInsets& imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& insets);

    // The label that shows the current title (its font is the title's).
    std::shared_ptr<Label> titleLabel();
    // The image view that shows the current image; its animation images run
    // on the clock.
    std::shared_ptr<ImageView> imageView();

    // What the title shows: the attributed title's text, else the title.
    std::string matchText() const override;
    void layoutSubviews() override;
    Size sizeThatFits(const Size& size) const override;

private:
    template <class T>
    static std::optional<T> forState(const std::map<ControlState, T>& values, ControlState state);
    Size titleSize() const;
    std::optional<std::string> shownTitle() const;

    std::map<ControlState, std::string> titles_;
    std::map<ControlState, AttributedString> attributedTitles_;
    std::map<ControlState, Color> titleColors_;
    std::map<ControlState, Color> shadowColors_;
    std::map<ControlState, Image> images_;
    std::map<ControlState, Image> backgrounds_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
};

class Label : public View {
public:
    Label();
    const std::string& text() const { return text_; }
    // Drops an attributed text.
    void setText(const std::string& text);
    // The text with runs of its own; the label's font, colour, alignment
    // and line-break mode stand for what a run leaves unset. The text is
    // laid out in the font of its first character.
    const std::optional<AttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::optional<AttributedString> text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    const std::optional<Color>& highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(const std::optional<Color>& color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    // 0: as many lines as the text needs.
    size_t numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(size_t lines);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double factor);
    // The text drawn once more beneath itself, moved by the offset, in this
    // colour; none: no shadow.
    const std::optional<Color>& shadowColor() const { return shadowColor_; }
    void setShadowColor(const std::optional<Color>& color);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(const Size& offset);

    // The font the text is shown in: shrunk, down to the minimum scale,
    // when one line must fit the width.
    Font displayedFont() const;
    // The font the lines are laid out in: an attributed text's first
    // font, else the displayed font.
    Font layoutFont() const;
    // Where the text goes in `bounds` for at most `lines` lines (0: any),
    // centred vertically as the platform draws it.
    virtual Rect textRectForBounds(const Rect& bounds, size_t lines) const;
    // The lines shown in `rect`.
    std::vector<TextLine> displayedLines(const Rect& rect) const;
    virtual void drawTextInRect(const Rect& /*rect*/) {}
    void drawRect(const Rect& rect) override { drawTextInRect(rect); }
    Size sizeThatFits(const Size& size) const override;
    std::string matchText() const override { return text_; }

private:
    std::string text_;
    std::optional<AttributedString> attributedText_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::blackColor();
    std::optional<Color> highlightedTextColor_;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    bool highlighted_ = false;
    bool enabled_ = true;
    TextAlignment alignment_ = TextAlignment::left;
    size_t numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::tailTruncation;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
};

class ImageView : public View {
public:
    ImageView();
    explicit ImageView(std::optional<Image> image);
    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image);
    const std::optional<Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::optional<Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    const std::vector<Image>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<Image> images);
    // One pass, seconds; 0: 1/30 s per image.
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds);
    // 0: for ever.
    size_t animationRepeatCount() const { return animationRepeatCount_; }
    void setAnimationRepeatCount(size_t count);
    void startAnimating();
    void stopAnimating();
    // False once the repeat count is spent.
    bool isAnimating() const;
    // The animation image shown now, by the platform clock (0 when not
    // animating).
    size_t currentFrameIndex() const;
    // The image shown now: the animation frame, the highlighted image, or
    // the image.
    std::optional<Image> displayedImage() const;

    Size sizeThatFits(const Size& size) const override;

private:
    std::optional<Image> image_;
    std::optional<Image> highlightedImage_;
    bool highlighted_ = false;
    std::vector<Image> animationImages_;
    double animationDuration_ = 0;
    size_t animationRepeatCount_ = 0;
    bool animating_ = false;
    uint64_t animationStart_ = 0; // monotonic platform time
};

} // namespace fw::ui
