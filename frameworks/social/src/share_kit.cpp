// The social kit. The configuration the caller passes (keys, secrets, ids)
// stays in this process's memory: log lines name networks by number, and
// the Outbox record holds only what was shared.
#include <mutex>

#include "fw_dispatch.h"
#include "fw_imageio.h"
#include "fw_social.h"

namespace fw::social {

namespace {

// Plays the part of the networks themselves: a share is answered from a script set for its
// network, and a success leaves a JSON record and a copy of its image in the Outbox. A caller
// connects networks, then shows the sheet; the tapped entry comes back through SheetListener,
// which either shares to a network or runs the entry's own closure. shareContent merges the post
// with what its unit overrides, writes the records and posts the answers to the main queue. All of
// this works on one process-wide State, whose mutex guards the app key, networks, scripts and
// records.
bool knownNetwork(int network)
{
    return network == kNetworkSinaWeibo || network == kNetworkQZone || network == kNetworkWeChatSession ||
           network == kNetworkWeChatTimeline || network == kNetworkQQ;
}

// A unit's field replaces the post's own value only when it is present and not marked inherit; its
// text is then taken as it stands. With no unit, no such field or an inherited one, the result is
// own.
std::optional<std::string> resolved(const ShareUnit* unit, const char* field, const std::optional<std::string>& own)
{
    if (unit == nullptr) {
        return own;
    }
    auto it = unit->fields.find(field);
    if (it == unit->fields.end() || it->second.inherit) {
        return own;
    }
    return it->second.text;
}

// Joins the parts itself, so callers pass the extension without a dot: "share" and "json" give
// share-<UUID>.json.
std::string generated(const std::string& prefix, const std::string& extension)
{
    const std::optional<UUID> id = UUID::random();
    return prefix + "-" + (id ? id->UUIDString() : std::string("0")) + "." + extension;
}

// Writes the post into the Outbox: a copy of its image under a generated
// name and the JSON record of what was shared (never the configuration).
bool writeRecord(ShareRecord& record, const std::optional<ShareImage>& image, int mediaType)
{
    const std::string folder = FileManager::cachesDirectory() + "/Outbox";
    ErrorPtr error;
    // Mode 0700 keeps the folder to the owning user, as 0600 does for each file written into it.
    if (!FileManager::defaultManager()->createDirectory(folder, true, 0700, &error)) {
        SystemLog("share kit: the Outbox cannot be made");
        return false;
    }
    Array images;
    if (image) {
        // JPEG bytes held in memory win over a path, and they are what the "jpg" extension stands
        // for.
        std::optional<Data> bytes = image->jpeg;
        std::string extension = "jpg";
        if (!bytes && image->path) {
            bytes = readFile(*image->path, imageio::kImageSourceMaxBytes, &error);
            // The extension follows the type found in the bytes, not the ending of the source
            // path. Data of no recognised type is still copied, as "bin".
            std::optional<imageio::ImageSource> source = bytes ? imageio::ImageSource::fromData(*bytes) : std::nullopt;
            std::optional<imageio::UniformType> type = source ? source->type() : std::nullopt;
            extension = type && !type->preferredExtension().empty() ? type->preferredExtension() : "bin";
        }
        // An image that is given but yields no bytes fails the whole record, so a share is never
        // recorded without the picture it had.
        if (!bytes) {
            SystemLog("share kit: the image to share cannot be read");
            return false;
        }
        const std::string copy = folder + "/" + generated("share-image", extension);
        if (!writeFileAtomically(copy, *bytes, 0600, &error)) {
            return false;
        }
        // The record in memory gets the full path, the JSON only the file name, which is enough
        // because both files lie in the same folder.
        record.imagePaths.push_back(copy);
        images.push_back(path::lastPathComponent(copy));
    }
    Dictionary json;
    json["network"] = static_cast<int64_t>(record.network);
    json["mediaType"] = static_cast<int64_t>(mediaType);
    // Absent fields are left out of the JSON rather than written as null. "images" is there even
    // without a picture, as an empty array.
    if (record.content) {
        json["content"] = *record.content;
    }
    if (record.title) {
        json["title"] = *record.title;
    }
    if (record.url) {
        json["url"] = *record.url;
    }
    json["images"] = images;
    std::optional<std::string> text = JSON::write(Value(json), JSON::Style::pretty);
    record.recordPath = folder + "/" + generated("share", "json");
    if (!text || !writeFileAtomically(record.recordPath, Data(*text), 0600, &error)) {
        SystemLog("share kit: the share record cannot be written");
        return false;
    }
    return true;
}

} // namespace

// Nothing is read here: writeRecord opens the file when a post succeeds, so it must still exist
// then.
ShareImage ShareImage::fromPath(const std::string& path)
{
    ShareImage image;
    image.path = path;
    return image;
}

// Encodes at once and keeps the bytes, so the source image is not needed later. None when the
// image has no pixels or the encoder cannot finish.
std::optional<ShareImage> ShareImage::jpegFromImage(const ui::Image& image, double quality)
{
    std::optional<cg::Bitmap> pixels = image.cgImage();
    if (!pixels) {
        return std::nullopt;
    }
    std::unique_ptr<imageio::ImageDestination> out = imageio::ImageDestination::toData(imageio::UniformType::jpeg(), 1);
    Dictionary properties;
    properties[imageio::kImageDestinationLossyCompressionQuality] = quality;
    out->addImage(*pixels, properties);
    // The destination has to be finalized before its data is taken; until then the JPEG is not
    // complete.
    if (!out->finalize()) {
        return std::nullopt;
    }
    ShareImage result;
    result.jpeg = out->data();
    return result;
}

// Setting network is what makes the listener share when this entry is tapped; onClick is left
// alone.
ShareEntry ShareEntry::forNetwork(int network)
{
    ShareEntry entry;
    entry.network = network;
    entry.title = ShareKit::shared().clientName(network);
    entry.icon = ShareKit::shared().clientIcon(network);
    return entry;
}

// Leaves network unset, so a tap runs onClick and the sheet's result handler is not called.
ShareEntry ShareEntry::custom(std::string title, std::optional<ui::Image> icon, std::function<void()> onClick)
{
    ShareEntry entry;
    entry.title = std::move(title);
    entry.icon = std::move(icon);
    entry.onClick = std::move(onClick);
    return entry;
}

// The item may be null; the sheet is then shown in a view, as on a phone.
Container Container::forTablet(std::shared_ptr<ui::BarButtonItem> item, unsigned arrowDirection)
{
    Container c;
    c.tablet = true;
    c.barButtonItem = std::move(item);
    c.arrowDirection = arrowDirection;
    return c;
}

Container Container::forPhone(std::shared_ptr<ui::ViewController> viewController)
{
    Container c;
    c.viewController = std::move(viewController);
    return c;
}

// Both maps are keyed by network number. A script can be set for a network that is not connected,
// and it waits there until the network is.
struct ShareKit::State {
    mutable std::mutex mutex;
    bool registered = false;
    std::string appKey;
    std::map<int, NetworkConfig> networks;
    std::map<int, ShareScript> scripts;
    std::vector<ShareRecord> records;
    // Set together when a sheet is made and dropped together when it goes, so an entry list never
    // outlives its sheet here.
    std::shared_ptr<ui::ActionSheet> sheet;
    std::shared_ptr<SheetListener> listener;
};

// Holds its own copies of the entries, the post and the handler, because the call that showed the
// sheet has returned by the time a button is tapped.
class ShareKit::SheetListener : public ui::ActionSheetDelegate {
public:
    std::vector<ShareEntry> entries;
    PublishContent content;
    ResultHandler handler;
    void clickedButtonAtIndex(ui::ActionSheet& sheet, int64_t index) override
    {
        // No network was chosen, so the cancel is reported as network 0. It is answered directly
        // from the click, not through the main queue, and is the last answer.
        if (index == sheet.cancelButtonIndex()) {
            if (handler) {
                handler(0, ShareState::cancel, Dictionary{}, std::nullopt, true);
            }
            return;
        }
        // Button indexes also count the sheet's other buttons, so the first entry's index is taken
        // off: if entries start at 1, button 2 is entries[1]. An index outside the list is
        // ignored.
        const int64_t at = index - sheet.firstOtherButtonIndex();
        if (at < 0 || static_cast<size_t>(at) >= entries.size()) {
            return;
        }
        const ShareEntry& entry = entries[static_cast<size_t>(at)];
        if (entry.network) {
            ShareKit::shared().shareContent(content, *entry.network, std::nullopt, false, handler);
        } else if (entry.onClick) {
            entry.onClick();
        }
    }
    void didDismissWithButtonIndex(ui::ActionSheet& sheet, int64_t) override
    {
        State& s = ShareKit::shared().state();
        // Compares identity so that a late dismissal of an earlier sheet cannot drop the one now
        // held.
        if (s.sheet.get() == &sheet) {
            s.sheet.reset();
            s.listener.reset();
        }
    }
};

ShareKit& ShareKit::shared()
{
    static ShareKit kit;
    return kit;
}

ShareKit::State& ShareKit::state() const
{
    static State s;
    return s;
}

void ShareKit::registerApp(const std::string& appKey)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registered = !appKey.empty();
    s.appKey = appKey;
}

