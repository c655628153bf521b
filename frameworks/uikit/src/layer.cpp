/*
 * Keeps a layer's model values and the animations running on it, and works out what the layer
 * shows at a given moment. Adding an animation copies it and registers the copy with the shared
 * Animator, which returns an id; that id ties the layer's running_ list to the Animator's
 * entries_. Presentation is computed on reading: presentedAt takes the model value and folds the
 * running animations over it by the clock, so playing an animation never writes to the model. The
 * Animator's ticks handle beginnings and ends, and ended() posts stop calls and completions to the
 * main queue rather than running them inside the caller.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_ui_view.h"
#include "vpl_time.h"

namespace fw::ui {

namespace {

VPLTime__t layerNow()
{
    return VPLTime_GetMonotonicTime();
}

VPLTime__t micros(double seconds)
{
    // Written as a negated test so that NaN lands here too, along with zero and negative times.
    if (!(seconds > 0)) {
        return 0;
    }
    if (std::isinf(seconds) || seconds > 1e12) {
        // A quarter of the range leaves room to add an offset and a duration, both capped here, to
        // the current time without overflow. tick() treats an end this far off as one that needs
        // no timer.
        return std::numeric_limits<VPLTime__t>::max() / 4;
    }
    return static_cast<VPLTime__t>(std::llround(seconds * 1e6));
}

// The fraction is not clamped. Between 2 and 6, f = 0.25 gives 3 and f = -1 gives -2; overshooting
// timing curves and the "to" with "by" form of BasicAnimation depend on this.
template <class T>
T lerpValue(const T& a, const T& b, double f);

template <>
double lerpValue(const double& a, const double& b, double f)
{
    return a + (b - a) * f;
}

template <>
Point lerpValue(const Point& a, const Point& b, double f)
{
    return {lerpValue(a.x, b.x, f), lerpValue(a.y, b.y, f)};
}

template <>
Size lerpValue(const Size& a, const Size& b, double f)
{
    return {lerpValue(a.width, b.width, f), lerpValue(a.height, b.height, f)};
}

template <>
Rect lerpValue(const Rect& a, const Rect& b, double f)
{
    return {lerpValue(a.origin, b.origin, f), lerpValue(a.size, b.size, f)};
}

// The six matrix entries are blended one by one, with no split into scale and rotation: from scale
// 1 to scale 3, f = 0.5 gives a = d = 2.
template <>
AffineTransform lerpValue(const AffineTransform& a, const AffineTransform& b, double f)
{
    return {lerpValue(a.a, b.a, f),   lerpValue(a.b, b.b, f),   lerpValue(a.c, b.c, f),
            lerpValue(a.d, b.d, f),   lerpValue(a.tx, b.tx, f), lerpValue(a.ty, b.ty, f)};
}

template <>
Color lerpValue(const Color& a, const Color& b, double f)
{
    // The copy supplies whatever a Color holds besides its four components: from a until f reaches
    // 1, then from b.
    Color c = f < 1 ? a : b;
    c.red = lerpValue(a.red, b.red, f);
    c.green = lerpValue(a.green, b.green, f);
    c.blue = lerpValue(a.blue, b.blue, f);
    c.alpha = lerpValue(a.alpha, b.alpha, f);
    return c;
}

// Values of different kinds do not mix: the first is kept.
AnimationValue lerp(const AnimationValue& a, const AnimationValue& b, double f)
{
    if (a.index() != b.index()) {
        return a;
    }
    // std::get throws when the alternative differs, so the index test above has to come first.
    return std::visit(
        [&](const auto& x) -> AnimationValue {
            using T = std::decay_t<decltype(x)>;
            return lerpValue<T>(x, std::get<T>(b), f);
        },
        a);
}

double plus(double a, double b)
{
    return a + b;
}

Point plus(const Point& a, const Point& b)
{
    return {a.x + b.x, a.y + b.y};
}

Size plus(const Size& a, const Size& b)
{
    return {a.width + b.width, a.height + b.height};
}

Rect plus(const Rect& a, const Rect& b)
{
    return {plus(a.origin, b.origin), plus(a.size, b.size)};
}

// A transform "by" another is applied after it.
AffineTransform plus(const AffineTransform& a, const AffineTransform& b)
{
    return concat(a, b);
}

Color plus(const Color& a, const Color& b)
{
    return Color::colorWithRed(a.red + b.red, a.green + b.green, a.blue + b.blue, a.alpha + b.alpha);
}

// The value "by" another, for the by forms of a basic animation.
AnimationValue addValue(const AnimationValue& a, const AnimationValue& by)
{
    // An animation whose "by" is of another kind therefore stands still: its two ends come out
    // equal.
    if (a.index() != by.index()) {
        return a;
    }
    return std::visit(
        [&](const auto& x) -> AnimationValue {
            using T = std::decay_t<decltype(x)>;
            return plus(x, std::get<T>(by));
        },
        a);
}

} // namespace

// ---- TimingFunction -----------------------------------------------------------

TimingFunction TimingFunction::named(Name name)
{
    switch (name) {
    case Name::linear:
        return {0, 0, 1, 1};
    case Name::easeIn:
        return {0.42, 0, 1, 1};
    case Name::easeOut:
        return {0, 0, 0.58, 1};
    case Name::easeInEaseOut:
        return {0.42, 0, 0.58, 1};
    case Name::defaultCurve:
        break;
    }
    return {0.25, 0.1, 0.25, 1};
}

// Only the x coordinates are clamped. That keeps x(s) from turning back, which the bisection in
// evaluate() needs; y may leave 0..1, so a curve can overshoot its target.
TimingFunction::TimingFunction(double c1x, double c1y, double c2x, double c2y)
    : c1x_(std::clamp(c1x, 0.0, 1.0)), c1y_(c1y), c2x_(std::clamp(c2x, 0.0, 1.0)), c2y_(c2y)
{
}

// Maps the share of time passed to the share of change made. The curve is given through a
// parameter s, so s is first found from x(s) = t and y(s) is then returned. For the linear curve x
// and y are the same polynomial, and the result is t to within rounding.
double TimingFunction::evaluate(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    const auto bezier = [](double s, double p1, double p2) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // x(s) rises with s (control points within 0..1): bisect for x(s) = t.
    double lo = 0;
    double hi = 1;
    // Sixty halvings narrow the interval to about the precision of a double near 1, at a fixed
    // cost for any curve.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(mid, c1x_, c2x_) < t ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, c1y_, c2y_);
}

// ---- Animations ---------------------------------------------------------------

std::optional<std::any> Animation::valueForKey(const std::string& key) const
{
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The length of all passes together, without beginOffset. A repeatCount of zero or less counts as
// one pass and a negative duration as zero: duration 2 with repeatCount 2.5 gives 5 seconds. An
// infinite count is answered first, whatever the duration.
double Animation::totalDuration() const
{
    if (std::isinf(repeatCount)) {
        return std::numeric_limits<double>::infinity();
    }
    return std::max(duration, 0.0) * (repeatCount > 0 ? repeatCount : 1);
}

double Animation::passFraction(double elapsed) const
{
    // Has to precede fmod: a zero duration would make it NaN, and the exact end of a pass would
    // wrap to 0 instead of staying at 1.
    if (!(duration > 0) || elapsed >= totalDuration()) {
        return 1;
    }
    const double within = std::fmod(std::max(elapsed, 0.0), duration);
    return within / duration;
}

std::shared_ptr<BasicAnimation> BasicAnimation::withKeyPath(std::string keyPath)
{
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = std::move(keyPath);
    return a;
}

// Copies as the concrete type, so Layer::addAnimation can duplicate an animation it only knows by
// its base class.
std::shared_ptr<Animation> BasicAnimation::copy() const
{
    return std::make_shared<BasicAnimation>(*this);
}

// Settles the two ends from whichever of from, to and by are set, with the model standing in for a
// missing end, then blends by the eased fraction. The model passed in by presentedAt already
// includes animations added earlier. With a model of 10, "by" 4 alone runs 10 to 14, "to" 4 alone
// runs 10 to 4, and "from" 4 alone runs 4 to 10.
std::optional<AnimationValue> BasicAnimation::valueAt(double elapsed, const AnimationValue& model) const
{
    AnimationValue from = model;
    AnimationValue to = model;
    // The pairs are tested before the single values; when from and to are both set, by is ignored.
    if (fromValue && toValue) {
        from = *fromValue;
        to = *toValue;
    } else if (fromValue && byValue) {
        from = *fromValue;
        to = addValue(from, *byValue);
    } else if (toValue && byValue) {
        to = *toValue;
        // Extrapolating to -1 subtracts: with to = 10 and by = 3 the sum is 13, and 10 + (13 - 10)
        // * -1 gives a start of 7.
        from = lerp(to, addValue(to, *byValue), -1);
    } else if (fromValue) {
        from = *fromValue;
    } else if (toValue) {
        to = *toValue;
    } else if (byValue) {
        to = addValue(model, *byValue);
    }
    double f = passFraction(elapsed);
    if (timingFunction) {
        f = timingFunction->evaluate(f);
    }
    return lerp(from, to, f);
}

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::withKeyPath(std::string keyPath)
{
    auto a = std::make_shared<KeyframeAnimation>();
    a->keyPath = std::move(keyPath);
    return a;
}

std::shared_ptr<Animation> KeyframeAnimation::copy() const
{
    return std::make_shared<KeyframeAnimation>(*this);
}

// Finds the pair of values around the current fraction and blends between them. The model plays no
// part; with no values there is nothing to present, and the caller keeps what it had.
std::optional<AnimationValue> KeyframeAnimation::valueAt(double elapsed, const AnimationValue& /*model*/) const
{
    const size_t n = values.size();
    if (n == 0) {
        return std::nullopt;
    }
    if (n == 1) {
        return values[0];
    }
    // Key times that do not fit the values (count, order, range) are
    // replaced by even spacing.
    std::vector<double> times = keyTimes;
    bool fits = times.size() == n;
    for (size_t i = 0; fits && i < n; ++i) {
        fits = times[i] >= 0 && times[i] <= 1 && (i == 0 || times[i] >= times[i - 1]);
    }
    if (!fits) {
        times.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // Three values get times 0, 0.5 and 1. A single value has already returned, so n - 1
            // is never zero.
            times[i] = static_cast<double>(i) / static_cast<double>(n - 1);
        }
    }
    // Two easings can apply in turn: timingFunction bends time over the whole pass, and
    // timingFunctions[i] then bends it inside one segment.
    double t = passFraction(elapsed);
    if (timingFunction) {
        t = timingFunction->evaluate(t);
    }
    if (t <= times.front()) {
        return values.front();
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        // The first segment whose end is not yet passed is taken. With values 0, 10, 20 at times
        // 0, 0.25, 1, t = 0.4 falls in the second: local is 0.15 / 0.75 = 0.2 and the result 12.
        // Two equal key times make a jump: at that time the earlier value shows, just after it the
        // later one.
        if (t <= times[i + 1]) {
            const double span = times[i + 1] - times[i];
            double local = span > 0 ? (t - times[i]) / span : 1;
            // The list may be shorter than the number of segments; those without an entry run
            // linearly.
            if (i < timingFunctions.size()) {
                local = timingFunctions[i].evaluate(local);
            }
            return lerp(values[i], values[i + 1], local);
        }
    }
    // Reached when the last key time is below 1, or when the whole-pass curve overshoots: the last
    // value holds.
    return values.back();
}

