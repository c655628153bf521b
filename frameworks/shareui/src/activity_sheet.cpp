// The activity sheet: the system's activities that can act on the items and
// are not excluded, then the application's that can perform, each a row the
// user taps, and Cancel. The handler runs once whatever path closes it.
#include <memory>

#include "fw_assets.h"
#include "fw_dispatch.h"
#include "fw_imageio.h"
#include "fw_shareui.h"
#include "share_files.h"

namespace fw::shareui {

namespace {

constexpr double kRowHeight = 50;

bool isImageFile(const URL& url)
{
    std::optional<imageio::UniformType> type = imageio::UniformType::fromExtension(url.pathExtension());
    return type && type->conformsTo(imageio::UniformType::Kind::image);
}

std::optional<std::string> firstText(const std::vector<Value>& items)
{
    for (const Value& item : items) {
        if (std::optional<URL> url = item.asURL()) {
            return url->absoluteString();
        }
        if (std::optional<std::string> text = item.asString()) {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<Data> firstPrintable(const std::vector<Value>& items)
{
    for (const URL& url : detail::fileURLs(items)) {
        std::optional<Data> data = detail::readShared(url);
        if (data && PrintInteractionController::canPrintData(*data)) {
            return data;
        }
    }
    return std::nullopt;
}

bool systemCanAct(const std::string& type, const std::vector<Value>& items)
{
    const std::vector<URL> files = detail::fileURLs(items);
    if (type == kActivityTypeMail) {
        return !files.empty();
    }
    if (type == kActivityTypeCopy) {
        return firstText(items).has_value();
    }
    if (type == kActivityTypePrint) {
        return PrintInteractionController::isPrintingAvailable() && firstPrintable(items).has_value();
    }
    for (const URL& url : files) {
        if (isImageFile(url)) {
            return true;
        }
    }
    return false;
}

const std::vector<std::pair<std::string, std::string>>& systemActivities()
{
    static const std::vector<std::pair<std::string, std::string>> list{
        {kActivityTypeMail, "Mail"},
        {kActivityTypeCopy, "Copy"},
        {kActivityTypePrint, "Print"},
        {kActivityTypeSaveToCameraRoll, "Save Image"},
    };
    return list;
}

} // namespace

void Activity::activityDidFinish(bool completed)
{
    if (std::shared_ptr<ActivityViewController> sheet = sheet_.lock()) {
        sheet->activityFinished(activityType(), completed);
    }
}

ActivityViewController::ActivityViewController(std::vector<Value> items,
                                               std::vector<std::shared_ptr<Activity>> applicationActivities)
    : items_(std::move(items)), activities_(std::move(applicationActivities))
{
    setModalPresentationStyle(ui::ModalPresentationStyle::overCurrentContext);
}

void ActivityViewController::setExcludedActivityTypes(std::set<std::string> types)
{
    excluded_ = std::move(types);
}

std::vector<std::pair<std::string, std::string>> ActivityViewController::entries() const
{
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& [type, title] : systemActivities()) {
        if (excluded_.count(type) == 0 && systemCanAct(type, items_)) {
            shown.emplace_back(type, title);
        }
    }
    for (const auto& activity : activities_) {
        if (activity && activity->canPerformWithActivityItems(items_)) {
            shown.emplace_back(activity->activityType(), activity->activityTitle());
        }
    }
    return shown;
}

void ActivityViewController::loadView()
{
    const ui::Rect screen = ui::Screen::main().bounds();
    auto root = ui::create<ui::View>();
    root->setFrame(screen);
    root->setBackgroundColor(ui::Color::colorWithWhite(0, 0.4));
    const std::vector<std::pair<std::string, std::string>> shown = entries();
    const double height = kRowHeight * static_cast<double>(shown.size() + 1) + 8 * 3;
    auto panel = ui::create<ui::View>();
    panel->setFrame(ui::Rect::make(8, screen.height() - height, screen.width() - 16, height));
    panel->setBackgroundColor(ui::Color::colorWithRed(0.94, 0.94, 0.95, 1));
    panel->layer()->setCornerRadius(10);
    // In a popover the content is resized: the rows stay at the bottom.
    panel->setAutoresizingMask(ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleWidth);
    root->addSubview(panel);
    auto weakSelf = std::weak_ptr<ActivityViewController>(
        std::static_pointer_cast<ActivityViewController>(shared_from_this()));
    auto row = [&](const std::string& title, double y, std::function<void(ActivityViewController&)> action) {
        auto button = ui::create<ui::Button>();
        button->setTitle(title, ui::ControlState::normal);
        button->setTitleColor(ui::Color::colorWithRed(0, 0.48, 1, 1), ui::ControlState::normal);
        button->setBackgroundColor(ui::Color::whiteColor());
        button->setFrame(ui::Rect::make(8, y, panel->frame().width() - 16, kRowHeight - 2));
        button->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
        button->addTarget(
            [weakSelf, action](ui::Control&) {
                if (auto self = weakSelf.lock()) {
                    action(*self);
                }
            },
            ui::ControlEvent::touchUpInside);
        panel->addSubview(button);
    };
    double y = 8;
    for (size_t i = 0; i < shown.size(); ++i) {
        row(shown[i].second, y, [i](ActivityViewController& self) { self.choose(i); });
        y += kRowHeight;
    }
    row("Cancel", y + 8, [](ActivityViewController& self) { self.cancel(); });
    setView(root);
}

void ActivityViewController::choose(size_t index)
{
    if (acting_ || finished_) {
        return;
    }
    const std::vector<std::pair<std::string, std::string>> shown = entries();
    if (index >= shown.size()) {
        return;
    }
    acting_ = true;
    const std::string type = shown[index].first;
    for (const auto& activity : activities_) {
        if (activity && activity->activityType() == type) {
            running_ = activity;
            activity->sheet_ = std::static_pointer_cast<ActivityViewController>(shared_from_this());
            activity->prepareWithActivityItems(items_);
            activity->performActivity();
            return;
        }
    }
    performSystem(type);
}

void ActivityViewController::cancel()
{
    if (acting_ || finished_) {
        return;
    }
    acting_ = true;
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    close([self] { self->finish(std::nullopt, false); });
}

void ActivityViewController::activityFinished(const std::string& type, bool completed)
{
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    close([self, type, completed] { self->finish(type, completed); });
}

std::shared_ptr<ui::PopoverController> ActivityViewController::holdingPopover() const
{
    for (const auto& popover : ui::PopoverController::visiblePopovers()) {
        if (popover->contentViewController().get() == this) {
            return popover;
        }
    }
    return nullptr;
}

void ActivityViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Dimmed behind its rows when modal; a popover has a backdrop of its own.
    view()->setBackgroundColor(holdingPopover() ? ui::Color::clearColor() : ui::Color::colorWithWhite(0, 0.4));
}

void ActivityViewController::close(std::function<void()> then)
{
    if (std::shared_ptr<ui::PopoverController> popover = holdingPopover()) {
        popover->dismissPopoverAnimated(true);
        then();
        return;
    }
    if (presentingViewController() && presentingViewController()->presentedViewController().get() == this) {
        dismissViewController(true, std::move(then));
        return;
    }
    then();
}

void ActivityViewController::finish(std::optional<std::string> type, bool completed)
{
    if (finished_) {
        return;
    }
    finished_ = true;
    running_.reset();
    CompletionHandler handler = std::move(handler_);
    handler_ = nullptr;
    if (!handler) {
        return;
    }
    dispatch::mainQueue().async([handler, type, completed] { handler(type, completed); });
}

void ActivityViewController::performSystem(const std::string& type)
{
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    std::shared_ptr<ui::ViewController> presenter = presentingViewController();
    if (!presenter) {
        // From a popover: the composer goes over what the key window shows.
        if (std::shared_ptr<ui::Window> key = ui::Application::sharedApplication()->keyWindow()) {
            presenter = key->rootViewController();
            while (presenter && presenter->presentedViewController()) {
                presenter = presenter->presentedViewController();
            }
        }
    }
    if (type == kActivityTypeCopy) {
        if (std::optional<std::string> text = firstText(items_)) {
            ui::Pasteboard::general().setString(*text);
        }
        close([self, type] { self->finish(type, true); });
        return;
    }
    if (type == kActivityTypeMail) {
        if (!MailComposeViewController::canSendMail()) {
            close([self, type] { self->finish(type, false); });
            return;
        }
        auto composer = std::make_shared<MailComposeViewController>();
        for (const URL& url : detail::fileURLs(items_)) {
            std::optional<Data> data = detail::readShared(url);
            if (!data) {
                continue;
            }
            std::optional<imageio::UniformType> uti = imageio::UniformType::fromExtension(url.pathExtension());
            composer->addAttachmentData(*data, uti ? uti->preferredMIMEType() : "application/octet-stream",
                                        path::lastPathComponent(url.path()));
        }
        composer->setFinishHook([self, type, weak = std::weak_ptr<MailComposeViewController>(composer)](
                                    MailComposeResult result) {
            auto done = [self, type, result] {
                self->finish(type, result == MailComposeResult::sent || result == MailComposeResult::saved);
            };
            if (auto c = weak.lock(); c && c->presentingViewController()) {
                c->dismissViewController(true, done);
            } else {
                done();
            }
        });
        close([self, presenter, composer] {
            if (presenter) {
                presenter->presentViewController(composer, true, nullptr);
            }
        });
        return;
    }
    if (type == kActivityTypePrint) {
        std::optional<Data> data = firstPrintable(items_);
        const std::vector<URL> files = detail::fileURLs(items_);
        close([self, type, data, name = files.empty() ? std::string() : path::lastPathComponent(files[0].path())] {
            auto printer = PrintInteractionController::sharedPrintController();
            printer->setPrintInfo(PrintInfo{0, name, 0});
            printer->setPrintingItem(data);
            const bool shown = printer->presentAnimated(
                true, [self, type](PrintInteractionController&, bool completed, ErrorPtr) {
                    self->finish(type, completed);
                });
            if (!shown) {
                self->finish(type, false);
            }
        });
        return;
    }
    // Save each picture to the photo library, which names the new files.
    std::vector<URL> images;
    for (const URL& url : detail::fileURLs(items_)) {
        if (isImageFile(url)) {
            images.push_back(url);
        }
    }
    close([self, type, images] {
        auto library = assets::PhotoLibrary::create();
        auto left = std::make_shared<size_t>(images.size());
        auto allSaved = std::make_shared<bool>(true);
        for (const URL& url : images) {
            std::optional<Data> data = detail::readShared(url);
            if (!data) {
                *allSaved = false;
                if (--*left == 0) {
                    self->finish(type, false);
                }
                continue;
            }
            library->writeImageDataToSavedPhotosAlbum(
                *data, Dictionary{}, [self, type, library, left, allSaved](const std::optional<URL>&, const ErrorPtr& error) {
                    if (error) {
                        *allSaved = false;
                        SystemLog("share: a picture was not saved to the photo library");
                    }
                    if (--*left == 0) {
                        self->finish(type, *allSaved);
                    }
                });
        }
    });
}

} // namespace fw::shareui
