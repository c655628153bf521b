// Layers and their animations. A view's layer holds its geometry (position
// is the view's centre, opacity its alpha) and the drawing attributes the
// renderer reads: corners, border, shadow, contents. Animations are kept by
// key and run on the platform's monotonic clock; they change only what is
// presented, never the model values. Every animation that starts is told it
// stopped exactly once: at its end (finished), or when it is replaced under
// its key, removed, or its view leaves the window (not finished).
#pragma once

#include <any>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw_graphics.h"
#include "fw_ui_geometry.h"
#include "vpl_types.h"

namespace fw::ui {

class Animation;
class Layer;
class View;

using AnimationValue = std::variant<double, Point, Size, Rect, AffineTransform, Color>;

// A cubic timing curve from (0, 0) to (1, 1) through two control points.
class TimingFunction {
public:
    enum class Name { linear, easeIn, easeOut, easeInEaseOut, defaultCurve };
    static TimingFunction named(Name name);
    TimingFunction(double c1x, double c1y, double c2x, double c2y);
    // The curve's progress at time fraction t (clamped to 0..1).
    double evaluate(double t) const;

private:
    double c1x_, c1y_, c2x_, c2y_;
};

class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(Animation&) {}
    virtual void animationDidStop(Animation&, bool /*finished*/) {}
};

class Animation {
public:
    virtual ~Animation() = default;
    virtual std::shared_ptr<Animation> copy() const = 0;

    std::string keyPath;
    double duration = 0.25;
    // Seconds after the animation is added before it starts.
    double beginOffset = 0;
    // Passes; 0 means one. Infinity repeats for ever.
    double repeatCount = 0;
    std::optional<TimingFunction> timingFunction;
    // Shows the first value while waiting out the begin offset (else the
    // model shows until the start).
    bool fillsBackwards = false;
    // Weak: an animation never keeps its delegate alive.
    std::weak_ptr<AnimationDelegate> delegate;

    // Values carried with the animation by key (a completion handler, say).
    void setValue(const std::string& key, std::any value) { values_[key] = std::move(value); }
    // None when no value is set under the key.
    std::optional<std::any> valueForKey(const std::string& key) const;

    // The presented value at `elapsed` seconds after the start (never
    // outside the animation's values); none when it has nothing to say.
    virtual std::optional<AnimationValue> valueAt(double elapsed, const AnimationValue& model) const = 0;
    // One pass and all passes, in seconds.
    double totalDuration() const;

protected:
    // Progress of the current pass, 0..1, before the timing curve.
    double passFraction(double elapsed) const;

private:
    std::map<std::string, std::any> values_;
};

class BasicAnimation : public Animation {
public:
    static std::shared_ptr<BasicAnimation> withKeyPath(std::string keyPath);
    std::shared_ptr<Animation> copy() const override;
    std::optional<AnimationValue> valueAt(double elapsed, const AnimationValue& model) const override;

    // Any may be missing: from defaults to the model, to to the model, and
    // by is added to from.
    std::optional<AnimationValue> fromValue;
    std::optional<AnimationValue> toValue;
    std::optional<AnimationValue> byValue;
};

class KeyframeAnimation : public Animation {
public:
    static std::shared_ptr<KeyframeAnimation> withKeyPath(std::string keyPath);
    std::shared_ptr<Animation> copy() const override;
    std::optional<AnimationValue> valueAt(double elapsed, const AnimationValue& model) const override;

    std::vector<AnimationValue> values;
    // Fractions 0..1, one per value; when they do not match the values they
    // are spaced evenly.
    std::vector<double> keyTimes;
    // One per segment; a missing one is linear.
    std::vector<TimingFunction> timingFunctions;
};

class Transition : public Animation {
public:
    enum class Kind { fade, push, moveIn, reveal };
    enum class Direction { fromRight, fromLeft, fromTop, fromBottom };
    static std::shared_ptr<Transition> make(Kind kind, Direction direction = Direction::fromRight);
    std::shared_ptr<Animation> copy() const override;
    // A transition presents no property value.
    std::optional<AnimationValue> valueAt(double, const AnimationValue&) const override { return std::nullopt; }

    Kind kind = Kind::fade;
    Direction direction = Direction::fromRight;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    ~Layer();

    // Geometry; for a view's layer the same values as the view's.
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(const Point& position);
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& transform);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    Color borderColor() const { return borderColor_; }
    void setBorderColor(const Color& color);
    Color shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& color);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(const Size& offset);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    const std::optional<Image>& contents() const { return contents_; }
    void setContents(std::optional<Image> contents);
    // The shape the shadow takes, in the layer's coordinates; none: the
    // rounded bounds.
    const std::optional<fw::cg::Path>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<fw::cg::Path> path) { shadowPath_ = std::move(path); }

    // The view whose layer this is (none for a layer on its own).
    std::shared_ptr<View> view() const { return view_.lock(); }

    // Adds a copy (so later changes to `animation` do not reach it); one
    // already under the key stops, not finished. An empty key adds it
    // under a key of its own.
    void addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key);
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    // The copy running under the key, none when there is none.
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    // The value shown now for "opacity", "position", "position.x",
    // "position.y", "bounds", "transform", "transform.scale",
    // "transform.scale.x", "transform.scale.y", "transform.rotation",
    // "transform.rotation.z" and "backgroundColor"; none for other paths.
    std::optional<AnimationValue> presentationValue(const std::string& keyPath) const;
    // The model value of such a path (none for other paths).
    std::optional<AnimationValue> modelValue(const std::string& keyPath) const;

private:
    friend class View;
    friend class Animator;

    struct Running {
        std::string key;
        std::shared_ptr<Animation> animation;
        uint64_t id; // the animator's
    };
    std::optional<AnimationValue> presentedAt(const std::string& keyPath, VPLTime__t now) const;

    std::weak_ptr<View> view_;
    Rect bounds_;
    Point position_;
    AffineTransform transform_;
    double opacity_ = 1;
    bool masksToBounds_ = false;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_;
    Color shadowColor_;
    double shadowOpacity_ = 0;
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::optional<fw::cg::Path> shadowPath_;
    std::optional<Image> contents_;
    std::vector<Running> running_;
    uint64_t unnamed_ = 0;
};

// Runs the clock side of every layer animation: start and stop calls, and
// the view animations' completions, all from the main queue.
class Animator {
public:
    static Animator& shared();
    // Every running animation ends, finished, in the order they started;
    // then the main queue is drained so their calls have run.
    void finishAll();
    size_t runningCount() const;
    void resetForTesting();

    // For layers: an animation began running on `layer` (added now).
    uint64_t started(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Animation>& animation);
    // It ended: its stop call (and any completion waiting on it) is queued.
    void ended(uint64_t id, bool finished);
    // When the animation started, on the monotonic clock; 0 when unknown.
    VPLTime__t startTime(uint64_t id) const;
    // Calls `completion(finished)` once every one of `ids` ended (finished
    // when all of them did); with no ids, at the next drain, finished.
    void whenEnded(std::vector<uint64_t> ids, std::function<void(bool)> completion);

private:
    Animator() = default;
    struct Entry;
    struct Group;
    void tick();
    void schedule();

    std::map<uint64_t, std::shared_ptr<Entry>> entries_; // by id = start order
    std::vector<std::shared_ptr<Group>> groups_;
    uint64_t nextId_ = 1;
    std::shared_ptr<void> timer_;
    bool tickQueued_ = false;
    uint64_t generation_ = 0;
};

} // namespace fw::ui
