// What every screen the mediator presents keeps: the mediator (weakly) and
// the data dictionary it was given, set before its view loads.
#pragma once

#include <memory>

#include "fw_ui_controller.h"
#include "fw_value.h"

class YUBMediator;

class YUBAccountScreen : public fw::ui::ViewController {
public:
    std::shared_ptr<YUBMediator> mediator() const { return mediator_.lock(); }
    void setMediator(std::weak_ptr<YUBMediator> mediator) { mediator_ = std::move(mediator); }
    const fw::Dictionary& dataDictionary() const { return dataDictionary_; }
    void setDataDictionary(const fw::Dictionary& dataDictionary) { dataDictionary_ = dataDictionary; }

private:
    std::weak_ptr<YUBMediator> mediator_;
    fw::Dictionary dataDictionary_;
};
