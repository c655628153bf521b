// The photo library against a real folder the tests fill, change and
// rescan: groups and assets with their final calls, refused access, stable
// asset URLs, kept thumbnails, bounded reads, change notifications,
// enumerations that keep their view while the folder changes, and saving new
// photos.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "crash_runner.h"
#include "faults.h"
#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_imageio.h"
#include "fw_ui_application.h"
#include "manual_clock.h"
#include "src/store.h"
#include "test_support.h"

namespace assets_test {
namespace {

using fw::assets::AssetPtr;
using fw::assets::AssetType;
using fw::assets::GroupPtr;
using fw::assets::PhotoLibrary;
using fw::testing::PhotoLibraryFixture;

// A setting for the life of the object.
class Setting {
public:
    // The old value is saved before the new one is set, and the destructor puts it back. The name
    // is kept as a bare pointer, so it must outlive the object; the callers here pass string
    // literals.
    Setting(const char* name, const char* value) : name_(name)
    {
        // The old text is copied into a string of its own, because the pointer getenv returns may
        // no longer hold it after setenv changes the same variable.
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~Setting()
    {
        // A variable that was not set before is removed again rather than set to "", since code
        // that reads the environment can tell the two apart.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What one enumeration handed over. A run that worked has `ended` set and no failure; a refused
// one has `failure` set and `ended` still false. `thread` is that of the last call of the group
// block, the final call without a group included.
struct Delivered {
    std::vector<GroupPtr> groups;
    bool ended = false;
    fw::ErrorPtr failure;
    std::thread::id thread;
};

// Groups of the types as the main queue delivers them.
Delivered enumerate(fw::testing::MainLoop& loop, const std::shared_ptr<PhotoLibrary>& library, uint32_t types)
{
    // Both blocks share ownership of the result, so a call that comes after the wait below has
    // given up still writes to live memory instead of to a stack frame that is gone.
    auto d = std::make_shared<Delivered>();
    library->enumerateGroups(
        types,
        [d](const GroupPtr& group, bool*) {
            // Checked before anything is recorded, so a group or a second final call arriving
            // after the first final call fails the test.
            EXPECT_FALSE(d->ended) << "a group after the final call";
            d->thread = std::this_thread::get_id();
            if (group) {
                d->groups.push_back(group);
            } else {
                d->ended = true;
            }
        },
        [d](const fw::ErrorPtr& error) { d->failure = error ? error : fw::Error::make("none", 0); });
    // The wait ends at either outcome. A failure block called with a null error would leave
    // `failure` empty and look like no answer, which is why the block above puts a made-up error
    // named "none" in its place.
    EXPECT_TRUE(loop.drainUntil([d] { return d->ended || d->failure; }));
    return *d;
}

// The group's assets in the order they are enumerated. Unlike the enumeration of groups, this one
// has to finish before it returns: the block writes to locals by reference and the result is read
// right after the call.
std::vector<AssetPtr> assetsOf(const GroupPtr& group, bool reverse = false)
{
    std::vector<AssetPtr> out;
    int finals = 0;
    group->enumerateAssets({reverse}, [&](const AssetPtr& asset, size_t index, bool*) {
        if (asset) {
            // Assets must all come before the final call, and each index must lie below the
            // group's count. That count follows the group's filter, so this also checks filtered
            // groups against their own smaller number.
            EXPECT_EQ(finals, 0);
            out.push_back(asset);
            EXPECT_LT(index, group->numberOfAssets());
        } else {
            EXPECT_EQ(index, fw::assets::kNotFound);
            ++finals;
        }
    });
    EXPECT_EQ(finals, 1) << "one final call without an asset";
    return out;
}

std::vector<std::string> namesOf(const std::vector<AssetPtr>& assets)
{
    std::vector<std::string> names;
    for (const AssetPtr& a : assets) {
        names.push_back(a->defaultRepresentation().filename());
    }
    return names;
}

// Every asset of the saved photos by file name.
std::map<std::string, AssetPtr> savedPhotos(fw::testing::MainLoop& loop, const std::shared_ptr<PhotoLibrary>& library)
{
    // Keyed by file name, which is unique here because the saved photos are the files of one
    // folder. Tests that index the result with a name that is not there get a null asset, so some
    // check the count first.
    std::map<std::string, AssetPtr> byName;
    Delivered d = enumerate(loop, library, fw::assets::kGroupSavedPhotos);
    EXPECT_EQ(d.groups.size(), 1u);
    for (const GroupPtr& g : d.groups) {
        for (const AssetPtr& a : assetsOf(g)) {
            byName[a->defaultRepresentation().filename()] = a;
        }
    }
    return byName;
}

std::optional<AssetPtr> lookUp(fw::testing::MainLoop& loop, const std::shared_ptr<PhotoLibrary>& library,
                               const fw::URL& url)
{
    // Three states are told apart: no value while nothing has answered, a null asset when the
    // library answered that there is none, and an asset when it was found. Comparing the result
    // with `AssetPtr()` therefore fails for a lookup that was never answered.
    auto answer = std::make_shared<std::optional<AssetPtr>>();
    library->assetForURL(
        url, [answer](const AssetPtr& asset) { *answer = asset; },
        [](const fw::ErrorPtr& error) { ADD_FAILURE() << error->localizedDescription(); });
    EXPECT_TRUE(loop.drainUntil([answer] { return answer->has_value(); }));
    return *answer;
}

class PhotoLibraryTest : public ::testing::Test {
protected:
    // The members are built in this order and destroyed in reverse. The library fixture takes the
    // root, so the root has to be declared first and goes away last.
    fw::testing::TempAppRoot root_;
    PhotoLibraryFixture library_{root_};
    fw::testing::MainLoop loop_;
};

TEST_F(PhotoLibraryTest, SavedPhotosEnumerateInLibraryOrderBothWays)
{
    library_.addJpeg("IMG_0001.JPG");
    library_.addMovie("MOV_0002.MP4", 12.5);
    library_.addMpo("IMG_0003.MPO", false);
    library_.addFile("notes.txt", "not a picture");
    library_.addSoundPhoto("IMG_0005.JPG");
    library_.addMovie("MOV_0006.3GP", 3);
    // Taken long before it was copied here: first in library order.
    library_.addJpeg("IMG_0007.JPG", {640, 480, "2019:05:01 10:00:00", 6});
    library_.addMpo("IMG_0008.MPO", true);

    Delivered d = enumerate(loop_, library_.library(), fw::assets::kGroupSavedPhotos);
    ASSERT_EQ(d.groups.size(), 1u);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.thread, std::this_thread::get_id()) << "delivered on the main queue";
    const GroupPtr& roll = d.groups[0];
    EXPECT_EQ(roll->type(), fw::assets::kGroupSavedPhotos);
    EXPECT_EQ(roll->name(), "Camera Roll");
    EXPECT_EQ(roll->numberOfAssets(), 8u);

    // Seven files sort in the order they were added. IMG_0007.JPG was added seventh but comes
    // first because its capture date of 2019 counts, not the time it was written. The text file
    // keeps its place as an asset of type other.
    const std::vector<std::string> order = {"IMG_0007.JPG", "IMG_0001.JPG", "MOV_0002.MP4", "IMG_0003.MPO",
                                            "notes.txt",    "IMG_0005.JPG", "MOV_0006.3GP", "IMG_0008.MPO"};
    const std::vector<AssetPtr> forward = assetsOf(roll);
    EXPECT_EQ(namesOf(forward), order);
    const std::vector<AssetPtr> backward = assetsOf(roll, true);
    // Building the expected list from the reverse iterators ties the backward order exactly to the
    // forward one, ends included.
    EXPECT_EQ(namesOf(backward), std::vector<std::string>(order.rbegin(), order.rend()));

    std::map<std::string, AssetType> types;
    for (const AssetPtr& a : forward) {
        types[a->defaultRepresentation().filename()] = a->type();
    }
    const std::map<std::string, AssetType> expected = {
        {"IMG_0001.JPG", AssetType::photo}, {"MOV_0002.MP4", AssetType::video}, {"IMG_0003.MPO", AssetType::photo},
        {"notes.txt", AssetType::other},    {"IMG_0005.JPG", AssetType::photo}, {"MOV_0006.3GP", AssetType::video},
        {"IMG_0007.JPG", AssetType::photo}, {"IMG_0008.MPO", AssetType::photo}};
    EXPECT_EQ(types, expected);

    const AssetPtr& taken = forward[0];
    EXPECT_EQ(taken->orientation(), 3) << "EXIF 6 is the image orientation right";
    EXPECT_EQ(taken->dimensions().width, 640);
    EXPECT_EQ(taken->duration(), 0);
    // Positions in library order, not in the order of the names: 2 is MOV_0002.MP4 and 6 is
    // MOV_0006.3GP, since IMG_0007.JPG moved to the front and pushed the others back by one.
    EXPECT_DOUBLE_EQ(forward[2]->duration(), 12.5);
    EXPECT_DOUBLE_EQ(forward[6]->duration(), 3);
    // Each asset's URL names it alone, with its extension.
    std::set<std::string> urls;
    for (const AssetPtr& a : forward) {
        urls.insert(a->url().absoluteString());
        // `rfind` with position 0 only looks at the start of the string, so this is a test for the
        // prefix.
        EXPECT_EQ(a->url().absoluteString().rfind("assets-library://asset/asset.", 0), 0u) << a->url().absoluteString();
    }
    // A set drops duplicates, so eight entries from eight assets prove that no two share a URL.
    EXPECT_EQ(urls.size(), 8u);
    EXPECT_NE(forward[1]->url().absoluteString().find("&ext=JPG"), std::string::npos);

    // The filters count and enumerate only their kind.
    roll->setAssetsFilter(fw::assets::AssetsFilter::allVideos);
    // The filter is state of the group object and stays until the next one is set; the helper's
    // index check then runs against the filtered count.
    EXPECT_EQ(namesOf(assetsOf(roll)), (std::vector<std::string>{"MOV_0002.MP4", "MOV_0006.3GP"}));
    roll->setAssetsFilter(fw::assets::AssetsFilter::allPhotos);
    // Eight files less the two movies and the text file leave five photos: three JPEGs and two
    // MPOs.
    EXPECT_EQ(roll->numberOfAssets(), 5u);
}

TEST_F(PhotoLibraryTest, GroupsAreTheFolderAndItsAlbumsWithoutHiddenFoldersOrLinks)
{
    library_.addJpeg("IMG_0001.JPG");
    library_.addJpeg("Trip/beach.jpg");
    library_.addJpeg("Trip/dunes.jpg");
    library_.addFolder(".library");
    library_.addJpeg(".hidden/secret.jpg");
    // Two levels down. Trip is an album, but neither a group named Deeper nor its photo may
    // appear, as only the direct subfolders become groups.
    library_.addJpeg("Trip/Deeper/too-deep.jpg");
    std::filesystem::create_directory_symlink("/etc", library_.path("Elsewhere"));
    // The links point to things outside the folder, so a scan that followed one would show up as
    // an extra group or asset in the comparison below.
    std::filesystem::create_symlink("/etc/hostname", library_.path("linked.jpg"));
    std::filesystem::create_symlink("/etc/hostname", library_.path("Trip/linked.jpg"));
    // A pipe with a photo's name. A plain open of it for reading would wait for a writer, so a
    // scan that opened entries by their extension alone could hang here.
    ASSERT_EQ(mkfifo(library_.path("pipe.jpg").c_str(), 0600), 0);

    Delivered d = enumerate(loop_, library_.library(), fw::assets::kGroupAll);
    EXPECT_TRUE(d.ended);
    // Keyed by group name and compared as a whole, so a group too many, a wrong type and a wrong
    // order of assets all fail at once, while the order of the groups themselves is not checked
    // here.
    std::map<std::string, std::pair<uint32_t, std::vector<std::string>>> groups;
    for (const GroupPtr& g : d.groups) {
        groups[g->name()] = {g->type(), namesOf(assetsOf(g))};
        EXPECT_EQ(g->url().absoluteString(), "assets-library://group/?id=" + g->persistentID());
    }
    const std::map<std::string, std::pair<uint32_t, std::vector<std::string>>> expected = {
        {"Camera Roll", {fw::assets::kGroupSavedPhotos, {"IMG_0001.JPG"}}},
        {"Trip", {fw::assets::kGroupAlbum, {"beach.jpg", "dunes.jpg"}}},
        {"Library", {fw::assets::kGroupLibrary, {}}},
    };
    EXPECT_EQ(groups, expected);

    // Only the types asked for.
    Delivered albums = enumerate(loop_, library_.library(), fw::assets::kGroupAlbum);
    ASSERT_EQ(albums.groups.size(), 1u);
    EXPECT_EQ(albums.groups[0]->name(), "Trip");
    EXPECT_TRUE(albums.ended);

    // A library that never answers: neither blocks nor failures arrive.
    PhotoLibrary::setNeverAnswersForTesting(true);
    // The blocks capture this local by reference, so the test has to give them every chance to run
    // before it ends: first the scan queue's turn, then the main loop.
    bool called = false;
    library_.library()->enumerateGroups(
        fw::assets::kGroupAll, [&](const GroupPtr&, bool*) { called = true; },
        [&](const fw::ErrorPtr&) { called = true; });
    library_.rescan(); // the enumeration's turn on the scan queue has passed
    loop_.drain();
    EXPECT_FALSE(called);
}

TEST_F(PhotoLibraryTest, RefusedAccessTakesEveryFailurePath)
{
    library_.addJpeg("IMG_0001.JPG");
    // Each case gives the stored access, the answer a question to the user would get, the expected
    // error code, and the status before and after the first request. Only the undetermined case is
    // asked: its status goes from notDetermined to denied. The first two carry "authorized" as the
    // answer to show that it is not consulted once access is settled.
    struct Case {
        const char* access;
        const char* answer;
        int64_t code;
        fw::assets::AuthorizationStatus before;
        fw::assets::AuthorizationStatus after;
    } cases[] = {
        {"denied", "authorized", fw::assets::kErrorAccessDenied, fw::assets::AuthorizationStatus::denied,
         fw::assets::AuthorizationStatus::denied},
        {"restricted", "authorized", fw::assets::kErrorAccessRestricted, fw::assets::AuthorizationStatus::restricted,
         fw::assets::AuthorizationStatus::restricted},
        {"notDetermined", "denied", fw::assets::kErrorAccessDenied, fw::assets::AuthorizationStatus::notDetermined,
         fw::assets::AuthorizationStatus::denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.access) + " answered " + c.answer);
        // The reset comes before the settings and the new library after them, so each case starts
        // without the status the case before it left behind. Both settings are undone at the end
        // of each turn of the loop.
        PhotoLibrary::resetForTesting();
        Setting access("ZAZ_PHOTO_ACCESS", c.access);
        Setting answer("ZAZ_PHOTO_ACCESS_ANSWER", c.answer);
        auto library = PhotoLibrary::create();
        EXPECT_EQ(PhotoLibrary::authorizationStatus(), c.before);

        // A fatal assertion inside a lambda only leaves the lambda. It is there so that a missing
        // error is not dereferenced on the next line; the rest of the case still runs.
        auto check = [&](const fw::ErrorPtr& error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), fw::assets::kErrorDomain);
            EXPECT_EQ(error->code(), c.code);
            for (const char* key : {fw::kLocalizedDescriptionKey, fw::kLocalizedFailureReasonErrorKey,
                                    fw::assets::kLocalizedRecoverySuggestionErrorKey}) {
                // The key is counted before it is read because `at` throws for a missing key; a
                // missing text then fails as a check that names the key.
                const fw::Value* text = error->userInfo().count(key) ? &error->userInfo().at(key) : nullptr;
                EXPECT_TRUE(text != nullptr && !text->stringValue().empty()) << key;
            }
        };
        Delivered d = enumerate(loop_, library, fw::assets::kGroupAll);
        EXPECT_TRUE(d.groups.empty());
        // A refused enumeration ends with the failure block alone; the final call without a group
        // belongs to a run that worked.
        EXPECT_FALSE(d.ended);
        check(d.failure);
        EXPECT_EQ(PhotoLibrary::authorizationStatus(), c.after);

