// Media information and metadata as they go over the wire, and the media
// channel's status with its position estimate on the platform clock.
#include <algorithm>
#include <array>
#include <cmath>

#include "fw_cast.h"
#include "fw_log.h"
#include "vpl_time.h"

namespace fw::cast {
namespace {

// Turns what a receiver says about media into bounded, typed values, and sends media requests the
// other way. handleEvent builds a new MediaStatus from a status event, stores it with the time it
// arrived, and only then tells the delegate; approximateStreamPosition later works from that
// stored pair. A wire field that is missing, of the wrong type or out of range falls back to a
// default, so one bad field does not cost the whole event. Requests return what send gives, or -1
// when a non-finite number stops them first.
constexpr size_t kMaxMediaText = 4096;
constexpr size_t kMaxImages = 16;
constexpr size_t kMaxURLBytes = 8192;

constexpr std::array<const char*, 8> kStandardKeys = {
    MediaMetadata::kTitle,       MediaMetadata::kSubtitle, MediaMetadata::kArtist,      MediaMetadata::kAlbumTitle,
    MediaMetadata::kAlbumArtist, MediaMetadata::kComposer, MediaMetadata::kSeriesTitle, MediaMetadata::kStudio,
};

bool isStandardKey(const std::string& key)
{
    return std::any_of(kStandardKeys.begin(), kStandardKeys.end(), [&](const char* k) { return key == k; });
}

// The result points into v, so it may be used only while v lives. A text over the limit is dropped
// whole instead of cut, which could split a UTF-8 character; one of exactly limit bytes passes.
const std::string* boundedText(const Value* v, size_t limit)
{
    const std::string* s = v != nullptr ? v->stringPtr() : nullptr;
    if (s == nullptr || s->size() > limit || !isValidUtf8(*s)) {
        return nullptr;
    }
    return s;
}

// NaN and infinity count as absent, because the callers go on to clamp the result and clamping
// cannot be relied on to remove a NaN.
double finiteOr(const Value* v, double fallback)
{
    const std::optional<double> d = v != nullptr ? v->asDouble() : std::nullopt;
    return d && std::isfinite(*d) ? *d : fallback;
}

// The range is checked in 64 bits before narrowing. With highest 2, the values 0 to 2 pass and 3
// gives 0; 4294967297, which a plain cast to int would typically turn into 1, gives 0 as well.
int boundedState(const Value* v, int highest)
{
    const std::optional<int64_t> i = v != nullptr ? v->asInt64() : std::nullopt;
    return i && *i >= 0 && *i <= highest ? int(*i) : 0;
}

// Gives nullopt only when there is no dictionary at all. A dictionary with unusable fields still
// gives an information object, with those fields left at their defaults.
std::optional<MediaInformation> readMediaInformation(const Value* v)
{
    if (v == nullptr || v->asDictionary() == nullptr) {
        return std::nullopt;
    }
    MediaInformation info;
    if (const std::string* s = boundedText(v->find("contentId"), kMaxURLBytes)) {
        info.contentID = *s;
    }
    if (const std::string* s = boundedText(v->find("contentType"), 256)) {
        info.contentType = *s;
    }
    info.streamType = StreamType(boundedState(v->find("streamType"), 2));
    // Negative and missing durations become 0, which approximateStreamPosition takes as no known
    // end.
    info.streamDuration = std::max(0.0, finiteOr(v->find("streamDuration"), 0));
    if (const Value* m = v->find("metadata")) {
        info.metadata = MediaMetadata::fromValue(*m);
    }
    return info;
}

} // namespace

// A key outside kStandardKeys is dropped without a report, so strings_ holds at most one entry for
// each standard key.
void MediaMetadata::setString(const std::string& key, std::string value)
{
    if (isStandardKey(key)) {
        strings_[key] = std::move(value);
    }
}

std::optional<std::string> MediaMetadata::stringForKey(const std::string& key) const
{
    auto it = strings_.find(key);
    if (it == strings_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Writes the keys that fromValue reads. The caps are applied on reading only, and the images list
// is present even when it is empty.
Value MediaMetadata::toValue() const
{
    Dictionary d;
    for (const auto& [k, v] : strings_) {
        d[k] = Value(v);
    }
    Array images;
    for (const MediaImage& i : images_) {
        images.push_back(
            Value(Dictionary{{"url", Value(i.url)}, {"width", Value(i.width)}, {"height", Value(i.height)}}));
    }
    d["images"] = Value(std::move(images));
    return Value(std::move(d));
}

MediaMetadata MediaMetadata::fromValue(const Value& value)
{
    MediaMetadata m;
    if (value.asDictionary() == nullptr) {
        return m;
    }
    // Walks the known keys, not the sender's entries, so extra keys in the input are never copied
    // however many there are.
    for (const char* key : kStandardKeys) {
        if (const std::string* s = boundedText(value.find(key), kMaxMediaText)) {
            m.strings_[key] = *s;
        }
    }
    if (const Value* images = value.find("images"); images != nullptr && images->asArray() != nullptr) {
        for (const Value& i : *images->asArray()) {
            // Counts accepted images: an entry skipped for its url does not use up one of the 16
            // places.
            if (m.images_.size() == kMaxImages) {
                break;
            }
            const std::string* url = boundedText(i.find("url"), kMaxURLBytes);
            if (url == nullptr) {
                continue;
            }
            // The shift binds tighter than the comparison, so the highest size kept is 1048576. A
            // larger, negative or missing one becomes 0 and the image itself stays.
            const auto dim = [&](const char* key) {
                const std::optional<int64_t> n = i.find(key) != nullptr ? i.find(key)->asInt64() : std::nullopt;
                return n && *n >= 0 && *n <= 1 << 20 ? int(*n) : 0;
            };
            m.images_.push_back(MediaImage{*url, dim("width"), dim("height")});
        }
    }
    return m;
}

int64_t MediaControlChannel::requestStatus()
{
    return send(wire::kStatus, {});
}

int64_t MediaControlChannel::loadMedia(const MediaInformation& info, bool autoplay)
{
    return load(info, autoplay, std::nullopt);
}

int64_t MediaControlChannel::loadMedia(const MediaInformation& info, bool autoplay, double startTime)
{
    return load(info, autoplay, startTime);
}

// Both loadMedia overloads end here. Without a start time the key is left out of the body, so the
// receiver can tell "none given" from 0. A non-finite start time returns before anything is sent
// or stored.
int64_t MediaControlChannel::load(const MediaInformation& info, bool autoplay, std::optional<double> startTime)
{
    if (startTime && !std::isfinite(*startTime)) {
        return -1;
    }
    // JSON has no form for NaN or infinity, so a non-finite duration goes out as 0.
    Dictionary body{
        {"contentId", Value(info.contentID)},
        {"streamType", Value(int(info.streamType))},
        {"contentType", Value(info.contentType)},
        {"metadata", info.metadata.toValue()},
        {"streamDuration", Value(std::isfinite(info.streamDuration) ? info.streamDuration : 0.0)},
        {"customData", info.customData},
        {"autoplay", Value(autoplay)},
    };
    if (startTime) {
        body["startTime"] = Value(*startTime);
    }
    duration_ = info.streamDuration;
    return send(wire::kLoad, std::move(body));
}

int64_t MediaControlChannel::play()
{
    return send(wire::kPlay, {});
}

int64_t MediaControlChannel::pause()
{
    return send(wire::kPause, {});
}

int64_t MediaControlChannel::stop()
{
    return send(wire::kMediaStop, {});
}

int64_t MediaControlChannel::seekToTimeInterval(double position, ResumeState resume)
{
    if (!std::isfinite(position)) {
        return -1;
    }
    const char* state = resume == ResumeState::play ? "play" : resume == ResumeState::pause ? "pause" : "unchanged";
    return send(wire::kSeek, Dictionary{{"position", Value(position)}, {"resumeState", Value(state)}});
}

// Adds the time since the last status while playing, with the clock's microseconds turned into
// seconds. A status at 12.5 read 3 seconds later gives 15.5; one at 119 of 120 read 5 seconds
// later stops at 120. Any other state gives the reported position unchanged.
double MediaControlChannel::approximateStreamPosition() const
{
    if (!status_) {
        return 0;
    }
    double position = status_->streamPosition;
    if (status_->playerState == kPlayerStatePlaying) {
        const VPLTime__t now = VPLTime_GetMonotonicTime();
        // Time is added only once the clock has passed statusTime_, so the difference never goes
        // below zero.
        if (now > statusTime_) {
            position += double(now - statusTime_) / 1e6;
        }
        const double duration = status_->mediaInformation ? status_->mediaInformation->streamDuration : 0;
        if (duration > 0) {
            position = std::min(position, duration);
        }
    }
    return position;
}

// State changes whether or not a delegate is left. The locked pointer keeps the delegate alive
// until its callback returns.
void MediaControlChannel::handleEvent(const wire::Event& event)
{
    const Value fields(event.fields);
    auto d = delegate_.lock();
    switch (event.type) {
    case wire::EventType::status: {
        // Built from nothing and then swapped in whole: a field the event lacks goes to its
        // default and does not keep the earlier value. An event without media therefore clears
        // mediaInformation.
        MediaStatus s;
        s.mediaSessionID =
            fields.find("mediaSessionId") != nullptr ? fields.find("mediaSessionId")->longLongValue() : 0;
        s.playerState = boundedState(fields.find("playerState"), kPlayerStateBuffering);
        s.idleReason = boundedState(fields.find("idleReason"), kIdleReasonError);
        s.streamPosition = std::max(0.0, finiteOr(fields.find("position"), 0));
        s.volume = std::clamp(finiteOr(fields.find("volume"), 1), 0.0, 1.0);
        s.muted = fields.find("muted") != nullptr && fields.find("muted")->asBool().value_or(false);
        s.mediaInformation = readMediaInformation(fields.find("media"));
        status_ = std::move(s);
        // Must be set together with status_, since the position estimate counts from this moment.
        statusTime_ = VPLTime_GetMonotonicTime();
        if (d) {
            d->mediaControlChannelDidUpdateStatus(*this);
        }
        break;
    }
    case wire::EventType::loadCompleted:
        if (d) {
            const Value* id = fields.find("mediaSessionId");
            d->mediaControlChannelDidCompleteLoad(*this, id != nullptr ? id->longLongValue() : 0);
        }
        break;
    case wire::EventType::loadFailed:
        if (d) {
            d->mediaControlChannelDidFailToLoad(
                *this, makeError(kErrorInvalidRequest, "the receiver could not load the media"));
        }
        break;
    case wire::EventType::metadata:
        if (status_ && status_->mediaInformation) {
            if (const Value* m = fields.find("metadata")) {
                status_->mediaInformation->metadata = MediaMetadata::fromValue(*m);
            }
        }
        if (d) {
            d->mediaControlChannelDidUpdateMetadata(*this);
        }
        break;
    case wire::EventType::requestFailed: {
        const Value* id = fields.find("requestId");
        // Without a usable requestId the failure is still reported, under -1.
        requestDidFail(id != nullptr ? id->longLongValue() : -1,
                       makeError(kErrorInvalidRequest, "the receiver refused the request"));
        break;
    }
    default:
        break;
    }
}

void MediaControlChannel::requestDidFail(int64_t requestID, const ErrorPtr& error)
{
    if (auto d = delegate_.lock()) {
        d->mediaControlChannelRequestDidFail(*this, requestID, error);
    }
}

} // namespace fw::cast