// The key path is one that presentable() knows but modelValue() has no value for, so
// presentationValue() gives nothing for a transition.
std::shared_ptr<Transition> Transition::make(Kind kind, Direction direction)
{
    auto t = std::make_shared<Transition>();
    t->keyPath = "transition";
    t->kind = kind;
    t->direction = direction;
    return t;
}

std::shared_ptr<Animation> Transition::copy() const
{
    return std::make_shared<Transition>(*this);
}

// ---- Layer ----------------------------------------------------------------------

Layer::~Layer()
{
    // A layer that goes away takes its animations with it: each one hears
    // it stopped, once. The animator is the main thread's; a layer dropped
    // elsewhere hands its ends over.
    std::vector<uint64_t> ids;
    // Ids are copied out because the posted block runs after this layer is gone and must not touch
    // it.
    for (const Running& r : running_) {
        ids.push_back(r.id);
    }
    if (ids.empty()) {
        return;
    }
    if (isMainThread()) {
        for (uint64_t id : ids) {
            Animator::shared().ended(id, false);
        }
        return;
    }
    dispatch::async(dispatch::mainQueue(), [ids] {
        for (uint64_t id : ids) {
            Animator::shared().ended(id, false);
        }
    });
}

// With a view, geometry belongs to the view. Otherwise the bounds size is centred on zero,
// transformed about that centre and moved to position_. Size 20 x 10 at position (50, 50) with
// scale 2 becomes (-20, -10, 40, 20) and then (30, 40, 40, 20). The origin of bounds_ has no
// effect.
Rect Layer::frame() const
{
    if (auto v = view()) {
        return v->frame();
    }
    const Rect local = Rect::make(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width,
                                  bounds_.size.height);
    return apply(local, transform_).offsetBy(position_.x, position_.y);
}

