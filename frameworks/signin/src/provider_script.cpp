// The provider's answers and the kits' own sign-in screen.
#include "fw_crypto.h"
#include "fw_signin.h"

namespace fw::signin {

namespace {

ProviderScript::Answer approval(const std::string& token, std::vector<std::string> granted,
                                std::vector<std::string> declined)
{
    ProviderScript::Answer a;
    a.kind = ProviderScript::Kind::approve;
    a.token = token;
    a.granted = std::move(granted);
    a.declined = std::move(declined);
    return a;
}

} // namespace

ProviderScript& ProviderScript::shared()
{
    static ProviderScript script;
    return script;
}

void ProviderScript::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
    userApproval_.reset();
}

void ProviderScript::approve(const std::string& token, std::vector<std::string> granted,
                             std::vector<std::string> declined)
{
    Answer a = approval(token, std::move(granted), std::move(declined));
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
}

void ProviderScript::cancel()
{
    Answer a;
    a.kind = Kind::cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
}

void ProviderScript::fail(const std::string& domain, int64_t code, Dictionary userInfo)
{
    Answer a;
    a.kind = Kind::fail;
    a.domain = domain;
    a.code = code;
    a.userInfo = std::move(userInfo);
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
}

void ProviderScript::waitForUser()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(Answer{});
}

void ProviderScript::setUserApproval(const std::string& token, std::vector<std::string> granted,
                                     std::vector<std::string> declined)
{
    Answer a = approval(token, std::move(granted), std::move(declined));
    std::lock_guard<std::mutex> lock(mutex_);
    userApproval_ = std::move(a);
}

ProviderScript::Answer ProviderScript::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (answers_.empty()) {
        return Answer{};
    }
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
}

ProviderScript::Answer ProviderScript::userApproval() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (userApproval_) {
        return *userApproval_;
    }
    Answer a;
    a.kind = Kind::approve;
    std::optional<UUID> id = UUID::random();
    a.token = id ? id->UUIDString() : std::string("user-approved");
    return a;
}

void SignInScreen::viewDidLoad()
{
    auto root = view();
    root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto label = ui::create<ui::Label>();
    label->setText(title_);
    label->setFrame(ui::Rect::make(20, 60, 280, 30));
    root->addSubview(label);
    std::weak_ptr<SignInScreen> weak = std::static_pointer_cast<SignInScreen>(shared_from_this());
    double y = 120;
    for (bool approve : {true, false}) {
        auto button = ui::create<ui::Button>();
        button->setTitle(approve ? "Approve" : "Cancel", ui::ControlState::normal);
        button->setFrame(ui::Rect::make(20, y, 280, 44));
        button->addTarget(
            [weak, approve](ui::Control&) {
                if (auto self = weak.lock()) {
                    self->answer(approve);
                }
            },
            ui::ControlEvent::touchUpInside);
        root->addSubview(button);
        y += 60;
    }
}

void SignInScreen::viewWillAppear(bool /*animated*/)
{
    if (window_) {
        return;
    }
    window_ = std::make_shared<ui::Window>();
    window_->setWindowLevel(kWindowLevel);
    view()->setFrame(window_->bounds());
    window_->addSubview(view());
    window_->makeKeyAndVisible();
}

void SignInScreen::viewWillDisappear(bool /*animated*/)
{
    if (!window_) {
        return;
    }
    view()->removeFromSuperview();
    window_->setHidden(true);
    window_.reset();
}

void SignInScreen::answer(bool approved)
{
    if (!answered_) {
        return;
    }
    Answered answered = std::move(answered_);
    answered_ = nullptr;
    answered(approved);
}

} // namespace fw::signin