        // The URL below is well formed and names no photo. With access granted that would be
        // answered with a null asset and no failure, as the lookups of the next test show, so
        // `answered` staying false proves that access is checked first.
        fw::ErrorPtr lookupFailure;
        bool answered = false;
        library->assetForURL(
            *fw::URL::fromString("assets-library://asset/asset.JPG?id=E621E1F8-C36C-495A-93FC-0C247A3E6E5F&ext=JPG"),
            [&](const AssetPtr&) { answered = true; }, [&](const fw::ErrorPtr& e) { lookupFailure = e; });
        EXPECT_TRUE(loop_.drainUntil([&] { return lookupFailure != nullptr; }));
        check(lookupFailure);
        EXPECT_FALSE(answered);

        fw::ErrorPtr saveFailure;
        std::optional<fw::URL> saved;
        library->writeImageDataToSavedPhotosAlbum(fw::Data(PhotoLibraryFixture::jpegBytes({})), {},
                                                  [&](const std::optional<fw::URL>& url, const fw::ErrorPtr& e) {
                                                      saved = url;
                                                      saveFailure = e;
                                                  });
        EXPECT_TRUE(loop_.drainUntil([&] { return saveFailure != nullptr; }));
        check(saveFailure);
        EXPECT_FALSE(saved);
        // The name the next saved photo would get beside IMG_0001.JPG, so a refused save has left
        // no file under it.
        EXPECT_FALSE(std::filesystem::exists(library_.path("IMG_0002.JPG")));
    }
}

TEST_F(PhotoLibraryTest, AssetURLsFollowRenamesNotReplacementsAndOutliveTheProcess)
{
    library_.addJpeg("a.jpg");
    library_.addJpeg("b.jpg");
    library_.addJpeg("c.jpg");
    library_.addJpeg("Trip/d.jpg");
    std::map<std::string, AssetPtr> before = savedPhotos(loop_, library_.library());
    ASSERT_EQ(before.size(), 3u);

    // Four ways a file can change. A rename or a move inside the library keeps the device and
    // inode the index goes by, so the id stays. A replacement puts another file under the old
    // name, which gets a new id although the path is the same.
    library_.renameFile("a.jpg", "renamed.jpg");
    library_.replaceFile("b.jpg", PhotoLibraryFixture::jpegBytes({32, 32, "", 0}));
    library_.removeFile("c.jpg");
    library_.renameFile("Trip/d.jpg", "d.jpg"); // out of an album into the saved photos
    library_.rescan();

    std::optional<AssetPtr> renamed = lookUp(loop_, library_.library(), before["a.jpg"]->url());
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_TRUE(**renamed == *before["a.jpg"]);
    EXPECT_EQ((*renamed)->defaultRepresentation().filename(), "renamed.jpg");
    // The URL of the old file must not lead to the new one that happens to have its name, so the
    // answer is none rather than the new b.jpg.
    EXPECT_EQ(lookUp(loop_, library_.library(), before["b.jpg"]->url()), AssetPtr()) << "a replaced file is new";
    EXPECT_EQ(lookUp(loop_, library_.library(), before["c.jpg"]->url()), AssetPtr());
    // An id that is no UUID is answered like an unknown photo, through the result block and
    // without an error; an error would fail inside `lookUp`.
    EXPECT_EQ(lookUp(loop_, library_.library(),
                     *fw::URL::fromString("assets-library://asset/asset.JPG?id=nonsense&ext=JPG")),
              AssetPtr());

    std::map<std::string, AssetPtr> after = savedPhotos(loop_, library_.library());
    ASSERT_EQ(after.count("b.jpg"), 1u);
    EXPECT_NE(after["b.jpg"]->url(), before["b.jpg"]->url());
    // The width of 32 shows that the record was read anew from the replacing file, not carried
    // over under the new id.
    EXPECT_EQ(after["b.jpg"]->dimensions().width, 32);

    // A removed file answers none at once, before any rescan.
    library_.removeFile("renamed.jpg");
    // The URL taken from a.jpg now stands for renamed.jpg, which is still in the last view. The
    // answer is none, so the lookup checks the file itself and does not trust the view.
    EXPECT_EQ(lookUp(loop_, library_.library(), before["a.jpg"]->url()), AssetPtr());

    // A new scanner reads the ids back from the index file.
    const fw::URL newB = after["b.jpg"]->url();
    // Both URLs are copied before the reset. The ids of b.jpg and d.jpg came into being or moved
    // during this run, so finding them again shows that the index was written after the rescan and
    // not just at the start.
    const fw::URL d = after["d.jpg"]->url();
    PhotoLibrary::resetForTesting();
    std::map<std::string, AssetPtr> again = savedPhotos(loop_, PhotoLibrary::create());
    EXPECT_EQ(again["b.jpg"]->url(), newB);
    EXPECT_EQ(again["d.jpg"]->url(), d);
    struct stat st;
    ASSERT_EQ(stat(root_.file("Library/Preferences/photo-library-index.json").c_str(), &st), 0);
    // Only the permission bits are compared: the owner may read and write the index, and nobody
    // else may do anything with it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PhotoLibraryTest, PicturesComeUprightAtTheirSizesAndAsStoredAtFullResolution)
{
    library_.addJpeg("old.jpg", {64, 64, "", 0});
    // Stored 2000 by 1500, to be shown turned a quarter to the right.
    library_.addJpeg("turned.jpg", {2000, 1500, "2020:06:01 12:00:00", 6});
    library_.addMovie("clip.mp4", 2);
    Delivered d = enumerate(loop_, library_.library(), fw::assets::kGroupSavedPhotos);
    ASSERT_EQ(d.groups.size(), 1u);
    std::map<std::string, AssetPtr> assets;
    for (const AssetPtr& a : assetsOf(d.groups[0])) {
        assets[a->defaultRepresentation().filename()] = a;
    }
    const AssetPtr& turned = assets["turned.jpg"];
    // A missing image counts as 0 by 0, which is how the table expects a movie to answer.
    auto size = [](const std::optional<fw::ui::Image>& image) {
        return image ? std::make_pair(image->pixelWidth(), image->pixelHeight()) : std::make_pair(0u, 0u);
    };
    // The images are made while the table is initialised. Upright, turned.jpg is 1500 by 2000, so
    // a long side of 256 gives 1500 * 256 / 2000 = 192 for the other, and 1280 gives 960. The full
    // resolution picture stays 2000 by 1500, because its pixels are not turned.
    struct Case {
        const char* what;
        std::optional<fw::ui::Image> image;
        std::pair<uint32_t, uint32_t> pixels;
    } cases[] = {
        {"thumbnail", turned->thumbnail(), {150, 150}},
        {"aspect-ratio thumbnail", turned->aspectRatioThumbnail(), {192, 256}},
        {"full screen", turned->defaultRepresentation().fullScreenImage(), {960, 1280}},
        {"full resolution, as stored", turned->defaultRepresentation().fullResolutionImage(), {2000, 1500}},
        {"a small picture is never enlarged", assets["old.jpg"]->aspectRatioThumbnail(), {64, 64}},
        {"the poster is the newest asset's thumbnail", d.groups[0]->posterImage(), {150, 150}},
        {"a movie has no picture", assets["clip.mp4"]->thumbnail(), {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(size(c.image), c.pixels) << c.what;
    }
    // The full resolution picture comes with its turn still to be applied, so the representation
    // has to report it: EXIF 6 is 3 here, and the width of 2000 is the stored one.
    EXPECT_EQ(turned->defaultRepresentation().orientation(), 3);
    EXPECT_EQ(turned->defaultRepresentation().dimensions().width, 2000);
    EXPECT_EQ(turned->defaultRepresentation().scale(), 1.0);
    const fw::Dictionary metadata = turned->defaultRepresentation().metadata();
    ASSERT_EQ(metadata.count(fw::imageio::kImagePropertyExifDictionary), 1u);
    EXPECT_EQ(metadata.at(fw::imageio::kImagePropertyExifDictionary)
                  .find(fw::imageio::kImagePropertyExifDateTimeOriginal)
                  ->stringValue(),
              "2020:06:01 12:00:00");
}

// What a thumbnail answer is made of, to tell two answers apart.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 0;
    // The default is no valid orientation (those run from 0 to 7), so the value for a missing
    // picture cannot pass for a real one.
    int orientation = -1;
    std::vector<uint8_t> rgba;
    // Compares every member, the pixel bytes included, so equal answers are equal bit for bit.
    bool operator==(const Pixels&) const = default;
};

Pixels pixelsOf(const std::optional<fw::ui::Image>& image)
{
    // A missing image and an image without a bitmap both give the default value; callers that need
    // a real picture check the width as well.
    std::optional<fw::cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
    if (!bitmap) {
        return {};
    }
    return {bitmap->width(), bitmap->height(), image->scale(), image->imageOrientation(), bitmap->premultipliedRGBA()};
}

// The two small thumbnails the library keeps.
struct ThumbnailKind {
    const char* what;
    // The ending of the kept file's name, which the tests use to find the file on disk. It has to
    // match what the thumbnail store writes: "square" and "aspect".
    const char* suffix;
    std::optional<fw::ui::Image> (fw::assets::Asset::*make)() const;
};
// The order matters to the tests that pick one by its index: 0 is the square kind and 1 the
// aspect-ratio kind.
constexpr ThumbnailKind kKinds[] = {
    {"square", "square", &fw::assets::Asset::thumbnail},
    {"aspect ratio", "aspect", &fw::assets::Asset::aspectRatioThumbnail},
};

// The thumbnail and how many pictures were decoded to answer it.
std::pair<Pixels, uint64_t> thumbnailOf(const AssetPtr& asset, const ThumbnailKind& kind)
{
    // The counter belongs to the whole process, so the difference is right only while nothing else
    // decodes pictures between the two readings. A result of 0 means that the thumbnail came from
    // its kept file.
    const uint64_t before = PhotoLibrary::picturesDecodedForTesting();
    Pixels pixels = pixelsOf(((*asset).*kind.make)());
    return {std::move(pixels), PhotoLibrary::picturesDecodedForTesting() - before};
}

TEST_F(PhotoLibraryTest, ThumbnailsAreMadeOnceAndKeptPrivatelyAcrossRestarts)
{
    // Stored 400 by 300, shown turned a quarter to the right.
    library_.addJpeg("turned.jpg", {400, 300, "", 6});
    library_.addJpeg("other.jpg", {300, 200, "", 0});
    const std::string kept = root_.file("Library/Preferences/photo-library-thumbnails");
    std::map<std::string, AssetPtr> assets = savedPhotos(loop_, library_.library());
    const AssetPtr turned = assets["turned.jpg"];
    // The query starts with "id=", which is 3 characters, followed by a UUID of 36. The kept files
    // are named by this id.
    const std::string id = turned->url().query().value_or("").substr(3, 36);

    std::map<std::string, Pixels> fresh;
    for (const ThumbnailKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        // The first request finds no file, decodes once and keeps the result; the second must be
        // answered from the file. Equality also covers scale and orientation, which the file does
        // not hold and the reading side sets to 1 and 0, so a fresh thumbnail has to be upright
        // already.
        auto [first, decodes] = thumbnailOf(turned, kind);
        EXPECT_EQ(decodes, 1u);
        EXPECT_GT(first.width, 0u);
        auto [again, decodesAgain] = thumbnailOf(turned, kind);
        EXPECT_EQ(decodesAgain, 0u) << "the kept one is read back";
        EXPECT_EQ(again, first);
        fresh[kind.suffix] = first;
    }
    struct stat st;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kept)) {
        files.insert(entry.path().filename().string());
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
    // The exact set shows two more things: no temporary file is left behind, and other.jpg, which
    // nobody has asked for yet, has no thumbnail.
    EXPECT_EQ(files, (std::set<std::string>{id + ".aspect", id + ".square"}));

    // A new scanner and library object on the same folder, as after a
    // restart, read what was kept.
    PhotoLibrary::resetForTesting();
    // The ids come back from the index file, and only because they are the same do the new objects
    // find the files kept by the old ones.
    std::map<std::string, AssetPtr> restarted = savedPhotos(loop_, PhotoLibrary::create());
    for (const ThumbnailKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        auto [read, decodes] = thumbnailOf(restarted["turned.jpg"], kind);
        EXPECT_EQ(decodes, 0u);
        EXPECT_EQ(read, fresh[kind.suffix]);
    }

    // A damaged kept file is made again, never shown.
    struct Damage {
        const char* what;
        std::function<void(const std::string& path)> apply;
    } damages[] = {
        {"a pixel changed",
         [](const std::string& path) {
             // Opening for both reading and writing keeps the content. The header takes 48 bytes,
             // so offset 100 is byte 52 of the pixels, the start of pixel 13 in the first row. The
             // size and all header fields stay right, and only the checksum can notice the change.
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(100);
             const char was = char(f.get());
             // A file stream needs a seek between reading and writing, and this one also goes back
             // to the byte just read.
             f.seekp(100);
             f.put(char(~was));
         }},
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 60); }},
        {"empty", [](const std::string& path) { std::filesystem::resize_file(path, 0); }},
        {"the other kind's file",
         [&](const std::string& path) {
             // The copied file is whole, with a correct checksum and the right photo size and
             // time; only the kind in its header tells that it does not belong under this name.
             // The source is sound in both turns, since each file is made again before the other
             // kind is damaged.
             const std::string other = path.ends_with(".square") ? kept + "/" + id + ".aspect" : kept + "/" + id + ".square";
             std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
         }},
    };
    // Each damage is caught by a different check on reading. Cut to 60 bytes, the file still has a
    // whole header, but 12 bytes of pixels do not match its width and height; the empty one is
    // shorter than the header. In each case one decode replaces the file, and the next request is
    // served from it again.
    for (const Damage& damage : damages) {
        for (const ThumbnailKind& kind : kKinds) {
            SCOPED_TRACE(std::string(damage.what) + ", " + kind.what);
            const std::string path = kept + "/" + id + "." + kind.suffix;
            damage.apply(path);
            auto [remade, decodes] = thumbnailOf(restarted["turned.jpg"], kind);
            EXPECT_EQ(decodes, 1u);
            EXPECT_EQ(remade, fresh[kind.suffix]);
            auto [read, decodesAgain] = thumbnailOf(restarted["turned.jpg"], kind);
            EXPECT_EQ(decodesAgain, 0u) << "the damaged file was replaced";
            EXPECT_EQ(read, fresh[kind.suffix]);
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }

    // A photo changed in place keeps its id but gets new thumbnails, before
    // and after the rescan that sees the change.
    const fw::Date taken = restarted["turned.jpg"]->date();
    // `turnedUpright` says whether the photo still carries its quarter turn after the change. The
    // second change sets the same time as the first one did, so between the two only the file's
    // size tells the old photo from the new.
    struct Change {
        const char* what;
        std::function<void()> apply;
        bool turnedUpright;
    } changes[] = {
        {"a new modification time",
         [&] { library_.setModificationTime("turned.jpg", fw::Date(taken.timeIntervalSince1970() + 60)); }, true},
        {"a new size at the same time",
         [&] {
             library_.addJpeg("turned.jpg", {400, 300, "", 0});
             library_.setModificationTime("turned.jpg", fw::Date(taken.timeIntervalSince1970() + 60));
         },
         false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply();
        // Asked through an asset from before the change, with no rescan yet. The key is taken from
        // the open file and not from the scan's record, so the thumbnail kept for the old content
        // does not match and one decode is needed.
        auto [unscanned, decodes] = thumbnailOf(restarted["turned.jpg"], kKinds[1]);
        EXPECT_EQ(decodes, 1u);
        library_.rescan();
        // No reset here: the new library object shares the scanner that has just rescanned.
        std::map<std::string, AssetPtr> now = savedPhotos(loop_, PhotoLibrary::create());
        ASSERT_EQ(now["turned.jpg"]->url(), turned->url());
        for (const ThumbnailKind& kind : kKinds) {
            SCOPED_TRACE(kind.what);
            auto [made, decodesNow] = thumbnailOf(now["turned.jpg"], kind);
            // Only the aspect-ratio thumbnail was asked for before the rescan, so it is already
            // kept under the new size and time. The square one still has the old key and costs one
            // decode now.
            EXPECT_EQ(decodesNow, kind.suffix == std::string("square") ? 1u : 0u);
            // With the turn the aspect-ratio thumbnail is 192 by 256; without it 256 by 192, so
            // its width equals the old height. The square one is as wide as it is high, and the
            // check holds either way.
            EXPECT_EQ(made.width, change.turnedUpright ? fresh[kind.suffix].width : fresh[kind.suffix].height);
            EXPECT_EQ(thumbnailOf(now["turned.jpg"], kind).second, 0u);
        }
        // The next change has to start from assets of the latest view, as its first request stands
        // for one made before the rescan.
        restarted = now;
    }

    // The thumbnails of a photo that is gone go with it, and only those.
    EXPECT_EQ(thumbnailOf(restarted["other.jpg"], kKinds[0]).second, 1u);
    library_.removeFile("turned.jpg");
    library_.rescan();
    EXPECT_FALSE(std::filesystem::exists(kept + "/" + id + ".square"));
    EXPECT_FALSE(std::filesystem::exists(kept + "/" + id + ".aspect"));
    EXPECT_EQ(thumbnailOf(restarted["other.jpg"], kKinds[0]).second, 0u);
}

TEST_F(PhotoLibraryTest, GetBytesReadsAnyRangeAndFailsOnceTheFileIsGone)
{
    std::string content(5 * 1000 * 1000, '\0');
    // Neighbouring bytes differ all through the file, so a read that starts one byte off does not
    // match.
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = char((i * 7919) >> 3);
    }
    library_.addFile("big.mov", content);
    library_.addFile("second.mov", content);
    library_.addFile("third.mov", content);
    std::map<std::string, AssetPtr> assets = savedPhotos(loop_, library_.library());

    const fw::assets::Representation whole = assets["big.mov"]->defaultRepresentation();
    EXPECT_EQ(whole.size(), content.size());
    std::string read;
    std::vector<uint8_t> chunk(64 * 1024);
    // 5,000,000 bytes in chunks of 65,536 make 76 full reads and a last one of 19,264. The read
    // after that returns 0 and ends the loop.
    for (uint64_t offset = 0;;) {
        fw::ErrorPtr error;
        const size_t n = whole.getBytes(chunk.data(), offset, chunk.size(), &error);
        // A failed read returns 0 as well, so the error is looked at before 0 is taken for the end
        // of the file.
        ASSERT_FALSE(error);
        if (n == 0) {
            break;
        }
        read.append(reinterpret_cast<const char*>(chunk.data()), n);
        offset += n;
    }
    // Compared as a plain truth value so that a failure prints a count and not five megabytes of
    // text.
    EXPECT_TRUE(read == content) << read.size() << " bytes read";
    // A range in the middle, and one past the end.
    EXPECT_EQ(whole.getBytes(chunk.data(), 1000001, 10, nullptr), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data()), 10), content.substr(1000001, 10));
    EXPECT_EQ(whole.getBytes(chunk.data(), content.size() + 5, 10, nullptr), 0u);

    // Between two chunks the file goes away, or another file takes its name.
    struct Case {
        // The third file is replaced by one with the very same bytes. Reading on would give
        // correct data, yet it must fail, because what counts is the file the scan saw and not its
        // name or content.
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"second.mov", [&] { library_.removeFile("second.mov"); }},
        {"third.mov", [&] { library_.replaceFile("third.mov", content); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fw::assets::Representation r = assets[c.name]->defaultRepresentation();
        // A full first chunk proves that the representation worked before the change, so the
        // failure of the second chunk is due to the change alone.
        ASSERT_EQ(r.getBytes(chunk.data(), 0, chunk.size(), nullptr), chunk.size());
        c.change();
        fw::ErrorPtr error;
        EXPECT_EQ(r.getBytes(chunk.data(), chunk.size(), chunk.size(), &error), 0u);
        ASSERT_TRUE(error);
        // A replaced file reports the same error as a removed one: the photo this representation
        // stood for no longer exists.
        EXPECT_EQ(error->code(), ENOENT);
    }
}