void Layer::setFrame(const Rect& frame)
{
    if (auto v = view()) {
        v->setFrame(frame);
        return;
    }
    if (detail::onMainThread("Layer::setFrame")) {
        position_ = {frame.midX(), frame.midY()};
        // Only the size is replaced; the origin of bounds_ stays as it was.
        bounds_.size = frame.standardized().size;
    }
}

void Layer::setBounds(const Rect& bounds)
{
    if (auto v = view()) {
        v->setBounds(bounds);
    } else if (detail::onMainThread("Layer::setBounds")) {
        bounds_ = bounds;
    }
}

void Layer::setPosition(const Point& position)
{
    if (auto v = view()) {
        v->setCenter(position);
    } else if (detail::onMainThread("Layer::setPosition")) {
        position_ = position;
    }
}

void Layer::setTransform(const AffineTransform& transform)
{
    if (auto v = view()) {
        v->setTransform(transform);
    } else if (detail::onMainThread("Layer::setTransform")) {
        transform_ = transform;
    }
}

void Layer::setOpacity(double opacity)
{
    if (auto v = view()) {
        v->setAlpha(opacity);
    } else if (detail::onMainThread("Layer::setOpacity")) {
        opacity_ = opacity;
    }
}

// Unlike the geometry and opacity setters, this one keeps its value in the layer even when there
// is a view.
void Layer::setMasksToBounds(bool masks)
{
    if (detail::onMainThread("Layer::setMasksToBounds")) {
        masksToBounds_ = masks;
    }
}

