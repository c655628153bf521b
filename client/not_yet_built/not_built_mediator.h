// The account screens' mediator the facade uses until the screens are
// built: it logs "not built yet" and opens nothing.
#pragma once

#include "yub_mediator.h"

class NotBuiltMediator final : public YUBMediator {
public:
    static constexpr const char* kLogClass = "YUBMediator";
    void requestNavigationWithTag(int64_t tag, bool animated, const fw::Dictionary& dataDictionary,
                                  std::function<void()> completion) override;
};
