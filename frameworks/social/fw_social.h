// The social sharing kit stand-in: networks registered by the kit's type
// numbers, the kit's share sheet (its entries and Cancel) and one-target
// shares, each answered by a script per network instead of a network. A
// successful post is recorded and written, as a JSON record beside a copy
// of its images, into the Outbox; nothing leaves the machine. The keys,
// secrets and ids given to the kit are held in memory only: never logged,
// never written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_foundation.h"
#include "fw_uikit.h"

namespace fw::social {

// The kit's type numbers of the networks it connects.
inline constexpr int kNetworkSinaWeibo = 1;
inline constexpr int kNetworkQZone = 6;
inline constexpr int kNetworkWeChatSession = 22;
inline constexpr int kNetworkWeChatTimeline = 23;
inline constexpr int kNetworkQQ = 24;

inline constexpr int kMediaTypeImage = 1;
inline constexpr int kMediaTypeVideo = 4;

enum class ShareState : int { begin = 0, success = 1, fail = 2, cancel = 3 };

struct NetworkConfig {
    std::string appId;
    std::string appKey;
    std::string appSecret;
    std::string redirectUri;
};

// The kit's image: a file by path, or JPEG bytes.
struct ShareImage {
    std::optional<std::string> path;
    std::optional<Data> jpeg;
    static ShareImage fromPath(const std::string& path);
    // None when the image cannot be encoded.
    static std::optional<ShareImage> jpegFromImage(const ui::Image& image, double quality);
};

// A field of a network's unit: its own text, none, or the inherit marker
// (the publish content's value of the same field).
struct UnitField {
    bool inherit = false;
    std::optional<std::string> text;
    static UnitField inherited() { return UnitField{true, std::nullopt}; }
    static UnitField of(std::string text) { return UnitField{false, std::move(text)}; }
    static UnitField none() { return UnitField{}; }
};

// A network's own content: fields by name ("content", "title", "url",
// "type", ...) and its image (or the inherited one).
struct ShareUnit {
    std::map<std::string, UnitField> fields;
    std::optional<ShareImage> image;
    bool inheritImage = false;
    std::optional<ShareImage> thumbnail;
};

struct PublishContent {
    std::optional<std::string> content;
    std::optional<std::string> defaultContent;
    std::optional<ShareImage> image;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> description;
    int mediaType = kMediaTypeImage;
    std::map<int, ShareUnit> units;
    void addUnit(int network, ShareUnit unit) { units[network] = std::move(unit); }
};

struct ShareError {
    int64_t code = 0;
    std::string description;
};

// (network, state, status information, error, end)
using ResultHandler =
    std::function<void(int network, ShareState state, const Dictionary& statusInfo,
                       const std::optional<ShareError>& error, bool end)>;

// An entry of the share list: a connected network, or the application's
// own with a title, an icon and a click handler.
struct ShareEntry {
    std::optional<int> network;
    std::string title;
    std::optional<ui::Image> icon;
    std::function<void()> onClick;
    static ShareEntry forNetwork(int network);
    static ShareEntry custom(std::string title, std::optional<ui::Image> icon, std::function<void()> onClick);
};

struct Container {
    bool tablet = false;
    std::shared_ptr<ui::BarButtonItem> barButtonItem;
    unsigned arrowDirection = 0;
    std::shared_ptr<ui::ViewController> viewController;
    static Container forTablet(std::shared_ptr<ui::BarButtonItem> item, unsigned arrowDirection);
    static Container forPhone(std::shared_ptr<ui::ViewController> viewController);
};

struct ShareOptions {
    std::string title;
};

// What a network answers to one request: one outcome per post (none: one
// successful post).
struct ShareOutcome {
    ShareState state = ShareState::success; // success, fail or cancel
    ShareError error;
    static ShareOutcome success() { return {}; }
    static ShareOutcome failure(int64_t code, std::string description)
    {
        return ShareOutcome{ShareState::fail, ShareError{code, std::move(description)}};
    }
    static ShareOutcome cancelled() { return ShareOutcome{ShareState::cancel, {}}; }
};
struct ShareScript {
    std::vector<ShareOutcome> posts;
};

// A successful post.
struct ShareRecord {
    int network = 0;
    std::optional<std::string> content;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::vector<std::string> imagePaths; // the copies in the Outbox
    std::string recordPath;              // the JSON record
};

class ShareKit {
public:
    static ShareKit& shared();

    void registerApp(const std::string& appKey);
    // False (logged, by number only) for a type the kit does not have.
    bool connectNetwork(int network, const NetworkConfig& config);
    bool isConnected(int network) const;
    // "Network <type>", and a placeholder image.
    std::string clientName(int network) const;
    ui::Image clientIcon(int network) const;

    // Shows the kit's sheet of the list's entries and Cancel (which answers
    // the cancel state); a network entry shares the content to it.
    void showShareActionSheet(const Container& container, const std::vector<ShareEntry>& list,
                              const PublishContent& content, bool statusBarTips,
                              const std::optional<Dictionary>& authOptions, const ShareOptions& options,
                              ResultHandler handler);
    // Shares to one network, answered like the sheet's entries.
    void shareContent(const PublishContent& content, int network, const std::optional<Dictionary>& authOptions,
                      bool statusBarTips, ResultHandler handler);
    // True only when the URL's scheme is the application id a connected
    // network registered.
    bool handleOpenURL(const URL& url, const std::optional<std::string>& sourceApplication, const Value& annotation,
                       const std::shared_ptr<void>& delegate);

    // The kit's sheet while it is shown, and its entries' titles.
    std::shared_ptr<ui::ActionSheet> visibleSheet() const;
    std::vector<std::string> visibleEntryTitles() const;

    void setScript(int network, ShareScript script);
    std::vector<ShareRecord> records() const;
    // What the application registered, for its tests to compare (in memory
    // only, like the rest of the configuration).
    std::string appKeyForTesting() const;
    std::optional<NetworkConfig> networkConfigForTesting(int network) const;
    void resetForTesting();

private:
    ShareKit() = default;
    struct State;
    class SheetListener;
    State& state() const;
};

} // namespace fw::social