// Stamps out setters that store straight into the layer, view or not, and do nothing when the
// main-thread check fails. #Name puts the setter's own name into that check; Type is a parameter
// so that larger values can be taken by reference.
#define FW_UI_LAYER_SETTER(Name, member, Type)                                                                        \
    void Layer::Name(Type value)                                                                                      \
    {                                                                                                                 \
        if (detail::onMainThread("Layer::" #Name)) {                                                                  \
            member = value;                                                                                           \
        }                                                                                                             \
    }

FW_UI_LAYER_SETTER(setCornerRadius, cornerRadius_, double)
FW_UI_LAYER_SETTER(setBorderWidth, borderWidth_, double)
FW_UI_LAYER_SETTER(setBorderColor, borderColor_, const Color&)
FW_UI_LAYER_SETTER(setShadowColor, shadowColor_, const Color&)
FW_UI_LAYER_SETTER(setShadowOpacity, shadowOpacity_, double)
FW_UI_LAYER_SETTER(setShadowOffset, shadowOffset_, const Size&)
FW_UI_LAYER_SETTER(setShadowRadius, shadowRadius_, double)
#undef FW_UI_LAYER_SETTER

void Layer::setContents(std::optional<Image> contents)
{
    if (detail::onMainThread("Layer::setContents")) {
        contents_ = std::move(contents);
    }
}

namespace {

// Decides only whether addAnimation logs a line. What is really presented is settled by
// modelValue, so a key path added to one belongs in the other as well; "transition" is the one
// listed here without a model value.
bool presentable(const std::string& keyPath)
{
    static const char* const known[] = {"opacity",
                                        "position",
                                        "position.x",
                                        "position.y",
                                        "bounds",
                                        "transform",
                                        "transform.scale",
                                        "transform.scale.x",
                                        "transform.scale.y",
                                        "transform.rotation",
                                        "transform.rotation.z",
                                        "backgroundColor",
                                        "transition"};
    return std::find(std::begin(known), std::end(known), keyPath) != std::end(known);
}

} // namespace

// Takes a copy, so later changes to the caller's object do not reach the running animation. The
// layer must be owned by a shared_ptr, since shared_from_this throws otherwise.
void Layer::addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key)
{
    if (!animation || !detail::onMainThread("Layer::addAnimation")) {
        return;
    }
    std::shared_ptr<Animation> copy = animation->copy();
    if (!presentable(copy->keyPath)) {
        SystemLog("Debug: an animation of \"%s\" is kept and timed but presents nothing", copy->keyPath.c_str());
    }
    std::string name = key;
    if (name.empty()) {
        // Unnamed animations get a fresh name, so they run side by side instead of replacing one
        // another. The leading \x01 is what animationKeys() uses to leave them out.
        name = "\x01unnamed-" + std::to_string(++unnamed_);
    } else {
        // A key holds one animation at a time. The old one is ended first, as not finished, so its
        // stop is posted before the new one is registered.
        removeAnimationForKey(name);
    }
    const uint64_t id = Animator::shared().started(shared_from_this(), copy);
    running_.push_back(Running{name, copy, id});
}

