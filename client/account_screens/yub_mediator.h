// The account screens' mediator: made on a view controller of the
// application (the top-most parent becomes its root), it opens the sign-in,
// sign-up, verification, welcome and get-started screens by tag. Mediators
// are made by the maker the program (or a test) installs; until then there
// is none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fw_value.h"

namespace fw::ui {
class ViewController;
}

class YUBMediator {
public:
    using Maker = std::function<std::shared_ptr<YUBMediator>(const std::shared_ptr<fw::ui::ViewController>& root)>;

    // Tags: 0 sign-in, 1 sign-up, 2 account verification, 3 back to the root,
    // 4 dismiss, 5 welcome, 6 get-started.
    static constexpr int64_t kTagSignIn = 0;
    static constexpr int64_t kTagSignUp = 1;
    static constexpr int64_t kTagWelcome = 5;

    virtual ~YUBMediator() = default;

    // A new mediator from the installed maker; none without one.
    static std::shared_ptr<YUBMediator> initWithRootViewController(const std::shared_ptr<fw::ui::ViewController>& root);
    static void installMaker(Maker maker);

    virtual void requestNavigationWithTag(int64_t tag, bool animated, const fw::Dictionary& dataDictionary,
                                          std::function<void()> completion) = 0;
};
