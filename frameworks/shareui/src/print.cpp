// Printing without a printer: the options come up in a window of their own,
// and a print renders what was given (the picture the bytes hold, or the
// formatter's view as the screen shows it) to a PNG in the Outbox.
#include <cstdlib>
#include <cstring>

#include "fw_graphics.h"
#include "fw_queue.h"
#include "fw_ui_renderer.h"
#include "fw_imageio.h"
#include "fw_shareui.h"
#include "share_files.h"

namespace fw::shareui {

std::shared_ptr<PrintInteractionController> PrintInteractionController::sharedPrintController()
{
    static const std::shared_ptr<PrintInteractionController> shared = std::make_shared<PrintInteractionController>();
    return shared;
}

bool PrintInteractionController::isPrintingAvailable()
{
    const char* raw = std::getenv("ZAZ_PRINTING");
    if (raw == nullptr) {
        return true;
    }
    return std::strcmp(raw, "0") != 0 && strcasecmp(raw, "false") != 0 && strcasecmp(raw, "no") != 0;
}

bool PrintInteractionController::canPrintData(const Data& data)
{
    std::optional<imageio::ImageSource> source = imageio::ImageSource::fromData(data);
    return source && source->type().has_value() && source->count() > 0;
}

void PrintInteractionController::setPrintingItem(std::optional<Data> item)
{
    item_ = std::move(item);
    if (item_) {
        formatter_.reset();
    }
}

void PrintInteractionController::setPrintFormatter(std::shared_ptr<ui::View> view)
{
    formatter_ = std::move(view);
    if (formatter_) {
        item_.reset();
    }
}

bool PrintInteractionController::presentAnimated(bool, Completion completion)
{
    return present(std::move(completion));
}

bool PrintInteractionController::presentFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>&, bool,
                                                          Completion completion)
{
    return present(std::move(completion));
}

bool PrintInteractionController::presentFromRect(const ui::Rect&, const std::shared_ptr<ui::View>&, bool,
                                                 Completion completion)
{
    return present(std::move(completion));
}

bool PrintInteractionController::present(Completion completion)
{
    if (window_ || !isPrintingAvailable() || (!item_ && !formatter_)) {
        return false;
    }
    completion_ = std::move(completion);
    const ui::Rect screen = ui::Screen::main().bounds();
    window_ = ui::create<ui::Window>();
    window_->setFrame(screen);
    window_->setWindowLevel(ui::WindowLevelAlert - 1);
    window_->setBackgroundColor(ui::Color::colorWithWhite(0, 0.4));
    auto panel = ui::create<ui::View>();
    panel->setFrame(ui::Rect::make(20, screen.height() / 2 - 80, screen.width() - 40, 160));
    panel->setBackgroundColor(ui::Color::whiteColor());
    panel->layer()->setCornerRadius(10);
    window_->addSubview(panel);
    auto title = ui::create<ui::Label>();
    title->setText("Printer Options" + (printInfo_ && !printInfo_->jobName.empty() ? ": " + printInfo_->jobName
                                                                                    : std::string()));
    title->setFrame(ui::Rect::make(12, 12, panel->frame().width() - 24, 30));
    panel->addSubview(title);
    std::weak_ptr<PrintInteractionController> weakSelf = weak_from_this();
    auto button = [&](const std::string& text, double x, bool printed) {
        auto b = ui::create<ui::Button>();
        b->setTitle(text, ui::ControlState::normal);
        b->setTitleColor(ui::Color::colorWithRed(0, 0.48, 1, 1), ui::ControlState::normal);
        b->setFrame(ui::Rect::make(x, 100, 100, 44));
        b->addTarget(
            [weakSelf, printed](ui::Control&) {
                if (auto self = weakSelf.lock()) {
                    self->finish(printed);
                }
            },
            ui::ControlEvent::touchUpInside);
        panel->addSubview(b);
    };
    button("Cancel", 12, false);
    button("Print", panel->frame().width() - 112, true);
    window_->setHidden(false);
    return true;
}

void PrintInteractionController::finish(bool printed)
{
    if (!window_) {
        return;
    }
    std::shared_ptr<PrintInteractionController> keep = shared_from_this();
    if (auto d = delegate()) {
        d->printInteractionControllerWillDismissPrinterOptions(*this);
    }
    window_->setHidden(true);
    window_.reset();
    bool completed = false;
    if (printed) {
        if (auto d = delegate()) {
            d->printInteractionControllerWillStartJob(*this);
        }
        std::optional<cg::Bitmap> page;
        if (item_) {
            if (std::optional<ui::Image> image = ui::Image::fromData(*item_)) {
                page = image->cgImage();
            }
        } else if (formatter_) {
            page = cg::ScreenRenderer::renderView(*formatter_, ui::Screen::main().scale());
        }
        std::optional<std::string> folder = outboxFolder();
        if (page && folder) {
            const std::string path = *folder + "/" + detail::generatedName("print", "png");
            const Data png = cg::encodePNG(*page);
            ErrorPtr error;
            if (!png.empty() && writeFileAtomically(path, png, 0600, &error)) {
                records_.push_back(PrintRecord{printInfo_ ? printInfo_->jobName : std::string(), path});
                completed = true;
            }
        }
        if (!completed) {
            SystemLog("print: the page could not be made");
        }
    }
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
        dispatch::mainQueue().async([keep, completion, completed] { completion(*keep, completed, nullptr); });
    }
}

void PrintInteractionController::resetForTesting()
{
    if (window_) {
        window_->setHidden(true);
    }
    window_.reset();
    completion_ = nullptr;
    records_.clear();
    printInfo_.reset();
    item_.reset();
    formatter_.reset();
    delegate_.reset();
    showsPageRange_ = false;
}

} // namespace fw::shareui