void Layer::removeAnimationForKey(const std::string& key)
{
    if (!detail::onMainThread("Layer::removeAnimationForKey")) {
        return;
    }
    auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
    if (it == running_.end()) {
        return;
    }
    // Read before the erase, which invalidates the iterator.
    const uint64_t id = it->id;
    running_.erase(it);
    Animator::shared().ended(id, false);
}

void Layer::removeAllAnimations()
{
    if (!detail::onMainThread("Layer::removeAllAnimations")) {
        return;
    }
    std::vector<Running> all;
    // The list is emptied in one move before the ends are reported, so the loop does not depend on
    // running_.
    all.swap(running_);
    for (const Running& r : all) {
        Animator::shared().ended(r.id, false);
    }
}

// Returns the running copy, not the object that was passed to addAnimation.
std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const
{
    for (const Running& r : running_) {
        if (r.key == key) {
            return r.animation;
        }
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const
{
    std::vector<std::string> keys;
    for (const Running& r : running_) {
        if (r.key.empty() || r.key[0] != '\x01') {
            keys.push_back(r.key);
        }
    }
    return keys;
}

// The value without animations, read from the layer's own members except for the background
// colour, which comes from the view. An unknown key path gives nothing.
std::optional<AnimationValue> Layer::modelValue(const std::string& keyPath) const
{
    const auto v = view();
    const AffineTransform t = transform_;
    if (keyPath == "opacity") {
        return opacity_;
    }
    if (keyPath == "position") {
        return position_;
    }
    if (keyPath == "position.x") {
        return position_.x;
    }
    if (keyPath == "position.y") {
        return position_.y;
    }
    if (keyPath == "bounds") {
        return bounds_;
    }
    if (keyPath == "transform") {
        return t;
    }
    if (keyPath == "transform.scale" || keyPath == "transform.scale.x") {
        // Scale and rotation are recovered from the matrix. For scale 2 with a quarter turn a = 0
        // and b = 2, so the scale is hypot(0, 2) = 2 and the angle atan2(2, 0), or pi / 2. Being a
        // length, the scale is never negative.
        return std::hypot(t.a, t.b);
    }
    if (keyPath == "transform.scale.y") {
        return std::hypot(t.c, t.d);
    }
    if (keyPath == "transform.rotation" || keyPath == "transform.rotation.z") {
        return std::atan2(t.b, t.a);
    }
    if (keyPath == "backgroundColor") {
        return v && v->backgroundColor() ? *v->backgroundColor() : Color::clearColor();
    }
    return std::nullopt;
}

// Folds the running animations for one key path over its model value, in the order they were
// added. Each starts from what the earlier ones left: on a model of 0, two "by 10" animations both
// halfway give 5, then 5 to 15 at one half, which is 10. The time is a parameter so that a whole
// and its part are read at the same instant.
std::optional<AnimationValue> Layer::presentedAt(const std::string& keyPath, VPLTime__t now) const
{
    std::optional<AnimationValue> value;
    // A part of a value with no animation of its own follows the whole.
    const auto part = [&](const std::string& whole, auto read) -> std::optional<AnimationValue> {
        // Recurses once at most: the wholes asked for are "position" and "transform", and neither
        // is a part of anything.
        const auto w = presentedAt(whole, now);
        if (!w) {
            return std::nullopt;
        }
        return read(*w);
    };
    bool own = false;
    for (const Running& r : running_) {
        const std::string& p = r.animation->keyPath;
        // The two rotation names are one and the same here; "transform.scale" and
        // "transform.scale.x" are matched separately.
        own = own || p == keyPath || (keyPath == "transform.rotation.z" && p == "transform.rotation") ||
              (keyPath == "transform.rotation" && p == "transform.rotation.z");
    }
    if (!own) {
        if (keyPath == "position.x") {
            return part("position", [](const AnimationValue& w) { return AnimationValue(std::get<Point>(w).x); });
        }
        if (keyPath == "position.y") {
            return part("position", [](const AnimationValue& w) { return AnimationValue(std::get<Point>(w).y); });
        }
        if (keyPath == "transform.scale" || keyPath == "transform.scale.x" || keyPath == "transform.scale.y" ||
            keyPath == "transform.rotation" || keyPath == "transform.rotation.z") {
            return part("transform", [&](const AnimationValue& w) {
                const auto& t = std::get<AffineTransform>(w);
                if (keyPath == "transform.scale.y") {
                    return AnimationValue(std::hypot(t.c, t.d));
                }
                // rfind from position 0 is a prefix test, so it takes both rotation names.
                if (keyPath.rfind("transform.rotation", 0) == 0) {
                    return AnimationValue(std::atan2(t.b, t.a));
                }
                return AnimationValue(std::hypot(t.a, t.b));
            });
        }
    }
    value = modelValue(keyPath);
    if (!value) {
        return std::nullopt;
    }
    for (const Running& r : running_) {
        const std::string& p = r.animation->keyPath;
        const bool same = p == keyPath || (keyPath == "transform.rotation.z" && p == "transform.rotation") ||
                          (keyPath == "transform.rotation" && p == "transform.rotation.z");
        if (!same) {
            continue;
        }
        const VPLTime__t start = Animator::shared().startTime(r.id);
        // A start of 0 means the Animator does not know the id. Before its start an animation
        // shows only if it fills backwards, and then at elapsed 0.
        if (start == 0 || (now < start && !r.animation->fillsBackwards)) {
            continue;
        }
        const double elapsed = now < start ? 0.0 : static_cast<double>(now - start) / 1e6;
        // Past its end an animation presents nothing even if no tick has removed it yet, so the
        // layer falls back to the model value on time.
        if (elapsed >= r.animation->totalDuration()) {
            continue;
        }
        if (auto v = r.animation->valueAt(elapsed, *value)) {
            value = v;
        }
    }
    return value;
}

std::optional<AnimationValue> Layer::presentationValue(const std::string& keyPath) const
{
    return presentedAt(keyPath, layerNow());
}

// ---- Animator -------------------------------------------------------------------

struct Animator::Entry {
    std::weak_ptr<Layer> layer;
    std::shared_ptr<Animation> animation;
    VPLTime__t start = 0;
    VPLTime__t end = 0;
    bool startCalled = false;
};

// Ids whose ends are awaited together. finished turns false as soon as one of them ends unfinished
// and stays so.
struct Animator::Group {
    std::vector<uint64_t> waiting;
    bool finished = true;
    std::function<void(bool)> completion;
};

Animator& Animator::shared()
{
    static Animator animator;
    return animator;
}

// Animations still waiting for their begin offset are counted too.
size_t Animator::runningCount() const
{
    return entries_.size();
}

VPLTime__t Animator::startTime(uint64_t id) const
{
    auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second->start;
}

// Registers an animation and returns the id for its end. No delegate is called here: even with no
// offset, the start is reported from a later tick.
uint64_t Animator::started(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Animation>& animation)
{
    auto entry = std::make_shared<Entry>();
    entry->layer = layer;
    entry->animation = animation;
    entry->start = layerNow() + micros(animation->beginOffset);
    const VPLTime__t total = micros(animation->totalDuration());
    entry->end = entry->start + total;
    const uint64_t id = nextId_++;
    entries_[id] = entry;
    schedule();
    return id;
}

// Takes an animation off the books and posts its stop. An id already gone returns at once, so
// removal, a tick and the layer's destructor may all report the same end and the delegate hears
// one. The layer's running_ list is left to the caller.
void Animator::ended(uint64_t id, bool finished)
{
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        return;
    }
    // The local reference keeps the entry alive after the erase, until the posted block has run.
    std::shared_ptr<Entry> entry = it->second;
    entries_.erase(it);
    std::vector<std::function<void(bool)>> completions;
    std::vector<bool> results;
    for (auto g = groups_.begin(); g != groups_.end();) {
        auto& waiting = (*g)->waiting;
        if (std::find(waiting.begin(), waiting.end(), id) != waiting.end()) {
            std::erase(waiting, id);
            (*g)->finished = (*g)->finished && finished;
            // The completion waits for the last id. For ids 4 and 5, ended(4, false) leaves 5
            // waiting, and ended(5, true) then completes with false.
            if (waiting.empty()) {
                completions.push_back((*g)->completion);
                results.push_back((*g)->finished);
                g = groups_.erase(g);
                continue;
            }
        }
        ++g;
    }
    // resetForTesting() raises the generation, which turns blocks posted earlier into no-ops.
    const uint64_t generation = generation_;
    dispatch::async(dispatch::mainQueue(), [entry, finished, completions, results, generation] {
        if (generation != Animator::shared().generation_) {
            return;
        }
        if (auto delegate = entry->animation->delegate.lock()) {
            delegate->animationDidStop(*entry->animation, finished);
        }
        for (size_t i = 0; i < completions.size(); ++i) {
            if (completions[i]) {
                completions[i](results[i]);
            }
        }
    });
}

// Calls the completion once the given animations have ended. Ids that are already over are
// dropped, however they ended; if none is left, the completion still comes through the queue, with
// true, and never inside this call.
void Animator::whenEnded(std::vector<uint64_t> ids, std::function<void(bool)> completion)
{
    std::erase_if(ids, [this](uint64_t id) { return entries_.count(id) == 0; });
    if (ids.empty()) {
        if (completion) {
            const uint64_t generation = generation_;
            dispatch::async(dispatch::mainQueue(), [completion, generation] {
                if (generation == Animator::shared().generation_) {
                    completion(true);
                }
            });
        }
        return;
    }
    auto group = std::make_shared<Group>();
    group->waiting = std::move(ids);
    group->completion = std::move(completion);
    groups_.push_back(group);
}

// Queues one tick at most, so ten animations started in one go share a single pass.
void Animator::schedule()
{
    if (tickQueued_) {
        return;
    }
    tickQueued_ = true;
    const uint64_t generation = generation_;
    dispatch::async(dispatch::mainQueue(), [generation] {
        if (generation == Animator::shared().generation_) {
            Animator::shared().tick();
        }
    });
}

// Reports due starts and ends, then sets one timer for the next such moment. It runs from the
// queue after a start and from that timer.
void Animator::tick()
{
    tickQueued_ = false;
    const VPLTime__t now = layerNow();
    // Due entries are collected first because ended() erases from entries_, which must not happen
    // while it is being walked.
    std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> due;
    for (const auto& [id, entry] : entries_) {
        if (!entry->startCalled && now >= entry->start) {
            // Set before the call is posted, so a later tick cannot report the start again. A
            // zero-length animation starts and ends in the same tick, with its start posted first.
            entry->startCalled = true;
            const std::shared_ptr<Animation> animation = entry->animation;
            dispatch::async(dispatch::mainQueue(), [animation] {
                if (auto delegate = animation->delegate.lock()) {
                    delegate->animationDidStart(*animation);
                }
            });
        }
        if (now >= entry->end) {
            due.emplace_back(id, entry);
        }
    }
    for (const auto& [id, entry] : due) {
        if (auto layer = entry->layer.lock()) {
            std::erase_if(layer->running_, [id = id](const Layer::Running& r) { return r.id == id; });
        }
        ended(id, true);
    }
    VPLTime__t next = std::numeric_limits<VPLTime__t>::max();
    for (const auto& [id, entry] : entries_) {
        // What remains lies after now: an entry already begun waits for its end, another for its
        // start. An entry due 250000 microseconds from now gives a timer of 0.25 seconds.
        next = std::min(next, entry->startCalled ? entry->end : entry->start);
    }
    // A tick from the queue may find the previous timer still pending; it is replaced so that only
    // one is outstanding.
    if (timer_) {
        std::static_pointer_cast<Timer>(timer_)->invalidate();
        timer_.reset();
    }
    // Endless animations sit beyond this limit and need no wake-up; they run until removed or
    // finished by finishAll().
    if (next != std::numeric_limits<VPLTime__t>::max() && next < std::numeric_limits<VPLTime__t>::max() / 8) {
        const double seconds = static_cast<double>(next - now) / 1e6;
        timer_ = Timer::scheduledOn(RunLoop::mainRunLoop(), seconds, false,
                                    [](Timer&) { Animator::shared().tick(); });
    }
}

// Ends everything at once as finished, endless animations included, and then runs the pending work
// so that the stops are delivered before it returns.
void Animator::finishAll()
{
    if (!detail::onMainThread("Animator::finishAll")) {
        return;
    }
    // Works on a copy because the start calls below are made directly and may add or remove
    // animations. One removed that way is skipped by ended(), which no longer finds its id.
    std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> all(entries_.begin(), entries_.end());
    for (const auto& [id, entry] : all) {
        if (!entry->startCalled) {
            entry->startCalled = true;
            if (auto delegate = entry->animation->delegate.lock()) {
                delegate->animationDidStart(*entry->animation);
            }
        }
        if (auto layer = entry->layer.lock()) {
            std::erase_if(layer->running_, [id = id](const Layer::Running& r) { return r.id == id; });
        }
        ended(id, true);
    }
    RunLoop::mainRunLoop()->runPendingForTesting();
}

void Animator::resetForTesting()
{
    // nextId_ keeps counting, so ids that layers still hold cannot match new animations;
    // startTime() gives 0 for them and they present nothing.
    ++generation_;
    entries_.clear();
    groups_.clear();
    // A tick already queued will now return without clearing this flag, and schedule() would then
    // never queue another.
    tickQueued_ = false;
    if (timer_) {
        std::static_pointer_cast<Timer>(timer_)->invalidate();
        timer_.reset();
    }
}

} // namespace fw::ui
