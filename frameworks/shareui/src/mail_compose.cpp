// The mail composer. Sending writes the mail into the Outbox as MIME text:
// header values that would carry CR, LF or NUL are refused (a line break in
// a header starts a header of the sender's choosing), attachment names are
// always encoded, and the file is named by this layer.
#include <cstdlib>

#include "fw_shareui.h"
#include "share_files.h"

namespace fw::shareui {

namespace {

bool breaksHeader(const std::string& value)
{
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Base64 in lines of 76 characters.
std::string wrapped(const std::string& base64)
{
    std::string out;
    for (size_t i = 0; i < base64.size(); i += 76) {
        out += base64.substr(i, 76);
        out += "\r\n";
    }
    return out;
}

bool plainPrintable(const std::string& text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// An encoded word: whatever the text holds, the header line gets Base64.
std::string encodedWord(const std::string& text)
{
    return "=?UTF-8?B?" + Data(text).base64EncodedString() + "?=";
}

std::string headerText(const std::string& text)
{
    return plainPrintable(text) ? text : encodedWord(text);
}

std::string boundary()
{
    std::string b = detail::generatedName("part", "");
    return "=_" + b;
}

} // namespace

bool MailComposeViewController::canSendMail()
{
    const char* account = std::getenv("ZAZ_MAIL_ACCOUNT");
    return account != nullptr && *account != '\0';
}

void MailComposeViewController::setSubject(const std::string& subject)
{
    subject_ = subject;
}

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients)
{
    recipients_ = std::move(recipients);
}

void MailComposeViewController::setMessageBody(const std::string& body, bool isHTML)
{
    body_ = body;
    html_ = isHTML;
}

void MailComposeViewController::addAttachmentData(const Data& data, const std::string& mimeType,
                                                  const std::string& fileName)
{
    attachments_.push_back(MailAttachment{data, mimeType, fileName});
}

std::optional<std::string> MailComposeViewController::mimeText(std::string* why) const
{
    auto refuse = [why](const char* what) -> std::optional<std::string> {
        if (why != nullptr) {
            *why = what;
        }
        return std::nullopt;
    };
    const char* accountSetting = std::getenv("ZAZ_MAIL_ACCOUNT");
    const std::string account = accountSetting != nullptr ? accountSetting : "";
    if (breaksHeader(account)) {
        return refuse("the account holds a line break");
    }
    if (breaksHeader(subject_)) {
        return refuse("the subject holds a line break");
    }
    std::string to;
    for (const std::string& r : recipients_) {
        if (breaksHeader(r) || !plainPrintable(r)) {
            return refuse("a recipient holds a line break or a character an address cannot");
        }
        to += (to.empty() ? "" : ", ") + r;
    }
    for (const MailAttachment& a : attachments_) {
        if (breaksHeader(a.mimeType) || !plainPrintable(a.mimeType) || a.mimeType.find(';') != std::string::npos) {
            return refuse("an attachment's type is not a MIME type");
        }
    }
    const std::string mark = boundary();
    std::string text;
    text += "From: " + account + "\r\n";
    if (!to.empty()) {
        text += "To: " + to + "\r\n";
    }
    text += "Subject: " + headerText(subject_) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/mixed; boundary=\"" + mark + "\"\r\n\r\n";
    text += "--" + mark + "\r\n";
    text += std::string("Content-Type: ") + (html_ ? "text/html" : "text/plain") + "; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    text += wrapped(Data(body_).base64EncodedString());
    for (const MailAttachment& a : attachments_) {
        const std::string name = encodedWord(a.fileName.empty() ? std::string("attachment") : a.fileName);
        text += "--" + mark + "\r\n";
        text += "Content-Type: " + a.mimeType + "; name=\"" + name + "\"\r\n";
        text += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        text += "Content-Transfer-Encoding: base64\r\n\r\n";
        text += wrapped(a.data.base64EncodedString());
    }
    text += "--" + mark + "--\r\n";
    return text;
}

void MailComposeViewController::finishWithResult(MailComposeResult result)
{
    if (finished_) {
        return;
    }
    finished_ = true;
    ErrorPtr error;
    if (result == MailComposeResult::sent) {
        std::string why;
        std::optional<std::string> text = mimeText(&why);
        std::optional<std::string> folder = outboxFolder();
        if (!text) {
            SystemLog("mail: not written, %s", why.c_str());
            result = MailComposeResult::failed;
        } else if (!folder) {
            result = MailComposeResult::failed;
        } else {
            const std::string path = *folder + "/" + detail::generatedName("mail", "eml");
            if (writeFileAtomically(path, Data(*text), 0600, &error)) {
                written_ = path;
            } else {
                SystemLog("mail: the Outbox file cannot be written");
                result = MailComposeResult::failed;
            }
        }
    }
    std::shared_ptr<ui::ViewController> keep = shared_from_this();
    if (auto d = mailComposeDelegate()) {
        d->mailComposeControllerDidFinish(*this, result, error);
    }
    if (hook_) {
        std::function<void(MailComposeResult)> hook = std::move(hook_);
        hook_ = nullptr;
        hook(result);
    }
}

void MailComposeViewController::loadView()
{
    const ui::Rect screen = ui::Screen::main().bounds();
    auto root = ui::create<ui::View>();
    root->setFrame(screen);
    root->setBackgroundColor(ui::Color::whiteColor());
    auto weakSelf = std::weak_ptr<MailComposeViewController>(
        std::static_pointer_cast<MailComposeViewController>(shared_from_this()));
    auto button = [&](const std::string& title, double x, MailComposeResult result) {
        auto b = ui::create<ui::Button>();
        b->setTitle(title, ui::ControlState::normal);
        b->setTitleColor(ui::Color::colorWithRed(0, 0.48, 1, 1), ui::ControlState::normal);
        b->setFrame(ui::Rect::make(x, 24, 80, 40));
        b->addTarget(
            [weakSelf, result](ui::Control&) {
                if (auto self = weakSelf.lock()) {
                    self->finishWithResult(result);
                }
            },
            ui::ControlEvent::touchUpInside);
        root->addSubview(b);
    };
    button("Cancel", 8, MailComposeResult::cancelled);
    button("Save", screen.width() / 2 - 40, MailComposeResult::saved);
    button("Send", screen.width() - 88, MailComposeResult::sent);
    double y = 72;
    auto line = [&](const std::string& text) {
        auto label = ui::create<ui::Label>();
        label->setText(text);
        label->setFrame(ui::Rect::make(16, y, screen.width() - 32, 28));
        root->addSubview(label);
        y += 32;
    };
    std::string to;
    for (const std::string& r : recipients_) {
        to += (to.empty() ? "" : ", ") + r;
    }
    line("To: " + to);
    line("Subject: " + subject_);
    if (!body_.empty()) {
        line(body_);
    }
    for (const MailAttachment& a : attachments_) {
        line("Attachment: " + a.fileName);
    }
    setView(root);
}

} // namespace fw::shareui
