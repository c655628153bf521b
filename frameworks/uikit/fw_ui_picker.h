// A picker: components side by side, each a wheel of rows with the selected
// one in the centre band. Rows are asked of the delegate only within the
// data source's counts, and only for the rows the wheel shows. A user's
// vertical drag on a component spins it by whole rows and tells the
// delegate; a selection in code tells no one. 216 pt high by default, so it
// serves as a text field's input view. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_gestures.h"
#include "fw_ui_view.h"

namespace fw::ui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual size_t numberOfComponentsInPickerView(PickerView&) = 0;
    virtual size_t numberOfRowsInComponent(PickerView&, size_t component) = 0;
};

// Every method optional.
class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<std::string> titleForRow(PickerView&, size_t /*row*/, size_t /*component*/)
    {
        return std::nullopt;
    }
    // A view in the place of the title; `reusing` is one shown before.
    virtual std::shared_ptr<View> viewForRow(PickerView&, size_t /*row*/, size_t /*component*/,
                                             const std::shared_ptr<View>& /*reusing*/)
    {
        return nullptr;
    }
    virtual std::optional<double> widthForComponent(PickerView&, size_t /*component*/) { return std::nullopt; }
    virtual std::optional<double> rowHeightForComponent(PickerView&, size_t /*component*/) { return std::nullopt; }
    virtual void didSelectRow(PickerView&, size_t /*row*/, size_t /*component*/) {}
};

class PickerView : public View {
public:
    static constexpr double kDefaultHeight = 216;
    static constexpr double kDefaultRowHeight = 32;

    PickerView();
    void didCreate() override;

    std::shared_ptr<PickerViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<PickerViewDataSource> dataSource);
    std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PickerViewDelegate> delegate);

    size_t numberOfComponents() const { return counts_.size(); }
    size_t numberOfRowsInComponent(size_t component) const;
    // No delegate call; a row or component outside the counts is refused
    // and logged.
    void selectRow(size_t row, size_t component, bool animated);
    // -1 when the component has no rows.
    int64_t selectedRowInComponent(size_t component) const;
    void reloadAllComponents();
    void reloadComponent(size_t component);

    // Where a component's wheel lies, in the picker's coordinates.
    Rect rectForComponent(size_t component) const;
    double rowHeightForComponent(size_t component) const;
    // The title or view shown for a row now, else none.
    std::shared_ptr<View> viewForRowShown(size_t row, size_t component) const;

    void layoutSubviews() override;
    Size sizeThatFits(const Size& size) const override;

private:
    struct Shown {
        size_t row;
        std::shared_ptr<View> view;
    };
    void loadCounts();
    void spun(GestureRecognizer& recognizer);

    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    std::vector<size_t> counts_;
    std::vector<size_t> selected_;
    std::vector<std::vector<Shown>> shown_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    bool loaded_ = false;
};

} // namespace fw::ui
