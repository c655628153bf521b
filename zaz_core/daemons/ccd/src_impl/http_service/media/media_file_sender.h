// The reply to a GET or HEAD of a media file: the whole file, one byte
// range, or several as a "multipart/byteranges" body, with the headers that
// media renderers look for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HttpStream;

namespace HttpSvc {
namespace Ccd {

class MediaFile;

class MediaFileSender {
public:
    // Borrows the file and the stream for the life of the sender.
    MediaFileSender(MediaFile* file, const std::string& contentType, HttpStream* hs);
    MediaFileSender(const MediaFileSender&) = delete;
    MediaFileSender& operator=(const MediaFileSender&) = delete;

    // 0 when the reply went out (a 416 for a Range that asks for nothing the
    // file has included); otherwise a negative error: nothing was written
    // when the size could not be read; after the header went out (a read or
    // write failure, a file that shrank meanwhile) the connection must end.
    int Send();

    // More distinct byte ranges than this in one request get 416.
    static constexpr size_t kMaxRanges = 16;

private:
    struct Interval {
        uint64_t first;
        uint64_t last;
    };

    static std::vector<Interval> satisfiableRanges(const std::vector<std::pair<std::string, std::string>>& asked,
                                                   uint64_t size);
    int sendUnsatisfiable(int64_t size);
    int sendHttpHeaders(int64_t size);
    int sendWholeFile(int64_t size);
    int sendSingleRange(int64_t size, const Interval& range);
    int sendMultipleRanges(int64_t size, const std::vector<Interval>& ranges);
    // The whole file (range null) or one range, after the common headers.
    int sendOne(int status, int64_t size, const Interval* range);
    // Opens the file and makes the transfer buffer; 0 or the logged failure.
    int openFile(std::unique_ptr<char[]>& buf);
    // The header block of HEAD, the whole file and one range, set and not
    // yet written.
    void setCommonHeaders(int status, int64_t size, const Interval* range);
    // Reads [first, end) into the stream through buf.
    int sendBytes(uint64_t first, uint64_t end, char* buf);
    std::string boundary() const;

    MediaFile* file;
    std::string contentType;
    HttpStream* hs;
    std::string location;
};

} // namespace Ccd
} // namespace HttpSvc
