// A page view controller of the scroll style: one page at a time in a
// paging scroll view, its neighbours asked of the data source (none: no
// page there, so without a data source no swipe moves it). A user's swipe
// moves to a neighbour with the delegate told; pages set in code tell no
// delegate. It calls its pages' appearance methods itself. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fw_ui_controller.h"
#include "fw_ui_scroll.h"

namespace fw::ui {

class PageViewController;

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    virtual std::shared_ptr<ViewController> viewControllerBefore(PageViewController&,
                                                                 const std::shared_ptr<ViewController>& page) = 0;
    virtual std::shared_ptr<ViewController> viewControllerAfter(PageViewController&,
                                                                const std::shared_ptr<ViewController>& page) = 0;
};

// Every method optional.
class PageViewControllerDelegate {
public:
    virtual ~PageViewControllerDelegate() = default;
    virtual void willTransitionTo(PageViewController&, const std::vector<std::shared_ptr<ViewController>>& /*pending*/)
    {
    }
    virtual void didFinishAnimating(PageViewController&, bool /*finished*/,
                                    const std::vector<std::shared_ptr<ViewController>>& /*previous*/,
                                    bool /*completed*/)
    {
    }
};

enum class PageViewControllerTransitionStyle { pageCurl, scroll };
enum class PageViewControllerNavigationOrientation { horizontal, vertical };
enum class PageViewControllerSpineLocation { none, min, mid, max };
enum class PageViewControllerNavigationDirection { forward, reverse };

class PageViewController : public ViewController {
public:
    // Only the horizontal scroll style is built; the others are kept as
    // values.
    explicit PageViewController(
        PageViewControllerTransitionStyle style = PageViewControllerTransitionStyle::scroll,
        PageViewControllerNavigationOrientation orientation = PageViewControllerNavigationOrientation::horizontal,
        PageViewControllerSpineLocation spine = PageViewControllerSpineLocation::none);
    ~PageViewController() override;

    PageViewControllerTransitionStyle transitionStyle() const { return style_; }
    PageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }
    PageViewControllerSpineLocation spineLocation() const { return spine_; }

    std::shared_ptr<PageViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<PageViewControllerDataSource> dataSource);
    std::shared_ptr<PageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PageViewControllerDelegate> delegate);

    // No delegate calls; completion(true) at once, or 0.3 s of the clock
    // later when animated.
    void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& pages,
                            PageViewControllerNavigationDirection direction, bool animated,
                            std::function<void(bool)> completion);
    std::vector<std::shared_ptr<ViewController>> viewControllers() const;

    // The paging view a finger swipes.
    std::shared_ptr<ScrollView> scrollView();

    void viewDidLoad() override;

private:
    class Pager;
    void place();
    void land();
    // By value: the old page may be the one held as current.
    void show(std::shared_ptr<ViewController> page, std::shared_ptr<ViewController> old);

    PageViewControllerTransitionStyle style_;
    PageViewControllerNavigationOrientation orientation_;
    PageViewControllerSpineLocation spine_;
    std::weak_ptr<PageViewControllerDataSource> dataSource_;
    std::weak_ptr<PageViewControllerDelegate> delegate_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<Pager> pager_;
    std::shared_ptr<ViewController> current_;
    std::shared_ptr<ViewController> before_;
    std::shared_ptr<ViewController> after_;
    bool placing_ = false;
    bool announced_ = false;
};

} // namespace fw::ui
