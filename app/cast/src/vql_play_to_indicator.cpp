#include "vql_play_to_indicator.h"

#include "app_log.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace {

constexpr double kWidth = 240;
constexpr double kHeight = 36;

// The cast mark: a screen outline.
class CastMarkView : public View {
public:
    void drawRect(const Rect& rect) override
    {
        (void)rect;
        fw::cg::Context* ctx = currentContext();
        if (!ctx) {
            return;
        }
        ctx->setStrokeColor(Color::whiteColor());
        ctx->setLineWidth(2);
        ctx->strokeRect(Rect::make(4, 4, 20, 14));
    }
};

} // namespace

void VQLPlayToIndicator::registerNib()
{
    if (NibRegistry::shared().builder(kNib)) {
        return;
    }
    NibRegistry::shared().registerNib(kNib, [](NibConnector&) -> std::shared_ptr<View> {
        auto indicator = create<VQLPlayToIndicator>();
        indicator->setFrame(Rect::make(0, 0, kWidth, kHeight));
        indicator->setBackgroundColor(Color::blackColor().withAlpha(0.7));
        indicator->layer()->setCornerRadius(6);
        auto mark = create<CastMarkView>();
        mark->setFrame(Rect::make(6, 7, 28, 22));
        mark->setBackgroundColor(Color::clearColor());
        indicator->addSubview(mark);
        auto label = create<Label>();
        label->setFrame(Rect::make(40, 0, kWidth - 48, kHeight));
        label->setFont(Font::systemFont(14));
        label->setTextColor(Color::whiteColor());
        label->setAutoresizingMask(AutoresizingFlexibleWidth);
        indicator->addSubview(label);
        indicator->title = label;
        return indicator;
    });
}

std::shared_ptr<VQLPlayToIndicator> VQLPlayToIndicator::init()
{
    static constexpr const char* kLogClass = "VQLPlayToIndicator";
    registerNib();
    std::optional<NibRegistry::Builder> builder = NibRegistry::shared().builder(kNib);
    // The nib's views carry their own outlet: the owner only stands in for
    // the loader's signature.
    ViewController owner;
    NibConnector connector(owner);
    auto indicator = builder ? std::dynamic_pointer_cast<VQLPlayToIndicator>((*builder)(connector)) : nullptr;
    if (!indicator) {
        VQLLOG("the nib %s made no indicator", kNib);
    }
    return indicator;
}

std::shared_ptr<VQLPlayToIndicator> VQLPlayToIndicator::initWithFrame(const Rect& frame)
{
    auto indicator = create<VQLPlayToIndicator>();
    indicator->setFrame(frame);
    return indicator;
}
