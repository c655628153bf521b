// The media file sender: Range header, 416, the whole file, one range, or
// several ranges as multipart/byteranges, streamed through one buffer.
#include "media_file_sender.h"

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "http_svc.h"
#include "log.h"
#include "media_file.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr char kDlnaFeatures[] = "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00100000000000000000000000000000";
constexpr char kBoundarySalt[] = "media_file_sender--multipart byteranges boundary salts";
static_assert(sizeof(kBoundarySalt) - 1 == 54);

std::string ContentRange(uint64_t first, uint64_t last, int64_t size)
{
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

} // namespace

MediaFileSender::MediaFileSender(MediaFile* file, const std::string& contentType, HttpStream* hs)
    : file(file), contentType(contentType), hs(hs)
{
}

int MediaFileSender::Send()
{
    std::string rangeHeader;
    // A Range in a unit other than bytes is ignored, as if there were none.
    const bool hasRange =
        hs->GetReqHeader(HTTPSVC_HDR_RANGE, rangeHeader) == 0 && !VPLHttp_RangeUnitUnknown(rangeHeader);
    std::vector<std::pair<std::string, std::string>> asked;
    if (hasRange) {
        VPLHttp_ParseRangeHeader(rangeHeader, asked);
    }
    struct Closer {
        MediaFile* file;
        ~Closer() { (void)file->Close(); }
    } closer{file};

    const int64_t size = file->GetSize();
    if (size < 0) {
        LOG_ERROR("Handle_mm[%p]: Failed to get media file size: loc %s, err %d", (void*)this, location.c_str(),
                  (int)size);
        return (int)size;
    }
    const std::vector<Interval> ranges = satisfiableRanges(asked, (uint64_t)size);
    if (hasRange && (ranges.empty() || ranges.size() > kMaxRanges)) {
        return sendUnsatisfiable(size);
    }
    if (hs->GetMethod() == "HEAD") {
        return sendHttpHeaders(size);
    }
    if (ranges.empty()) {
        return sendWholeFile(size);
    }
    if (ranges.size() == 1) {
        return sendSingleRange(size, ranges[0]);
    }
    return sendMultipleRanges(size, ranges);
}

// Ranges the file cannot satisfy are left out; overlapping and adjacent ones
// are merged into the first asked of them, so that no request makes the same
// bytes go out many times. Sorted once by position (a header may hold
// thousands of ranges), then put back in the order asked.
std::vector<MediaFileSender::Interval>
MediaFileSender::satisfiableRanges(const std::vector<std::pair<std::string, std::string>>& asked, uint64_t size)
{
    struct Asked {
        Interval iv;
        size_t order;
    };
    std::vector<Asked> all;
    for (const auto& r : asked) {
        Asked a{{0, 0}, all.size()};
        if (VPLHttp_GetRangeInterval(r, size, a.iv.first, a.iv.last) == 0) {
            all.push_back(a);
        }
    }
    std::sort(all.begin(), all.end(), [](const Asked& x, const Asked& y) { return x.iv.first < y.iv.first; });
    std::vector<Asked> merged;
    for (const Asked& a : all) {
        // last < size, so last + 1 cannot wrap.
        if (!merged.empty() && a.iv.first <= merged.back().iv.last + 1) {
            merged.back().iv.last = std::max(merged.back().iv.last, a.iv.last);
            merged.back().order = std::min(merged.back().order, a.order);
        } else {
            merged.push_back(a);
        }
    }
    std::sort(merged.begin(), merged.end(), [](const Asked& x, const Asked& y) { return x.order < y.order; });
    std::vector<Interval> out;
    for (const Asked& m : merged) {
        out.push_back(m.iv);
    }
    return out;
}

int MediaFileSender::sendUnsatisfiable(int64_t size)
{
    HttpStream_Helper::AddStandardHeaders(hs);
    hs->SetStatusCode(416);
    hs->SetRespHeader("Content-Range", "bytes */" + std::to_string(size));
    hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
    int rv = hs->FlushRespHeader();
    return rv < 0 ? rv : 0;
}

void MediaFileSender::setCommonHeaders(int status, int64_t size, const Interval* range)
{
    HttpStream_Helper::AddStandardHeaders(hs);
    hs->SetStatusCode(status);
    if (!contentType.empty()) {
        hs->SetRespHeader("Content-Type", contentType);
    }
    if (range != nullptr) {
        hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(range->last - range->first + 1));
        hs->SetRespHeader("Content-Range", ContentRange(range->first, range->last, size));
    } else {
        hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(size));
    }
    const std::string kind = contentType.substr(0, 5);
    hs->SetRespHeader("transferMode.dlna.org", kind == "video" || kind == "audio" ? "Streaming" : "Interactive");
    hs->SetRespHeader("Connection", "close");
    hs->SetRespHeader("contentFeatures.dlna.org", kDlnaFeatures);
}

int MediaFileSender::sendHttpHeaders(int64_t size)
{
    setCommonHeaders(200, size, nullptr);
    int rv = hs->FlushRespHeader();
    return rv < 0 ? rv : 0;
}

