/*
 * Lays out one column of rows per component, with the selected row centred in a drawn band, and
 * turns vertical drags into selection changes. loadCounts caches counts and selections from the
 * data source, at the first layout or selectRow after the source is set. selectRow and spun only
 * change selected_ and request layout; layoutSubviews then places the rows within reach and offers
 * the views already shown for reuse. counts_, selected_ and shown_ are indexed by component and
 * must keep the same length.
 */
#include <algorithm>
#include <cmath>

#include "fw_log.h"
#include "fw_ui_picker.h"
#include "fw_ui_renderer.h"

namespace fw::ui {

namespace {

// The centre band that holds the selected rows.
void drawPicker(const PickerView& picker, fw::cg::Context& ctx, const Rect& bounds)
{
    // One band crosses all the columns, so its height comes from component 0, or from the default
    // when there are no components.
    const double h = picker.numberOfComponents() > 0 ? picker.rowHeightForComponent(0) : PickerView::kDefaultRowHeight;
    const Rect band = Rect::make(bounds.minX(), bounds.midY() - h / 2, bounds.width(), h);
    ctx.setFillColor(Color::colorWithWhite(0.93, 1));
    ctx.fillRect(band);
    ctx.setFillColor(Color::colorWithWhite(0.75, 1));
    ctx.fillRect(Rect::make(band.minX(), band.minY(), band.width(), 0.5));
    ctx.fillRect(Rect::make(band.minX(), band.maxY() - 0.5, band.width(), 0.5));
}

// The initialiser runs for its side effect, registering the look while statics are set up; the
// value itself is not needed.
const bool g_pickerLookRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<PickerView>(drawPicker);
    return true;
}();

} // namespace

PickerView::PickerView()
{
    setBackgroundColor(Color::whiteColor());
    setClipsToBounds(true);
}

// The recogniser is hooked up here because shared_from_this does not work inside a constructor.
void PickerView::didCreate()
{
    pan_ = std::make_shared<PanGestureRecognizer>();
    pan_->addTarget(std::static_pointer_cast<PickerView>(shared_from_this()),
                    [](PickerView& p, GestureRecognizer& r) { p.spun(r); });
    addGestureRecognizer(pan_);
}

Size PickerView::sizeThatFits(const Size& size) const
{
    return {size.width, kDefaultHeight};
}

void PickerView::setDataSource(std::weak_ptr<PickerViewDataSource> dataSource)
{
    if (detail::onMainThread("PickerView::setDataSource")) {
        dataSource_ = std::move(dataSource);
        // Only marks the counts stale; the next layout or selectRow asks the new source.
        loaded_ = false;
        setNeedsLayout();
    }
}

void PickerView::setDelegate(std::weak_ptr<PickerViewDelegate> delegate)
{
    if (detail::onMainThread("PickerView::setDelegate")) {
        delegate_ = std::move(delegate);
        setNeedsLayout();
    }
}

// Without a source there are zero components. Selections survive a reload where they can: row 7 of
// a component that now has 5 rows becomes row 4, and an added component starts at row 0.
void PickerView::loadCounts()
{
    // Set before the source is asked, so a source that calls selectRow while answering does not
    // start a second load.
    loaded_ = true;
    auto source = dataSource();
    const size_t components = source ? source->numberOfComponentsInPickerView(*this) : 0;
    counts_.assign(components, 0);
    selected_.resize(components, 0);
    shown_.resize(components);
    for (size_t c = 0; c < components; ++c) {
        counts_[c] = source->numberOfRowsInComponent(*this, c);
        selected_[c] = counts_[c] == 0 ? 0 : std::min(selected_[c], counts_[c] - 1);
    }
}

size_t PickerView::numberOfRowsInComponent(size_t component) const
{
    return component < counts_.size() ? counts_[component] : 0;
}

void PickerView::selectRow(size_t row, size_t component, bool /*animated*/)
{
    if (!detail::onMainThread("PickerView::selectRow")) {
        return;
    }
    // A selection made before the first layout needs real counts to be checked against.
    if (!loaded_) {
        loadCounts();
    }
    if (component >= counts_.size() || row >= counts_[component]) {
        SystemLog("Programming error: PickerView::selectRow(%zu, %zu) outside the rows; refused", row, component);
        return;
    }
    selected_[component] = row;
    setNeedsLayout();
}

// An empty component stores 0 in selected_, so the count decides whether to answer -1. It does not
// trigger a load.
int64_t PickerView::selectedRowInComponent(size_t component) const
{
    if (component >= counts_.size() || counts_[component] == 0) {
        return -1;
    }
    return static_cast<int64_t>(selected_[component]);
}

void PickerView::reloadAllComponents()
{
    if (detail::onMainThread("PickerView::reloadAllComponents")) {
        // The views must go before loadCounts, whose resize can drop the entries that record them.
        // With the columns cleared, the next layout offers nothing for reuse.
        for (auto& column : shown_) {
            for (auto& s : column) {
                s.view->removeFromSuperview();
            }
            column.clear();
        }
        loadCounts();
        setNeedsLayout();
    }
}

void PickerView::reloadComponent(size_t component)
{
    if (!detail::onMainThread("PickerView::reloadComponent")) {
        return;
    }
    auto source = dataSource();
    if (!source || component >= counts_.size()) {
        SystemLog("Programming error: PickerView::reloadComponent(%zu) outside the components; refused", component);
        return;
    }
    counts_[component] = source->numberOfRowsInComponent(*this, component);
    selected_[component] = counts_[component] == 0 ? 0 : std::min(selected_[component], counts_[component] - 1);
    for (auto& s : shown_[component]) {
        s.view->removeFromSuperview();
    }
    shown_[component].clear();
    setNeedsLayout();
}

