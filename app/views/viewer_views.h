// What the content screens and the cast controller reach of the full-screen
// viewer and of the slideshow coordinator (app/viewer installs both). Until
// the viewer is installed each member logs "called before its manager is installed" once and answers
// none or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace fw::ui {
class ViewController;
}

class VQLPhoto;
class VQLPhotoDataSource;

// A viewer made for a content screen, set up before the caller pushes it.
class PhotoViewerScreen {
public:
    virtual ~PhotoViewerScreen() = default;
    // The controller to push on the navigation controller.
    virtual std::shared_ptr<fw::ui::ViewController> viewController() = 0;
    // 0 normal, 1 a video plays, 2 a slideshow runs; acted on when shown.
    virtual void setCurrentStatus(int32_t status) = 0;
    // The slideshow repeats when it reaches its end.
    virtual void setIsReplay(bool replay) = 0;
    // When its slideshow starts while a cast target is selected, the viewer
    // also sends the current photo there at once.
    virtual void setIsNeedToCastFirstPhoto(bool castFirst) = 0;
    // Moves the video seek bar and its time label (seconds).
    virtual void setSeekBarCurrentTime(float seconds) = 0;
    virtual void setCurrentIndex(int32_t index) = 0;
};

class ViewerFactory {
public:
    virtual ~ViewerFactory() = default;
    // A full-screen viewer over the data source at the start index: status
    // 0, cast-first-photo off, the bottom bar hidden when pushed. Until the
    // viewer is built: none.
    virtual std::shared_ptr<PhotoViewerScreen> makeViewer(const std::shared_ptr<VQLPhotoDataSource>& dataSource,
                                                          int32_t startIndex);
};

// One slide handed to the observers: its index in the playlist and its photo.
struct SlideshowSlide {
    int32_t index = 0;
    std::shared_ptr<VQLPhoto> photo;
};

// A display of the slideshow (the viewer, the cast controller). It shows each
// slide it is handed and then reports it as shown.
class SlideshowObserver {
public:
    virtual ~SlideshowObserver() = default;
    virtual void timesup(const SlideshowSlide& slide) = 0;
};

// The process-wide slideshow coordinator: the playlist, the current slide and
// the pacing of the slides over its registered observers. Observers are
// registered by object.
class SlideshowManagerView {
public:
    using Playlist = std::vector<std::shared_ptr<VQLPhoto>>;
    virtual ~SlideshowManagerView() = default;
    virtual void addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer);
    // The last observer to leave stops the coordinator.
    virtual void removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer);
    // The observer has shown the current slide.
    virtual void slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>& observer);
    // Starts the slide timer (the next slide after the interval) and marks
    // the slideshow running, when a playlist is set.
    virtual void startTimerOnce();
    // Not running; both timers cancelled. Observers, playlist and index stay.
    virtual void stop();
    virtual void removeAllObservers();
    virtual std::optional<Playlist> playlist();
    virtual void setPlaylist(const std::optional<Playlist>& playlist);
    virtual int32_t index();
    virtual void setIndex(int32_t index);
    virtual bool isSlideshowing();
};
