// The viewer's control panel: a 174-point square in the bottom-right corner
// with the mode button (play or pause for videos, the mode switch of
// multi-angle, free-focus and sound photos) and the add-to-album, delete,
// download and e-mail share buttons. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_ui_view.h"

// Each operation is optional: the panel calls only those the delegate names
// in controlPanelOptionalMethods().
class VQLViewerControlPanelProtocol {
public:
    static constexpr unsigned kPlay = 1u << 0;
    static constexpr unsigned kDelete = 1u << 1;
    static constexpr unsigned kAlbum = 1u << 2;
    static constexpr unsigned kDownload = 1u << 3;
    static constexpr unsigned kOrvoShare = 1u << 4;
    virtual ~VQLViewerControlPanelProtocol() = default;
    virtual unsigned controlPanelOptionalMethods() const { return 0; }
    virtual void didClickViewerControlPanelPlay(fw::ui::Button& /*button*/) {}
    virtual void didClickViewerControlPanelDelete(fw::ui::Button& /*button*/) {}
    virtual void didClickViewerControlPanelAbum(fw::ui::Button& /*button*/) {}
    virtual void didClickViewerControlPanelDownload(fw::ui::Button& /*button*/) {}
    virtual void didClickViewerControlPanelOrvoShare(fw::ui::Button& /*button*/) {}
};

class VQLViewerControlPanel : public fw::ui::View {
public:
    static constexpr const char* kLogClass = "VQLViewerControlPanel";
    static constexpr const char* kNib = "VQLViewerControlPanel";
    static constexpr double kSide = 174;

    // The panel of the interface file "VQLViewerControlPanel".
    static std::shared_ptr<VQLViewerControlPanel> init();

    std::shared_ptr<VQLViewerControlPanelProtocol> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VQLViewerControlPanelProtocol> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<fw::ui::Button> playButton() const { return playButton_.lock(); }
    std::shared_ptr<fw::ui::Button> albumButton() const { return albumButton_.lock(); }
    std::shared_ptr<fw::ui::Button> deleteButton() const { return deleteButton_.lock(); }
    std::shared_ptr<fw::ui::Button> shareButton() const { return shareButton_.lock(); }
    std::shared_ptr<fw::ui::Button> downloadButton() const { return downloadButton_.lock(); }
    bool isModeOn() const { return isModeOn_; }

    // The buttons' actions.
    void didClickPlaybutton(fw::ui::Button& button);
    void didClickDeleteButton(fw::ui::Button& button);
    void didClickAlbumButton(fw::ui::Button& button);
    void didClickDownloadButton(fw::ui::Button& button);
    void didClickOrvoShareButton(fw::ui::Button& button);

    // The album, delete, download and share buttons hide while the mode is
    // on or when told to.
    void showSubButton(bool show);
    void setSubButtonAlpha(double alpha);
    // The play button by the photo's media type (0 video, 1 photo, 2-4 the
    // three photo modes, 5 and above none).
    void setMediaType(int32_t mediaType);
    void showPlayButton();
    void showPauseButton();
    void hidePlayButton();
    void setInteractiveModeOn();
    void setInteractiveModeOff();
    void setInteractiveMode(bool on);

    // For the interface file.
    void connect(const std::shared_ptr<fw::ui::Button>& play, const std::shared_ptr<fw::ui::Button>& album,
                 const std::shared_ptr<fw::ui::Button>& deleteButton, const std::shared_ptr<fw::ui::Button>& download,
                 const std::shared_ptr<fw::ui::Button>& share);

private:
    void setPlayImages(const char* normal, const char* highlighted, const char* selected);

    std::weak_ptr<VQLViewerControlPanelProtocol> delegate_;
    std::weak_ptr<fw::ui::Button> playButton_;
    std::weak_ptr<fw::ui::Button> albumButton_;
    std::weak_ptr<fw::ui::Button> deleteButton_;
    std::weak_ptr<fw::ui::Button> downloadButton_;
    std::weak_ptr<fw::ui::Button> shareButton_;
    bool isModeOn_ = false;
};
