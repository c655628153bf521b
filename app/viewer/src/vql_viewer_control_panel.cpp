#include "vql_viewer_control_panel.h"

#include <mutex>

#include "app_log.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"

using fw::ui::Button;
using fw::ui::ControlEvent;
using fw::ui::ControlState;
using fw::ui::Rect;

namespace {

std::shared_ptr<Button> panelButton(const Rect& frame, const char* image)
{
    auto button = fw::ui::create<Button>();
    button->setFrame(frame);
    button->setImage(fw::ui::imageNamed(image), ControlState::normal);
    return button;
}

// The interface file: the play button above, the album, delete, download
// and share buttons in a row along the bottom.
void registerPanelNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(VQLViewerControlPanel::kNib, [](fw::ui::NibConnector&) {
            auto panel = fw::ui::create<VQLViewerControlPanel>();
            panel->setFrame(Rect::make(0, 0, VQLViewerControlPanel::kSide, VQLViewerControlPanel::kSide));
            auto play = panelButton(Rect::make(55, 40, 64, 64), "ico_viewer_play_n");
            auto album = panelButton(Rect::make(4, 126, 40, 40), "ico_viewer_album_n");
            auto remove = panelButton(Rect::make(46, 126, 40, 40), "ico_viewer_delete_n");
            auto download = panelButton(Rect::make(88, 126, 40, 40), "ico_viewer_download_n");
            auto share = panelButton(Rect::make(130, 126, 40, 40), "ico_viewer_share_n");
            play->setAccessibilityIdentifier("viewer.play");
            album->setAccessibilityIdentifier("viewer.album");
            remove->setAccessibilityIdentifier("viewer.delete");
            download->setAccessibilityIdentifier("viewer.download");
            share->setAccessibilityIdentifier("viewer.share");
            for (const auto& button : {play, album, remove, download, share}) {
                panel->addSubview(button);
            }
            play->addTarget(panel, [](VQLViewerControlPanel& p, fw::ui::Control& c) {
                p.didClickPlaybutton(static_cast<Button&>(c));
            }, ControlEvent::touchUpInside);
            album->addTarget(panel, [](VQLViewerControlPanel& p, fw::ui::Control& c) {
                p.didClickAlbumButton(static_cast<Button&>(c));
            }, ControlEvent::touchUpInside);
            remove->addTarget(panel, [](VQLViewerControlPanel& p, fw::ui::Control& c) {
                p.didClickDeleteButton(static_cast<Button&>(c));
            }, ControlEvent::touchUpInside);
            download->addTarget(panel, [](VQLViewerControlPanel& p, fw::ui::Control& c) {
                p.didClickDownloadButton(static_cast<Button&>(c));
            }, ControlEvent::touchUpInside);
            share->addTarget(panel, [](VQLViewerControlPanel& p, fw::ui::Control& c) {
                p.didClickOrvoShareButton(static_cast<Button&>(c));
            }, ControlEvent::touchUpInside);
            panel->connect(play, album, remove, download, share);
            return std::static_pointer_cast<fw::ui::View>(panel);
        });
    });
}

} // namespace

std::shared_ptr<VQLViewerControlPanel> VQLViewerControlPanel::init()
{
    registerPanelNib();
    std::optional<fw::ui::NibRegistry::Builder> builder = fw::ui::NibRegistry::shared().builder(kNib);
    if (!builder) {
        VQLLOG("no interface file %s", kNib);
        return nullptr;
    }
    fw::ui::ViewController owner;
    fw::ui::NibConnector connector(owner);
    return std::dynamic_pointer_cast<VQLViewerControlPanel>((*builder)(connector));
}

void VQLViewerControlPanel::connect(const std::shared_ptr<Button>& play, const std::shared_ptr<Button>& album,
                                    const std::shared_ptr<Button>& deleteButton,
                                    const std::shared_ptr<Button>& download, const std::shared_ptr<Button>& share)
{
    playButton_ = play;
    albumButton_ = album;
    deleteButton_ = deleteButton;
    downloadButton_ = download;
    shareButton_ = share;
}

void VQLViewerControlPanel::didClickPlaybutton(Button& button)
{
    auto d = delegate();
    if (d && (d->controlPanelOptionalMethods() & VQLViewerControlPanelProtocol::kPlay)) {
        d->didClickViewerControlPanelPlay(button);
    }
}

