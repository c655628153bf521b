// Mediators that record what they were made on and asked for, one list for
// all mediators the installed maker made.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yub_mediator.h"

class RecordingMediators {
public:
    struct Request {
        std::shared_ptr<fw::ui::ViewController> root;
        int64_t tag = 0;
        bool animated = false;
        fw::Dictionary data;
        bool withCompletion = false;
    };

    // Installs the maker; the maker is removed when this object goes.
    RecordingMediators()
    {
        YUBMediator::installMaker([state = state_](const std::shared_ptr<fw::ui::ViewController>& root) {
            return std::make_shared<Recording>(state, root);
        });
    }
    ~RecordingMediators() { YUBMediator::installMaker(nullptr); }
    RecordingMediators(const RecordingMediators&) = delete;
    RecordingMediators& operator=(const RecordingMediators&) = delete;

    std::vector<Request> requests() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->requests;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Request> requests;
    };
    class Recording final : public YUBMediator {
    public:
        Recording(std::shared_ptr<State> state, std::shared_ptr<fw::ui::ViewController> root)
            : state_(std::move(state)), root_(std::move(root))
        {
        }
        void requestNavigationWithTag(int64_t tag, bool animated, const fw::Dictionary& data,
                                      std::function<void()> completion) override
        {
            std::lock_guard lock(state_->mutex);
            state_->requests.push_back(Request{root_, tag, animated, data, static_cast<bool>(completion)});
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<fw::ui::ViewController> root_;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
