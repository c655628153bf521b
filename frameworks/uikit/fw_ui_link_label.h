// A label whose text holds links over character ranges: links are drawn in
// a link style (blue and underlined by default, red while pressed) and a
// touch that begins and ends on the same link tells the delegate its URL.
// Touches elsewhere go on as for any view.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_text.h"
#include "fw_ui_view.h"
#include "fw_url.h"

namespace fw::ui {

class LinkLabel;

class LinkLabelDelegate {
public:
    virtual ~LinkLabelDelegate() = default;
    virtual void didSelectLinkWithURL(LinkLabel&, const fw::URL&) {}
};

class LinkLabel : public Label {
public:
    struct Link {
        fw::URL url;
        TextRange range;
        bool operator==(const Link&) const = default;
    };

    LinkLabel();

    // Either text drops the links.
    void setText(const std::string& text);
    void setText(const AttributedString& text);
    // False, logged and no link for a range outside the text (a phrase a
    // search did not find).
    bool addLinkToURL(const fw::URL& url, TextRange range);
    const std::vector<Link>& links() const { return links_; }

    const TextAttributes& linkAttributes() const { return linkAttributes_; }
    void setLinkAttributes(const TextAttributes& attributes);
    // While a touch holds the link.
    const TextAttributes& activeLinkAttributes() const { return activeLinkAttributes_; }
    void setActiveLinkAttributes(const TextAttributes& attributes);
    // While the label is disabled; nothing set: the link style.
    const TextAttributes& inactiveLinkAttributes() const { return inactiveLinkAttributes_; }
    void setInactiveLinkAttributes(const TextAttributes& attributes);

    std::shared_ptr<LinkLabelDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LinkLabelDelegate> delegate);

    // The text as drawn: the links in their style.
    AttributedString displayedText() const;
    // The text laid out where the label draws it (the text rectangle of the
    // bounds), and the offset of that layout's origin in the label.
    TextLayout layout() const;
    Point layoutOrigin() const;
    // In the label's coordinates.
    std::optional<size_t> characterIndexAtPoint(const Point& point) const;
    std::optional<Link> linkAtPoint(const Point& point) const;
    // The rectangles, in the label's coordinates, one per line the link's
    // shown characters are on; none shown: empty.
    std::vector<Rect> rectsForLink(const Link& link) const;
    // The link a touch holds now.
    std::optional<Link> activeLink() const { return active_; }

    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

private:
    std::vector<Link> links_;
    TextAttributes linkAttributes_;
    TextAttributes activeLinkAttributes_;
    TextAttributes inactiveLinkAttributes_;
    std::weak_ptr<LinkLabelDelegate> delegate_;
    std::optional<Link> active_;
    uint64_t activeTouch_ = 0;
};

} // namespace fw::ui