TEST_F(PhotoLibraryTest, ARescanPostsWhatChangedOncePerLibraryObject)
{
    library_.addJpeg("a.jpg");
    library_.addJpeg("b.jpg");
    library_.addJpeg("c.jpg");
    library_.addJpeg("Old/x.jpg");
    library_.addJpeg("Trip/t.jpg");
    // A second library object on the same folder. It shares the scanner but is a sender of its
    // own, so each announced change has to be posted twice.
    auto other = PhotoLibrary::create();
    std::map<std::string, fw::URL> urls;
    std::map<std::string, fw::URL> groupURLs;
    // This enumeration also makes the first view. The rescans below have something to compare
    // with, and the URLs taken here are the ones that deleted and renamed items must be reported
    // under.
    for (const GroupPtr& g : enumerate(loop_, library_.library(), fw::assets::kGroupAll).groups) {
        groupURLs[g->name()] = g->url();
        for (const AssetPtr& a : assetsOf(g)) {
            urls[a->defaultRepresentation().filename()] = a->url();
        }
    }
    fw::testing::NotificationRecorder recorder({fw::assets::AssetsLibraryChangedNotification});

    library_.rescan();
    EXPECT_EQ(recorder.entries().size(), 0u) << "nothing changed, nothing posted";

    library_.addJpeg("d.jpg");
    library_.renameFile("a.jpg", "a1.jpg");
    library_.removeFile("c.jpg");
    // The album's photo goes first, because `remove` deletes a folder only when it is empty.
    library_.removeFile("Old/x.jpg");
    std::filesystem::remove(library_.path("Old"));
    library_.addJpeg("New/n.jpg");
    library_.rescan();

    std::vector<fw::testing::NotificationRecorder::Entry> posts = recorder.entries();
    ASSERT_EQ(posts.size(), 2u);
    std::set<const void*> senders;
    for (const auto& p : posts) {
        senders.insert(p.notification.object.get());
    }
    EXPECT_EQ(senders, (std::set<const void*>{library_.library().get(), other.get()}));

    auto texts = [](const fw::Dictionary& info, const char* key) {
        std::set<std::string> out;
        const fw::Value* v = info.count(key) ? &info.at(key) : nullptr;
        EXPECT_TRUE(v != nullptr && v->asArray() != nullptr) << key;
        if (v != nullptr && v->asArray() != nullptr) {
            // An element that is no URL turns into the URL of the root folder, so it shows up as a
            // wrong entry instead of vanishing from the set.
            for (const fw::Value& u : *v->asArray()) {
                out.insert(u.asURL().value_or(fw::URL::fileURL("/")).absoluteString());
            }
        }
        return out;
    };
    const fw::Dictionary& info = posts[0].notification.userInfo;
    std::set<std::string> updated = texts(info, fw::assets::UpdatedAssetsKey);
    // The URLs of d.jpg and n.jpg are not known before the rescan, so they are covered by the
    // count of 5 and the other three by name.
    EXPECT_EQ(updated.size(), 5u) << "d, n new; a renamed; c, x removed";
    for (const char* name : {"a.jpg", "c.jpg", "x.jpg"}) {
        EXPECT_EQ(updated.count(urls[name].absoluteString()), 1u) << name;
    }
    // Exactly one group counts as updated. Old and New lost or gained photos too, but they are
    // reported as deleted and inserted only, and Trip did not change.
    EXPECT_EQ(texts(info, fw::assets::UpdatedAssetGroupsKey),
              std::set<std::string>{groupURLs["Camera Roll"].absoluteString()});
    EXPECT_EQ(texts(info, fw::assets::DeletedAssetGroupsKey), std::set<std::string>{groupURLs["Old"].absoluteString()});
    // The new album's URL cannot be known in advance, so it is checked by there being one entry
    // that is not Trip.
    EXPECT_EQ(texts(info, fw::assets::InsertedAssetGroupsKey).size(), 1u);
    EXPECT_EQ(texts(info, fw::assets::InsertedAssetGroupsKey).count(groupURLs["Trip"].absoluteString()), 0u);
    EXPECT_EQ(posts[1].notification.userInfo, info);

    // More changes than a list is worth: observers reload everything.
    // The notifications hold their senders.
    recorder.clear();
    // Both the recorder and this list must let go of the notifications before `other` is released;
    // otherwise they would keep the object alive and it would still be a sender.
    posts.clear();
    other.reset();
    for (int i = 0; i < 1001; ++i) {
        library_.addFile("many/" + std::to_string(i) + ".txt", "x");
    }
    library_.rescan();
    posts = recorder.entries();
    ASSERT_EQ(posts.size(), 1u) << "the released library object hears nothing";
    // 1001 new files in a new album give a post with no lists at all, which is how observers are
    // told to reload.
    EXPECT_TRUE(posts[0].notification.userInfo.empty());
}