void VQLViewerControlPanel::didClickDeleteButton(Button& button)
{
    auto d = delegate();
    if (d && (d->controlPanelOptionalMethods() & VQLViewerControlPanelProtocol::kDelete)) {
        d->didClickViewerControlPanelDelete(button);
    }
}

void VQLViewerControlPanel::didClickAlbumButton(Button& button)
{
    auto d = delegate();
    if (d && (d->controlPanelOptionalMethods() & VQLViewerControlPanelProtocol::kAlbum)) {
        d->didClickViewerControlPanelAbum(button);
    }
}

void VQLViewerControlPanel::didClickDownloadButton(Button& button)
{
    auto d = delegate();
    if (d && (d->controlPanelOptionalMethods() & VQLViewerControlPanelProtocol::kDownload)) {
        d->didClickViewerControlPanelDownload(button);
    }
}

void VQLViewerControlPanel::didClickOrvoShareButton(Button& button)
{
    auto d = delegate();
    if (d && (d->controlPanelOptionalMethods() & VQLViewerControlPanelProtocol::kOrvoShare)) {
        d->didClickViewerControlPanelOrvoShare(button);
    }
}

void VQLViewerControlPanel::showSubButton(bool show)
{
    const bool hidden = isModeOn_ || !show;
    for (const auto& button : {albumButton(), deleteButton(), downloadButton(), shareButton()}) {
        if (button) {
            button->setHidden(hidden);
        }
    }
}

void VQLViewerControlPanel::setSubButtonAlpha(double alpha)
{
    for (const auto& button : {albumButton(), deleteButton(), downloadButton(), shareButton()}) {
        if (button) {
            button->setAlpha(alpha);
        }
    }
}

void VQLViewerControlPanel::setPlayImages(const char* normal, const char* highlighted, const char* selected)
{
    auto play = playButton();
    if (!play) {
        return;
    }
    play->setImage(fw::ui::imageNamed(normal), ControlState::normal);
    play->setImage(fw::ui::imageNamed(highlighted), ControlState::highlighted);
    play->setImage(fw::ui::imageNamed(selected), ControlState::selected);
}

void VQLViewerControlPanel::setMediaType(int32_t mediaType)
{
    auto play = playButton();
    if (!play) {
        return;
    }
    play->setHidden(false);
    switch (mediaType) {
    case 0:
        showPlayButton();
        break;
    case 2:
        setPlayImages("ico_viewer_multiangles_n", "ico_viewer_multiangles_p", "ico_viewer_multiangles_f");
        break;
    case 3:
        setPlayImages("ico_viewer_freefocus_n", "ico_viewer_freefocus_p", "ico_viewer_freefocus_f");
        break;
    case 4:
        setPlayImages("ico_viewer_sound_n", "ico_viewer_sound_p", "ico_viewer_sound_f");
        break;
    default:
        // 1 (a plain photo) and every later type: no mode to switch.
        hidePlayButton();
        break;
    }
    play->setNeedsLayout();
}

void VQLViewerControlPanel::showPlayButton()
{
    setPlayImages("ico_viewer_play_n", "ico_viewer_play_p", "ico_viewer_play_n");
    if (auto play = playButton()) {
        play->setHidden(false);
    }
}

void VQLViewerControlPanel::showPauseButton()
{
    setPlayImages("ico_viewer_pause_n", "ico_viewer_pause_p", "ico_viewer_pause_n");
}

void VQLViewerControlPanel::hidePlayButton()
{
    if (auto play = playButton()) {
        play->setHidden(true);
    }
}

void VQLViewerControlPanel::setInteractiveModeOn()
{
    isModeOn_ = true;
    if (auto play = playButton()) {
        play->setSelected(true);
    }
}

void VQLViewerControlPanel::setInteractiveModeOff()
{
    isModeOn_ = false;
    if (auto play = playButton()) {
        play->setSelected(false);
    }
}

void VQLViewerControlPanel::setInteractiveMode(bool on)
{
    if (on) {
        setInteractiveModeOn();
    } else {
        setInteractiveModeOff();
    }
}
