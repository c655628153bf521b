/*
 * Finds an image by name in a bundle and keeps it for later calls. The first request for a bundle
 * path reads images/manifest.json into checked entries; a request then picks an entry, reads its
 * PNG or draws a grey placeholder, and wraps the result as a resizable image. One mutex guards the
 * entries and the made images, and a lookup holds it throughout, file reading and drawing
 * included. Code reached from inside a lookup must therefore not ask for a named image on the same
 * thread.
 */
#include <mutex>

#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"

namespace fw::ui {

namespace {
constexpr double kMaxSide = 4096;
constexpr size_t kMaxManifestBytes = 4u << 20;

// The caller has to tell three outcomes apart: an empty vector means the key is absent, nullopt
// means it is there but is not an array of exactly count numbers, and otherwise the vector holds
// count values.
std::optional<std::vector<double>> numbers(const fw::Dictionary& d, const char* key, size_t count)
{
    auto it = d.find(key);
    if (it == d.end()) {
        return std::vector<double>{};
    }
    const fw::Array* a = it->second.asArray();
    if (!a || a->size() != count) {
        return std::nullopt;
    }
    std::vector<double> out;
    for (const Value& v : *a) {
        std::optional<double> n = v.asDouble();
        // Only NaN differs from itself. It is turned away here because the inset checks in
        // readEntry, such as c.top < 0, are false for it and would let it through.
        if (!n || !(*n == *n)) {
            return std::nullopt;
        }
        out.push_back(*n);
    }
    return out;
}

// The name is appended to a folder path, so the character set leaves out both slashes and the file
// stays directly inside that folder. The suffix test is case-sensitive, and at least one character
// must come before the suffix.
bool plainPngName(const std::string& file)
{
    if (file.size() <= 4 || file.size() > 255 || file.compare(file.size() - 4, 4, ".png") != 0 || file[0] == '.') {
        return false;
    }
    for (char c : file) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '@' || c == '~';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::optional<ImageManifestEntry> readEntry(const Value& value)
{
    const fw::Dictionary* d = value.asDictionary();
    if (!d) {
        return std::nullopt;
    }
    std::optional<std::vector<double>> size = numbers(*d, "size", 2);
    std::optional<std::vector<double>> insets = numbers(*d, "capInsets", 4);
    // The size is required, while missing insets come back as an empty vector and leave the
    // entry's capInsets untouched.
    if (!size || size->empty() || !insets) {
        return std::nullopt;
    }
    ImageManifestEntry e;
    e.size = {(*size)[0], (*size)[1]};
    if (!(e.size.width >= 1 && e.size.width <= kMaxSide && e.size.height >= 1 && e.size.height <= kMaxSide)) {
        return std::nullopt;
    }
    if (!insets->empty()) {
        e.capInsets = {(*insets)[0], (*insets)[1], (*insets)[2], (*insets)[3]};
        const EdgeInsets& c = e.capInsets;
        // Opposite insets may meet but not overlap: for a width of 40, left 20 and right 20 pass,
        // left 20 and right 21 do not.
        if (c.top < 0 || c.left < 0 || c.bottom < 0 || c.right < 0 || c.left + c.right > e.size.width ||
            c.top + c.bottom > e.size.height) {
            return std::nullopt;
        }
    }
    auto file = d->find("file");
    if (file != d->end()) {
        std::optional<std::string> name = file->second.asString();
        if (!name || !plainPngName(*name)) {
            return std::nullopt;
        }
        e.file = *name;
    }
    return e;
}

// One bundle's manifest, read on first use, and the images made from it.
struct BundleImages {
    std::map<std::string, ImageManifestEntry> entries;
    std::map<std::string, Image> made;
};

struct NamedImages {
    std::mutex mutex;
    std::map<std::string, BundleImages> bundles; // by bundle path
};

NamedImages& named()
{
    // Allocated once and not deleted, so no destructor runs at exit while other static objects
    // might still ask for images.
    static NamedImages* images = new NamedImages;
    return *images;
}

// A named image drawn into a larger place: with cap insets its caps keep
// their size and the middle repeats; without, the whole picture stretches
// to the place (as one plain picture does), rather than repeat in a grid.
Image asListed(const Image& image, const ImageManifestEntry& entry)
{
    return entry.capInsets == EdgeInsets{} ? image.resizableImage(entry.capInsets, Image::ResizingMode::stretch)
                                           : image.resizableImage(entry.capInsets);
}

Image placeholder(const std::string& name, const ImageManifestEntry& entry)
{
    ImageContextScope scope(entry.size, false, 0);
    fw::cg::Context* ctx = currentContext();
    if (!scope.began() || !ctx) {
        return Image();
    }
    Rect all{{0, 0}, entry.size};
    // One device pixel in points, 0.5 at scale 2. The second fill is inset by it, which leaves a
    // darker border one pixel wide.
    double px = 1 / ctx->scale();
    ctx->setFillColor(Color::colorWithWhite(0.35, 1));
    ctx->fillRect(all);
    ctx->setFillColor(Color::colorWithWhite(0.5, 1));
    ctx->fillRect(all.insetBy(px, px));
    ctx->drawText(name, Font::systemFont(10), Color::colorWithWhite(0.15, 1), all.insetBy(2, 1),
                  fw::cg::TextAlignment::left, LineBreakMode::clip);
    std::optional<Image> image = imageFromCurrentImageContext();
    return image ? asListed(*image, entry) : Image();
}

// The listed file's picture for this screen: on a screen of scale 2 or
// more the "@2x" file beside it, at scale 2, when there is one; otherwise
// the file itself at the screen's scale.
std::optional<Image> readPicture(const std::string& folder, const std::string& file)
{
    const double scale = Screen::main().scale();
    if (scale >= 2) {
        const std::string sharper = file.substr(0, file.size() - 4) + "@2x.png";
        if (std::optional<Data> data = fw::readFile(folder + sharper, 64u << 20)) {
            if (std::optional<Image> decoded = Image::fromData(*data, 2)) {
                return decoded;
            }
        }
    }
    std::optional<Data> data = fw::readFile(folder + file, 64u << 20);
    return data ? Image::fromData(*data, scale) : std::nullopt;
}
} // namespace

std::map<std::string, ImageManifestEntry> parseImageManifest(std::string_view text)
{
    std::map<std::string, ImageManifestEntry> out;
    std::optional<Value> root = fw::JSON::parse(text);
    const fw::Dictionary* d = root ? root->asDictionary() : nullptr;
    if (!d) {
        SystemLog("image manifest does not parse; no named images");
        return out;
    }
    for (const auto& [name, value] : *d) {
        if (std::optional<ImageManifestEntry> e = readEntry(value); e && !name.empty()) {
            out.emplace(name, *e);
        } else {
            SystemLog("image manifest: entry %zu characters long skipped (size 1-4096, insets inside, file one "
                      "plain .png name)",
                      name.size());
        }
    }
    return out;
}

void resetNamedImagesForTesting()
{
    NamedImages& n = named();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.bundles.clear();
}

std::optional<Image> imageNamed(const std::string& name)
{
    return imageNamed(name, fw::Bundle::mainBundle());
}

std::optional<Image> imageNamed(const std::string& name, const std::shared_ptr<fw::Bundle>& bundle)
{
    if (!bundle) {
        return std::nullopt;
    }
    NamedImages& n = named();
    std::lock_guard<std::mutex> lock(n.mutex);
    const std::string folder = bundle->bundlePath() + "/images/";
    // The flag first is true only when this call inserted the bundle. A manifest that could not be
    // read leaves an empty table behind, so later calls return nullopt without trying the file
    // again.
    auto [place, first] = n.bundles.try_emplace(bundle->bundlePath());
    BundleImages& b = place->second;
    if (first) {
        if (std::optional<Data> data = fw::readFile(folder + "manifest.json", kMaxManifestBytes)) {
            b.entries = parseImageManifest(data->bytes());
        }
    }
    auto it = b.entries.find(name);
    // The exact name wins; only then is a ".png" ending dropped, so "star.png" finds an entry
    // listed as "star".
    if (it == b.entries.end() && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        it = b.entries.find(name.substr(0, name.size() - 4));
    }
    if (it == b.entries.end()) {
        return std::nullopt;
    }
    if (auto made = b.made.find(it->first); made != b.made.end()) {
        return made->second;
    }
    Image image;
    if (!it->second.file.empty()) {
        std::optional<Image> decoded = readPicture(folder, it->second.file);
        if (!decoded) {
            SystemLog("named image file is missing or does not decode; a placeholder is shown");
            image = placeholder(it->first, it->second);
        } else {
            image = asListed(*decoded, it->second);
        }
    } else {
        image = placeholder(it->first, it->second);
    }
    // Placeholders are stored too, under the manifest's name, so a missing file is looked for and
    // logged once per entry until the table is cleared.
    b.made.emplace(it->first, image);
    return image;
}

} // namespace fw::ui
