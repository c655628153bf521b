// Test support for the photo library: a library folder inside a test's
// application root, filled with pictures and movie headers the fixture makes
// itself, changed the way a person changes it (files added, renamed,
// replaced, removed), and rescanned when the test says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_assets.h"
#include "fw_testing.h"

namespace fw::testing {

struct LibraryPicture {
    uint32_t width = 64;
    uint32_t height = 48;
    // EXIF DateTimeOriginal and DateTimeDigitized as written ("2019:05:01
    // 10:00:00"); empty: none.
    std::string dateTimeOriginal;
    // EXIF 1-8; 0: no orientation tag.
    int orientation = 0;
};

class PhotoLibraryFixture {
public:
    using Picture = LibraryPicture;

    // The folder is "<root>/PhotoLibrary" (the setting points at it while the
    // fixture lives); the library's scanner and switches start fresh and are
    // reset again at the end.
    explicit PhotoLibraryFixture(const TempAppRoot& root);
    ~PhotoLibraryFixture();
    PhotoLibraryFixture(const PhotoLibraryFixture&) = delete;
    PhotoLibraryFixture& operator=(const PhotoLibraryFixture&) = delete;

    const std::string& folder() const { return folder_; }
    std::string path(const std::string& relative) const { return folder_ + "/" + relative; }

    // Each writes a file at `relative` ("IMG_1.JPG" or "Trip/a.jpg"; folders
    // are made) and gives it a modification time one second after the
    // previous file's (from 2020-01-01 00:00:00 UTC), so library order is
    // the order of adding unless EXIF dates say otherwise.
    void addJpeg(const std::string& relative, const Picture& picture = Picture());
    // Two pictures with a multi-picture segment in the given byte order.
    void addMpo(const std::string& relative, bool bigEndian, const Picture& picture = Picture());
    // A picture, a 3GP sound stream and the trailing marker.
    void addSoundPhoto(const std::string& relative, const Picture& picture = Picture());
    // An MP4 header (ftyp, moov with mvhd) of the given length.
    void addMovie(const std::string& relative, double seconds);
    void addFile(const std::string& relative, const std::string& bytes);
    // Adds `count` files "IMG_1000.JPG", "IMG_1001.JPG", ... whose bytes
    // cycle through `pictures` (none when it is empty) and answers their
    // paths in that order.
    std::vector<std::string> addNumberedFiles(size_t count, const std::vector<std::string>& pictures);
    void addFolder(const std::string& relative);
    void removeFile(const std::string& relative);
    void renameFile(const std::string& from, const std::string& to);
    // A new file under the name, put in place in one rename (so it is a
    // different file, not the old one changed).
    void replaceFile(const std::string& relative, const std::string& bytes);
    void setModificationTime(const std::string& relative, const Date& date);

    static std::string jpegBytes(const Picture& picture);
    static std::string mpoBytes(bool bigEndian, const Picture& picture);
    static std::string soundPhotoBytes(const Picture& picture);
    static std::string movieBytes(double seconds);

    // A library object the fixture keeps.
    const std::shared_ptr<assets::PhotoLibrary>& library();
    // Rescans and returns once the rescan (and its notification) is done.
    void rescan();

    // Every photo (no movie) of the library's groups, in the library's
    // order; none when the listing has not ended within `seconds`.
    static std::optional<std::vector<assets::AssetPtr>> photoAssets(const std::shared_ptr<assets::PhotoLibrary>& library,
                                                                    double seconds);

private:
    void written(const std::string& relative);

    std::string folder_;
    std::optional<std::string> oldSetting_;
    std::shared_ptr<assets::PhotoLibrary> library_;
    int added_ = 0;
};

} // namespace fw::testing