// Refuses an unknown number before anything is stored, and logs just that number, not the
// configuration.
bool ShareKit::connectNetwork(int network, const NetworkConfig& config)
{
    if (!knownNetwork(network)) {
        SystemLog("share kit: network type %d is not one the kit connects", network);
        return false;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A second registration of a network takes the place of the first.
    s.networks[network] = config;
    return true;
}

bool ShareKit::isConnected(int network) const
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.networks.count(network) != 0;
}

// The number is the same one the log lines use, so network 22 is shown as "Network 22".
std::string ShareKit::clientName(int network) const
{
    return "Network " + std::to_string(network);
}

ui::Image ShareKit::clientIcon(int network) const
{
    return ui::Image::withPath("share-network-" + std::to_string(network) + ".png", 57, 57);
}

// Returns nothing and does not wait: the outcome comes through the handler. When a sheet is
// already visible the call is dropped and its handler is not called.
void ShareKit::showShareActionSheet(const Container& container, const std::vector<ShareEntry>& list,
                                    const PublishContent& content, bool /*statusBarTips*/,
                                    const std::optional<Dictionary>& /*authOptions*/, const ShareOptions& options,
                                    ResultHandler handler)
{
    State& s = state();
    if (s.sheet && s.sheet->isVisible()) {
        SystemLog("share kit: a share sheet is shown already");
        return;
    }
    auto listener = std::make_shared<SheetListener>();
    listener->entries = list;
    listener->content = content;
    listener->handler = std::move(handler);
    // Titles keep the order of the list, since the listener maps a button back to an entry by
    // position.
    std::vector<std::string> titles;
    for (const ShareEntry& entry : list) {
        titles.push_back(entry.title);
    }
    auto sheet = std::make_shared<ui::ActionSheet>(options.title, listener, "Cancel", std::nullopt, titles);
    // Stored before showing, so that the dismissal callback finds the sheet it has to release.
    s.sheet = sheet;
    s.listener = listener;
    if (container.tablet && container.barButtonItem) {
        sheet->showFromBarButtonItem(container.barButtonItem, true);
        return;
    }
    std::shared_ptr<ui::View> in;
    if (container.viewController) {
        in = container.viewController->view();
    } else {
        in = ui::Application::sharedApplication()->keyWindow();
    }
    // The sheet was stored but cannot be shown, so both references are taken back.
    if (!in) {
        SystemLog("share kit: no view to show the share sheet in");
        s.sheet.reset();
        s.listener.reset();
        return;
    }
    sheet->showInView(in);
}