int MediaFileSender::sendBytes(uint64_t first, uint64_t end, char* buf)
{
    uint64_t offset = first;
    // A file of the local file system goes from the file to the connection
    // by the kernel, where the connection can send so: its bytes are not
    // copied through this process. Any other kind (one derived from it too,
    // whose reads may differ from the file's), or a connection that cannot
    // send so, takes the buffer.
    const int fd = typeid(*file) == typeid(MediaFsFile) ? static_cast<const MediaFsFile*>(file)->OpenDescriptor() : -1;
    while (fd >= 0 && offset < end) {
        const size_t want = (size_t)std::min<uint64_t>(end - offset, (uint64_t)SSIZE_MAX);
        ssize_t n = hs->WriteFileRange(fd, offset, want);
        if (n == HTTPSTREAM_ERR_NO_FILE_SEND) {
            break;
        }
        if (n == 0) {
            LOG_ERROR("MediaFileSender[%p]: Media file ended early: loc %s, at %" PRIu64 " of %" PRIu64, (void*)this,
                      location.c_str(), offset, end);
            return VPL_ERR_IO;
        }
        if (n < 0) {
            LOG_ERROR("MediaFileSender[%p]: Failed to write to stream: err %d", (void*)this, (int)n);
            return (int)n;
        }
        offset += (uint64_t)n;
    }
    while (offset < end) {
        const uint32_t want = (uint32_t)std::min<uint64_t>(end - offset, kBufferSize);
        int64_t n = file->ReadAt(offset, buf, want);
        if (n < 0) {
            LOG_ERROR("MediaFileSender[%p]: Failed to read from media file: loc %s, err %d", (void*)this,
                      location.c_str(), (int)n);
            return (int)n;
        }
        if (n == 0) {
            // The file shrank since its size was sent: only the end of the
            // connection tells the client that the body is short.
            LOG_ERROR("MediaFileSender[%p]: Media file ended early: loc %s, at %" PRIu64 " of %" PRIu64, (void*)this,
                      location.c_str(), offset, end);
            return VPL_ERR_IO;
        }
        ssize_t w = hs->Write(buf, (size_t)n);
        if (w <= 0) {
            int rv = w < 0 ? (int)w : VPL_ERR_IO;
            LOG_ERROR("MediaFileSender[%p]: Failed to write to stream: err %d", (void*)this, rv);
            return rv;
        }
        offset += (uint64_t)w;
    }
    return 0;
}

int MediaFileSender::openFile(std::unique_ptr<char[]>& buf)
{
    int rv = file->Open();
    if (rv != 0) {
        LOG_ERROR("Handle_mm[%p]: Failed to open media file: loc %s, err %d", (void*)this, location.c_str(), rv);
        return rv;
    }
    buf.reset(new (std::nothrow) char[kBufferSize]);
    if (!buf) {
        LOG_ERROR("MediaFileSender[%p]: Insufficient memory for buffer", (void*)this);
        return CCD_ERROR_NOMEM;
    }
    return 0;
}

int MediaFileSender::sendWholeFile(int64_t size)
{
    return sendOne(200, size, nullptr);
}

int MediaFileSender::sendSingleRange(int64_t size, const Interval& range)
{
    return sendOne(206, size, &range);
}

// The header block waits for the body's first bytes, so that a file the
// kernel sends leaves with it in one segment; a file that cannot be opened
// gets the header block alone, as does an empty one.
int MediaFileSender::sendOne(int status, int64_t size, const Interval* range)
{
    setCommonHeaders(status, size, range);
    std::unique_ptr<char[]> buf;
    int rv = openFile(buf);
    if (rv != 0) {
        const int flushed = hs->FlushRespHeader();
        return flushed < 0 ? flushed : rv;
    }
    rv = range != nullptr ? sendBytes(range->first, range->last + 1, buf.get())
                          : sendBytes(0, (uint64_t)size, buf.get());
    if (rv != 0) {
        return rv;
    }
    rv = hs->FlushRespHeader();
    return rv < 0 ? rv : 0;
}

std::string MediaFileSender::boundary() const
{
    std::string hex;
    if (Util_CalcHash((location + kBoundarySalt).c_str(), hex) != 0) {
        hex.assign(40, '0');
    }
    return hex;
}

int MediaFileSender::sendMultipleRanges(int64_t size, const std::vector<Interval>& ranges)
{
    HttpStream_Helper::AddStandardHeaders(hs);
    hs->SetStatusCode(206);
    const std::string mark = boundary();
    std::vector<std::string> partHeaders;
    uint64_t length = 0;
    for (const Interval& r : ranges) {
        std::string header = "\r\n--" + mark + "\r\n";
        if (!contentType.empty()) {
            header += "Content-Type: " + contentType + "\r\n";
        }
        header += "Content-Range: " + ContentRange(r.first, r.last, size) + "\r\n\r\n";
        length += header.size() + (r.last - r.first + 1);
        partHeaders.push_back(std::move(header));
    }
    const std::string trailer = "\r\n--" + mark + "--\r\n";
    length += trailer.size();
    hs->SetRespHeader("Content-Type", "multipart/byteranges; boundary=" + mark);
    hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(length));
    int rv = hs->FlushRespHeader();
    if (rv < 0) {
        return rv;
    }
    std::unique_ptr<char[]> buf;
    rv = openFile(buf);
    if (rv != 0) {
        return rv;
    }
    for (size_t i = 0; i < ranges.size(); i++) {
        ssize_t w = hs->Write(partHeaders[i].data(), partHeaders[i].size());
        if (w != (ssize_t)partHeaders[i].size()) {
            rv = w < 0 ? (int)w : VPL_ERR_IO;
            LOG_ERROR("Handle_mm[%p]: Failed to write to stream: err %d", (void*)this, rv);
            return rv;
        }
        rv = sendBytes(ranges[i].first, ranges[i].last + 1, buf.get());
        if (rv != 0) {
            return rv;
        }
    }
    ssize_t w = hs->Write(trailer.data(), trailer.size());
    if (w != (ssize_t)trailer.size()) {
        rv = w < 0 ? (int)w : VPL_ERR_IO;
        LOG_ERROR("MediaFileSender[%p]: Failed to write to stream: err %d", (void*)this, rv);
        return rv;
    }
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
