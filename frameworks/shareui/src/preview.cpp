// The file preview: the current item's picture when its file holds one the
// image reader decodes, else the file's name.
#include "fw_shareui.h"

namespace fw::shareui {

void PreviewController::setCurrentPreviewItemIndex(size_t index)
{
    index_ = index;
    if (isViewLoaded()) {
        reloadData();
    }
}

void PreviewController::viewDidLoad()
{
    auto root = view();
    root->setBackgroundColor(ui::Color::whiteColor());
    imageView_ = ui::create<ui::ImageView>();
    imageView_->setFrame(root->bounds());
    imageView_->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    root->addSubview(imageView_);
    nameLabel_ = ui::create<ui::Label>();
    nameLabel_->setFrame(ui::Rect::make(16, root->bounds().height() / 2 - 20, root->bounds().width() - 32, 40));
    nameLabel_->setTextAlignment(ui::TextAlignment::center);
    nameLabel_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleTopMargin |
                                    ui::AutoresizingFlexibleBottomMargin);
    root->addSubview(nameLabel_);
    reloadData();
}

void PreviewController::reloadData()
{
    if (!imageView_) {
        return;
    }
    std::optional<URL> url;
    if (auto source = dataSource(); source && index_ < source->numberOfPreviewItems(*this)) {
        url = source->previewItemAtIndex(*this, index_);
    }
    std::optional<ui::Image> image;
    if (url && url->isFileURL()) {
        image = ui::Image::fromFile(url->path(), 2048);
    }
    imageView_->setImage(image);
    imageView_->setHidden(!image);
    nameLabel_->setText(url && !image ? path::lastPathComponent(url->path()) : std::string());
    nameLabel_->setHidden(image.has_value());
}

} // namespace fw::shareui