TEST_F(PhotoLibraryTest, ALargeLibraryReadBySeveralWorkersSeesEveryChange)
{
    // Large enough that a rescan shares the folder out among helpers.
    for (int i = 0; i < 4500; ++i) {
        library_.addFile(std::to_string(i) + ".txt", "x");
    }
    for (const char* album : {"A1", "A2", "A3"}) {
        for (int i = 0; i < 500; ++i) {
            library_.addFile(std::string(album) + "/" + std::to_string(i) + ".txt", "y");
        }
    }
    library_.rescan();
    // Counts by group name. 4500 files in the folder and three albums of 500 make 6000 in all, so
    // a share of the work that got lost would show as a number too low.
    std::map<std::string, size_t> counts;
    for (const GroupPtr& g : enumerate(loop_, library_.library(), fw::assets::kGroupAll).groups) {
        counts[g->name()] = g->numberOfAssets();
    }
    EXPECT_EQ(counts, (std::map<std::string, size_t>{{"Camera Roll", 4500}, {"A1", 500}, {"A2", 500}, {"A3", 500}}));

    fw::testing::NotificationRecorder recorder({fw::assets::AssetsLibraryChangedNotification});
    // One change of each sort, spread over the folder and two albums: a removal, a rename, a new
    // file and one written over with other content. A3 stays untouched on purpose.
    library_.removeFile("17.txt");
    library_.renameFile("A1/5.txt", "A1/five.txt");
    library_.addFile("A2/new.txt", "z");
    library_.addFile("4499.txt", "changed in place");
    library_.rescan();
    ASSERT_EQ(recorder.count(fw::assets::AssetsLibraryChangedNotification), 1u);
    const fw::Dictionary info = recorder.entries()[0].notification.userInfo;
    ASSERT_EQ(info.count(fw::assets::UpdatedAssetsKey), 1u);
    // Each of the four changes counts as one asset; the rename is not reported as a removal and an
    // addition. The groups are the folder, A1 and A2, where A1 counts as updated although it still
    // holds 500 files.
    EXPECT_EQ(info.at(fw::assets::UpdatedAssetsKey).asArray()->size(), 4u);
    EXPECT_EQ(info.at(fw::assets::UpdatedAssetGroupsKey).asArray()->size(), 3u);
    // The last counts are dropped first, so a group missing from the new view cannot pass with its
    // old number.
    counts.clear();
    for (const GroupPtr& g : enumerate(loop_, library_.library(), fw::assets::kGroupAll).groups) {
        counts[g->name()] = g->numberOfAssets();
    }
    EXPECT_EQ(counts, (std::map<std::string, size_t>{{"Camera Roll", 4499}, {"A1", 500}, {"A2", 501}, {"A3", 500}}));
}