// Copies what it needs under the lock, then does file work without it. Every answer, including the
// refusal, goes through the main queue and carries end on the last one.
void ShareKit::shareContent(const PublishContent& content, int network, const std::optional<Dictionary>&,
                            bool, ResultHandler handler)
{
    ShareScript script;
    bool connected = false;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        connected = s.networks.count(network) != 0;
        if (auto it = s.scripts.find(network); it != s.scripts.end()) {
            script = it->second;
        }
    }
    if (!connected) {
        SystemLog("share kit: network %d is not connected", network);
        // The refusal is queued like any other answer, so the handler is not run from inside this
        // call.
        dispatch::mainQueue().async([handler, network] {
            if (handler) {
                handler(network, ShareState::fail, Dictionary{}, ShareError{-1, "The network is not connected."},
                        true);
            }
        });
        return;
    }
    // No script, or an empty one, means one successful post. This also ensures that the loop below
    // gives at least one answer.
    if (script.posts.empty()) {
        script.posts.push_back(ShareOutcome::success());
    }
    const ShareUnit* unit = nullptr;
    if (auto it = content.units.find(network); it != content.units.end()) {
        unit = &it->second;
    }
    ShareRecord base;
    base.network = network;
    base.content = resolved(unit, "content", content.content);
    base.title = resolved(unit, "title", content.title);
    base.url = resolved(unit, "url", content.url);
    std::optional<ShareImage> image = content.image;
    // The unit's image is used only if it is not inherited and really present; otherwise the
    // post's image stays.
    if (unit != nullptr && !unit->inheritImage && unit->image) {
        image = unit->image;
    }
    // A script of success, failure, success gives three answers with end false, false, true, and
    // two records.
    for (size_t i = 0; i < script.posts.size(); ++i) {
        const ShareOutcome outcome = script.posts[i];
        const bool end = i + 1 == script.posts.size();
        std::optional<ShareError> error;
        if (outcome.state == ShareState::success) {
            // Each success starts from a fresh copy of base, so every record has its own files and
            // image paths.
            ShareRecord record = base;
            if (writeRecord(record, image, content.mediaType)) {
                State& s = state();
                std::lock_guard<std::mutex> lock(s.mutex);
                s.records.push_back(std::move(record));
            } else {
                error = ShareError{-2, "The share could not be recorded."};
            }
        } else if (outcome.state == ShareState::fail) {
            error = outcome.error;
        }
        // A success that could not be recorded is answered as a failure with code -2; other states
        // pass unchanged.
        const ShareState state = error && outcome.state == ShareState::success ? ShareState::fail : outcome.state;
        SystemLog("share kit: network %d answered state %d", network, static_cast<int>(state));
        // Everything is captured by value because the block runs after this loop step is over. The
        // main queue is serial, so answers arrive in script order.
        dispatch::mainQueue().async([handler, network, state, error, end] {
            if (handler) {
                handler(network, state, Dictionary{}, error, end);
            }
        });
    }
}