// The result is always positive, because layoutSubviews and spun divide by it; a missing, zero or
// negative answer gives the default.
double PickerView::rowHeightForComponent(size_t component) const
{
    auto d = delegate();
    const double h = (d ? d->rowHeightForComponent(const_cast<PickerView&>(*this), component) : std::nullopt)
                         .value_or(kDefaultRowHeight);
    return h > 0 ? h : kDefaultRowHeight;
}

// Components without a width of their own share what the others leave. With 320 points and three
// components, the first asking for 100, the other two get 110 each and the last starts at 210. If
// the requests use up the width, the share is 0.
Rect PickerView::rectForComponent(size_t component) const
{
    const Rect b = bounds();
    if (component >= counts_.size()) {
        return {};
    }
    auto d = delegate();
    std::vector<double> widths;
    double asked = 0;
    size_t unasked = 0;
    for (size_t c = 0; c < counts_.size(); ++c) {
        const std::optional<double> w = d ? d->widthForComponent(const_cast<PickerView&>(*this), c) : std::nullopt;
        // -1 marks a component that asked for no width.
        widths.push_back(w.value_or(-1));
        if (w) {
            asked += *w;
        } else {
            ++unasked;
        }
    }
    const double rest = unasked > 0 ? std::max(0.0, b.width() - asked) / static_cast<double>(unasked) : 0;
    double x = 0;
    for (size_t c = 0; c < component; ++c) {
        x += widths[c] < 0 ? rest : widths[c];
    }
    return Rect::make(x, 0, widths[component] < 0 ? rest : widths[component], b.height());
}

std::shared_ptr<View> PickerView::viewForRowShown(size_t row, size_t component) const
{
    if (component >= shown_.size()) {
        return nullptr;
    }
    for (const Shown& s : shown_[component]) {
        if (s.row == row) {
            return s.view;
        }
    }
    return nullptr;
}

void PickerView::layoutSubviews()
{
    if (!loaded_) {
        loadCounts();
    }
    auto d = delegate();
    const Rect b = bounds();
    for (size_t c = 0; c < counts_.size(); ++c) {
        const Rect column = rectForComponent(c);
        const double h = rowHeightForComponent(c);
        // The rows on either side of the selected one that the wheel shows,
        // never past the count.
        const auto reach = static_cast<long>(std::ceil((b.height() / 2 - h / 2) / h));
        // Signed, since selected - reach can fall below zero. An empty component gets last = -1,
        // so the row loop does not run.
        const long selected = static_cast<long>(selected_[c]);
        const long first = std::max(0L, selected - reach);
        const long last = std::min(static_cast<long>(counts_[c]) - 1, selected + reach);
        std::vector<Shown> old = std::move(shown_[c]);
        shown_[c].clear();
        for (long r = first; r <= last; ++r) {
            const auto row = static_cast<size_t>(r);
            std::shared_ptr<View> reusing;
            for (auto& o : old) {
                if (o.view && o.row == row) {
                    // Emptying the entry marks it as taken, so the clean-up after the loop removes
                    // only views whose rows are no longer shown.
                    reusing = std::exchange(o.view, nullptr);
                    break;
                }
            }
            // The delegate's view comes first; without one, a Label shows the title. An existing
            // Label for the row is reused, while any other kind of view is replaced.
            std::shared_ptr<View> view = d ? d->viewForRow(*this, row, c, reusing) : nullptr;
            if (!view) {
                auto label = std::dynamic_pointer_cast<Label>(reusing);
                if (!label) {
                    label = create<Label>();
                    label->setTextAlignment(TextAlignment::center);
                    label->setBackgroundColor(std::nullopt);
                }
                label->setText((d ? d->titleForRow(*this, row, c) : std::nullopt).value_or("?"));
                view = label;
            }
            if (reusing && reusing != view) {
                reusing->removeFromSuperview();
            }
            // At height 200 with rows of 40, the selected row starts at 80, exactly on the band,
            // and the next one at 120.
            const double y = b.midY() - h / 2 + static_cast<double>(r - selected) * h;
            view->setFrame(Rect::make(column.minX(), y, column.width(), h));
            if (view->superview().get() != this) {
                addSubview(view);
            }
            shown_[c].push_back({row, view});
        }
        for (auto& o : old) {
            if (o.view) {
                o.view->removeFromSuperview();
            }
        }
    }
}

// Acts once, when the drag ends, on its whole translation.
void PickerView::spun(GestureRecognizer& recognizer)
{
    if (recognizer.state() != GestureRecognizerState::ended) {
        return;
    }
    auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
    const Point t = pan.translationInView(this);
    const Point end = pan.locationInView(this);
    // The column is the one where the finger went down, even if it was lifted over another.
    const Point start{end.x - t.x, end.y - t.y};
    for (size_t c = 0; c < counts_.size(); ++c) {
        if (!rectForComponent(c).contains(start) || counts_[c] == 0) {
            continue;
        }
        // Dragging up brings the rows below into the band.
        const long moved = std::lround(-t.y / rowHeightForComponent(c));
        // At row height 40, a drag up by 90 points gives 2.25, so two rows further. Clamping stops
        // at the first and last rows, and a drag that ends on the same row is not reported.
        const long to = std::clamp(static_cast<long>(selected_[c]) + moved, 0L, static_cast<long>(counts_[c]) - 1);
        if (static_cast<size_t>(to) != selected_[c]) {
            selected_[c] = static_cast<size_t>(to);
            setNeedsLayout();
            if (auto d = delegate()) {
                d->didSelectRow(*this, selected_[c], c);
            }
        }
        return;
    }
}

} // namespace fw::ui