TEST_F(PhotoLibraryTest, AnEnumerationKeepsItsViewWhileTheFolderChangesOnOtherThreads)
{
    // An even number, as the changer works in pairs: the first file of each pair is removed and
    // the second renamed, which leaves half of them at the end.
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i) {
        // The numbers start at 1000 so that every name has four digits. The smallest file has 100
        // bytes, more than the 16 read from each below.
        library_.addFile("f" + std::to_string(1000 + i) + ".txt", std::string(100 + i, 'x'));
    }
    // Delivery has to leave the main queue here: the main thread sits in `join` further down, and
    // the changer it waits for does not start before a group has been delivered.
    PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("test.delivery"));
    auto library = library_.library();
    std::atomic<bool> started{false};
    std::atomic<bool> changed{false};
    std::thread changer([&] {
        // The folder is left alone until the enumeration has handed over its group, so its view is
        // certain to hold all 120 files.
        while (!started) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kFiles; i += 2) {
            std::filesystem::remove(library_.path("f" + std::to_string(1000 + i) + ".txt"));
            std::filesystem::rename(library_.path("f" + std::to_string(1001 + i) + ".txt"),
                                    library_.path("g" + std::to_string(1001 + i) + ".txt"));
            // True for 0, 10, 20 and so on up to 110, which makes 12 rescans, each replacing the
            // scanner's view while the enumeration goes on with its own.
            if (i % 10 == 0) {
                library->rescan();
            }
        }
        library_.rescan();
        changed = true;
    });
    std::atomic<int> seen{0};
    std::atomic<int> gone{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> offMain{true};
    const std::thread::id main = std::this_thread::get_id();
    library->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [&](const GroupPtr& group, bool*) {
            offMain = offMain && std::this_thread::get_id() != main;
            // The final call. It is the last one to touch the locals captured by reference, and
            // the wait after `join` relies on that.
            if (!group) {
                ended = true;
                return;
            }
            started = true;
            group->enumerateAssets({}, [&](const AssetPtr& asset, size_t, bool*) {
                if (!asset) {
                    return;
                }
                ++seen;
                uint8_t buffer[16];
                fw::ErrorPtr error;
                const size_t n = asset->defaultRepresentation().getBytes(buffer, 0, sizeof buffer, &error);
                // The file may be removed or renamed by now. Both give an error, since the
                // record's path no longer leads to the file, while the asset itself is still
                // delivered and counted in `seen`.
                gone += error ? 1 : 0;
                // Either the full 16 bytes or an error; a short read without an error would be
                // wrong for files of at least 100 bytes.
                EXPECT_TRUE(n == sizeof buffer || error);
                std::this_thread::yield();
            });
        },
        [](const fw::ErrorPtr&) { ADD_FAILURE(); });
    changer.join();
    // The changer being done does not mean that the enumeration is. Leaving the test earlier would
    // destroy the variables its blocks still use.
    while (!ended) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(offMain);
    EXPECT_EQ(seen, kFiles) << "the enumeration saw the folder as it was when it began";
    // How many reads fail depends on how the threads happen to run, so only the upper bound can be
    // checked.
    EXPECT_LE(gone, kFiles);
    ASSERT_TRUE(changed);
    Delivered after;
    {
        // Back to delivery on the main queue, which is the one `enumerate` drains.
        PhotoLibrary::setDeliveryQueueForTesting(std::nullopt);
        after = enumerate(loop_, library, fw::assets::kGroupSavedPhotos);
    }
    ASSERT_EQ(after.groups.size(), 1u);
    // 60 files were removed and 60 renamed. The renamed ones count once each, under their new
    // names.
    EXPECT_EQ(after.groups[0]->numberOfAssets(), size_t(kFiles / 2));
}