bool ShareKit::handleOpenURL(const URL& url, const std::optional<std::string>&, const Value&,
                             const std::shared_ptr<void>&)
{
    const std::string scheme = url.scheme();
    if (scheme.empty()) {
        return false;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [network, config] : s.networks) {
        if (!config.appId.empty() && config.appId == scheme) {
            return true;
        }
    }
    return false;
}

// Null also when a sheet is still held but no longer visible.
std::shared_ptr<ui::ActionSheet> ShareKit::visibleSheet() const
{
    State& s = state();
    return s.sheet && s.sheet->isVisible() ? s.sheet : nullptr;
}

std::vector<std::string> ShareKit::visibleEntryTitles() const
{
    std::vector<std::string> titles;
    State& s = state();
    if (s.sheet && s.sheet->isVisible() && s.listener) {
        for (const ShareEntry& entry : s.listener->entries) {
            titles.push_back(entry.title);
        }
    }
    return titles;
}

// Replaces the network's whole script. Shares do not use it up: it answers each later one until
// replaced or reset.
void ShareKit::setScript(int network, ShareScript script)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripts[network] = std::move(script);
}

std::string ShareKit::appKeyForTesting() const
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.appKey;
}

std::optional<NetworkConfig> ShareKit::networkConfigForTesting(int network) const
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.networks.find(network);
    if (it == s.networks.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Returns a copy, so later shares do not change what the caller holds.
std::vector<ShareRecord> ShareKit::records() const
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.records;
}

void ShareKit::resetForTesting()
{
    State& s = state();
    // The dismissal comes before the lock because the mutex is not recursive and delegate
    // callbacks can run kit code.
    if (s.sheet && s.sheet->isVisible()) {
        s.sheet->dismissWithClickedButtonIndex(s.sheet->cancelButtonIndex(), false);
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registered = false;
    s.appKey.clear();
    s.networks.clear();
    s.scripts.clear();
    s.records.clear();
    s.sheet.reset();
    s.listener.reset();
}

} // namespace fw::social