TEST_F(PhotoLibraryTest, FolderChangesRescanOnceAfterASecondOfQuiet)
{
    library_.addJpeg("a.jpg");
    // Time stands still unless the test moves it, so the waits below are exact and take no real
    // time.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    // Holds back the work of the scan queue until `runAll`, which lets the test count the rescans
    // that were asked for before any of them runs.
    fw::testing::SerialExecutor scans({"fw.assets.scan"});
    auto library = library_.library();
    auto store = fw::assets::detail::Store::current();
    // Changes at 0, 0.2 and 0.4 seconds. Each one starts the second of quiet anew, so nothing may
    // be queued at 1.3 and the rescan is due at 1.4. After five more seconds there is still just
    // the one.
    store->folderChanged();
    loop.advance(0.2);
    store->folderChanged();
    loop.advance(0.2);
    store->folderChanged();
    loop.advance(0.9);
    EXPECT_EQ(scans.pending(), 0u) << "still changing";
    loop.advance(0.1);
    EXPECT_EQ(scans.pending(), 1u) << "one rescan a second after the last change";
    loop.advance(5);
    EXPECT_EQ(scans.pending(), 1u);
    scans.runAll();

    // Coming back to the foreground rescans too.
    fw::NotificationCenter::defaultCenter()->postNotificationName(fw::ui::ApplicationDidBecomeActiveNotification);
    // Queued at once, without the clock moving: becoming active does not go through the wait for
    // quiet.
    EXPECT_EQ(scans.pending(), 1u);
    scans.runAll();

    // A change the folder watch sees on its own thread starts the same wait.
    // (Timers earlier cases left on the real clock lie far beyond this one.)
    auto quietTimer = [&] {
        // Looks for a timer that is due soon on the manual clock, which shows that the watch
        // thread has reported the change, without running anything.
        for (const fw::testing::PendingTimer& t : fw::testing::pendingTimers()) {
            if (t.deadline <= clock.Monotonic() + VPLTime__t(1.5e6)) {
                return true;
            }
        }
        return false;
    };
    std::filesystem::rename(library_.path("a.jpg"), library_.path("b.jpg"));
    // At most 10,000 tries with a pause of a millisecond each, so a watch that never reports ends
    // in a failed check instead of a hang.
    for (int i = 0; i < 10000 && !quietTimer(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the watch thread runs in real time
    }
    ASSERT_TRUE(quietTimer()) << "the watch saw no change";
    // A rename is two events, which the watch thread may hand on some real
    // time apart; with the clock standing still they fall on one moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The manual clock has not moved since the change was seen, so the full second is still ahead:
    // nothing after 0.9, one rescan at 1.0.
    loop.advance(0.9);
    EXPECT_EQ(scans.pending(), 0u);
    loop.advance(0.1);
    EXPECT_EQ(scans.pending(), 1u);
    scans.runAll();
}

TEST_F(PhotoLibraryTest, AGarbageCaptureDateFallsBackToTheModificationTime)
{
    // `real` says whether the text is a date that can be used. The others are out of range, all
    // zeros, not a date at all, or left out, and each must fall back without failing the photo.
    struct Case {
        const char* name;
        std::string text;
        bool real;
    } cases[] = {
        {"good.jpg", "2019:05:01 10:00:00", true},
        {"month.jpg", "2019:13:40 25:00:00", false},
        {"zeros.jpg", "0000:00:00 00:00:00", false},
        {"words.jpg", "yesterday at noon", false},
        {"none.jpg", "", false},
    };
    for (const Case& c : cases) {
        library_.addJpeg(c.name, {16, 16, c.text, 0});
        // Set after the file is written, since writing sets the time itself. A fixed moment in the
        // past cannot be confused with the time of the test run.
        library_.setModificationTime(c.name, fw::Date(1600000000));
    }
    std::map<std::string, AssetPtr> assets = savedPhotos(loop_, library_.library());
    // The date text names no time zone, so the expected value is worked out in the local one.
    const fw::DateFormatter exif("yyyy:MM:dd HH:mm:ss", fw::TimeZone::local());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(assets.count(c.name), 1u);
        EXPECT_EQ(assets[c.name]->date(), c.real ? *exif.fromString(c.text) : fw::Date(1600000000));
    }
}

TEST_F(PhotoLibraryTest, SavedPhotosGetNamesOfTheirOwnAndFailWholeOnAFullDisk)
{
    library_.addJpeg("IMG_0007.JPG");
    auto library = library_.library();
    savedPhotos(loop_, library);
    fw::Dictionary exif;
    // Neither picture is given a date of its own here, so this one has to come from the metadata
    // handed to the save.
    exif[fw::imageio::kImagePropertyExifDateTimeOriginal] = "2021:02:03 04:05:06";
    fw::Dictionary metadata;
    metadata[fw::imageio::kImagePropertyExifDictionary] = exif;
    std::vector<std::optional<fw::URL>> urls;
    int answers = 0;
    // Shared by both saves. The checks below take `urls[0]` for the raw bytes and `urls[1]` for
    // the image, so they rely on the answers coming in the order the saves were asked for.
    auto completion = [&](const std::optional<fw::URL>& url, const fw::ErrorPtr& error) {
        EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
        urls.push_back(url);
        ++answers;
    };
    // Twice in the same second: two files, neither replacing the other.
    library->writeImageDataToSavedPhotosAlbum(fw::Data(PhotoLibraryFixture::jpegBytes({40, 30, "", 0})), metadata,
                                              completion);
    std::optional<fw::ui::Image> image = fw::ui::Image::fromData(fw::Data(PhotoLibraryFixture::jpegBytes({20, 10, "", 0})));
    ASSERT_TRUE(image && image->cgImage());
    // Shown turned to the right: the file says so.
    library->writeImageToSavedPhotosAlbum(fw::ui::Image::withBitmap(*image->cgImage(), 1, 3), metadata, completion);
    ASSERT_TRUE(loop_.drainUntil([&] { return answers == 2; }));
    ASSERT_TRUE(urls[0] && urls[1]);
    EXPECT_NE(*urls[0], *urls[1]);
    // The numbers go on after the highest one there, IMG_0007.JPG, and both files are readable by
    // their owner only.
    for (const char* name : {"IMG_0008.JPG", "IMG_0009.JPG"}) {
        struct stat st;
        ASSERT_EQ(stat(library_.path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const fw::DateFormatter stamp("yyyy:MM:dd HH:mm:ss", fw::TimeZone::local());
    for (const auto& url : urls) {
        // The returned URL works straight away; the test asks for no rescan in between.
        std::optional<AssetPtr> saved = lookUp(loop_, library, *url);
        ASSERT_TRUE(saved && *saved);
        EXPECT_EQ((*saved)->date(), *stamp.fromString("2021:02:03 04:05:06"));
    }
    // The picture is stored 20 by 10 as it was given and not turned: its width stays 20, and the
    // turn of 3 is recorded beside it.
    EXPECT_EQ((*lookUp(loop_, library, *urls[1]))->dimensions().width, 20);
    EXPECT_EQ((*lookUp(loop_, library, *urls[1]))->orientation(), 3);

    // A full disk: an error, and nothing new in the folder, not even a
    // temporary file.
    const std::vector<std::string> before = zaz::test::ListFolder(library_.folder());
    fw::ErrorPtr failure;
    bool done = false;
    {
        // The fault lasts as long as this block. The wait for the answer has to be inside it,
        // because the save runs on another queue, and listing the folder afterwards happens with
        // the fault gone.
        zaz::faults::Faults faults;
        faults.FailNth("write", 1, ENOSPC, 1000);
        library->writeImageDataToSavedPhotosAlbum(fw::Data(PhotoLibraryFixture::jpegBytes({})), {},
                                                  [&](const std::optional<fw::URL>& url, const fw::ErrorPtr& error) {
                                                      EXPECT_FALSE(url);
                                                      failure = error;
                                                      done = true;
                                                  });
        ASSERT_TRUE(loop_.drainUntil([&] { return done; }));
    }
    ASSERT_TRUE(failure);
    // The cause reaches the caller as the system's own error code.
    EXPECT_EQ(failure->code(), ENOSPC);
    EXPECT_EQ(zaz::test::ListFolder(library_.folder()), before);
}

// A save in a process of its own, ended at each of its writes, syncs and
// renames: the new photo is there whole or not at all, and the index is the
// old one or the new one, so the ids of the photos already there hold.
TEST(PhotoLibraryCrashTest, ASaveEndedAnywhereLeavesWholeFilesAndTheIndexReadable)
{
    fw::testing::TempAppRoot root;
    PhotoLibraryFixture library(root);
    library.addJpeg("a.jpg");
    fw::testing::MainLoop loop;
    // The URL that has to survive every interrupted run. Taking it also makes the first scan,
    // which writes the index read two lines below.
    const fw::URL a = savedPhotos(loop, library.library())["a.jpg"]->url();
    const std::string indexPath = root.file("Library/Preferences/photo-library-index.json");
    const std::string oldIndex = zaz::test::ReadFile(indexPath);
    ASSERT_FALSE(oldIndex.empty());
    const std::string photo = PhotoLibraryFixture::jpegBytes({24, 24, "", 0});

    zaz::faults::CrashSweep sweep;
    sweep.argv = {ASSETS_CRASH_HELPER_PATH, root.path()};
    // Brings the folder back to its first state before a run. The scanner in this process is
    // dropped so that none of its ids linger. All files but a.jpg go, hidden leftovers included;
    // a.jpg itself is not rewritten, because a new file in its place would get a new id.
    sweep.reset = [&] {
        PhotoLibrary::resetForTesting();
        for (const std::string& name : zaz::test::ListFolder(library.folder())) {
            if (name != "a.jpg") {
                std::filesystem::remove(library.path(name));
            }
        }
        ASSERT_TRUE(zaz::test::WriteFile(indexPath, oldIndex));
    };
    bool sawNew = false;
    sweep.check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        std::vector<std::string> visible;
        for (const std::string& name : zaz::test::ListFolder(library.folder())) {
            // A save that was cut off may leave a temporary file with a hidden name behind. That
            // is allowed, as the library does not show such files.
            if (name[0] != '.') {
                visible.push_back(name);
            }
        }
        const bool saved = visible.size() == 2;
        // In the order of the listing, where capital letters sort before small ones.
        const std::vector<std::string> withNew = {"IMG_0001.JPG", "a.jpg"};
        const std::vector<std::string> without = {"a.jpg"};
        EXPECT_TRUE(visible == withNew || visible == without);
        if (saved) {
            // The bytes must be the same as those the helper process saves. A photo that is
            // visible but incomplete fails here.
            EXPECT_TRUE(zaz::test::ReadFile(library.path("IMG_0001.JPG")) == photo) << "the photo is whole";
        }
        sawNew = sawNew || saved;
        // The first use after the reset, so the ids are read from the index file just as the ended
        // process left it. If that file were damaged, a.jpg would get a new id and the URL check
        // would fail.
        std::map<std::string, AssetPtr> now = savedPhotos(loop, PhotoLibrary::create());
        ASSERT_EQ(now.count("a.jpg"), 1u);
        EXPECT_EQ(now["a.jpg"]->url(), a) << "the index read back";
        // Without an interruption the photo has to be there; in the other runs both outcomes are
        // fine.
        if (run == "uninterrupted") {
            EXPECT_TRUE(saved);
        }
    };
    const zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures.front());
    EXPECT_GE(result.points, 6); // the photo's and the index's writes, syncs and renames
    // Makes sure that runs were really cut short, since the checks would also pass if every run
    // had finished.
    EXPECT_GT(result.crashes, 0);
    EXPECT_TRUE(sawNew);
}

} // namespace
} // namespace assets_test
