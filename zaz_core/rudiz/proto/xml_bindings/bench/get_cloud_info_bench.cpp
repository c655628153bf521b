// Parsing a GetCloudInfo reply of about 100 KB through the directory binding
// (which fills the message) beside the same text through libexpat with
// callbacks that only count elements: the reference is the tokenizing alone.
#include <expat.h>

#include <string>

#include "rudiz_vs_directory_service_types.xml.h"
#include "zaz_bench_compare.h"

namespace {

// The text is built on the first call and kept, and main makes that call before Compare, so
// building it is not part of the measured loops.
const std::string& reply()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
                        "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><GetCloudInfoOutput>"
                        "<error><errorCode>0</errorCode></error>";
        int i = 0;
        // The size is tested only before a pair is added, so the text ends somewhat past 102400
        // bytes and holds as many datasets as devices.
        while (t.size() < 100 * 1024) {
            std::string n = std::to_string(i++);
            t += "<devices><deviceId>" + n + "</deviceId><deviceClass>PC</deviceClass><deviceName>Device &amp; " + n +
                 "</deviceName><isOrvo>false</isOrvo><hasCamera>true</hasCamera><osVersion>Linux 6.1"
                 "</osVersion><apps><applicationId>app" +
                 n +
                 "</applicationId><appVersion>1.2.3</appVersion>"
                 "</apps></devices>";
            // The counter is appended as digits, not added: for n = 12 the id is -12 and
            // lastUpdated is 170000000012.
            t += "<datasets><datasetId>-" + n + "</datasetId><datasetName>Dataset " + n +
                 "</datasetName><contentType>c</contentType><lastUpdated>1700000000" + n +
                 "</lastUpdated><datasetType>MEDIA</datasetType><storageClusterHostName>host.example"
                 "</storageClusterHostName><storageClusterPort>443</storageClusterPort>"
                 "<archiveStorageDeviceId>" +
                 n + "</archiveStorageDeviceId></datasets>";
        }
        t += "</GetCloudInfoOutput></S:Body></S:Envelope>";
        return t;
    }();
    return text;
}

// Pieces of 16 KiB, as a transport hands them over.
constexpr size_t kPiece = 16384;

void XMLCALL expatStart(void* data, const XML_Char*, const XML_Char**)
{
    ++*static_cast<int*>(data);
}
void XMLCALL expatEnd(void*, const XML_Char*) {}
void XMLCALL expatText(void*, const XML_Char*, int) {}

// Devices and datasets in the reply, through the binding.
int ParseWithBinding(const std::string& text)
{
    rudiz::vsDirectory::GetCloudInfoOutput out;
    rudiz::vsDirectory::ParseStateGetCloudInfoOutput ps("GetCloudInfoOutput", &out);
    // A text just over 102400 bytes makes six full pieces (98304 bytes) and a shorter seventh.
    for (size_t at = 0; at < text.size(); at += kPiece) {
        size_t n = std::min(kPiece, text.size() - at);
        VPLXmlReader_CurlWriteCallback(text.data() + at, n, 1, ps.GetReader());
    }
    // Counts are never negative, so -1 cannot be mistaken for one.
    return ps.HasError() ? -1 : out.devices_size() + out.datasets_size();
}

// Elements in the reply, through libexpat.
int ParseWithExpat(const std::string& text)
{
    int elements = 0;
    XML_Parser p = XML_ParserCreate(nullptr);
    // The start handler counts through this pointer, so elements must outlive the parser.
    XML_SetUserData(p, &elements);
    XML_SetElementHandler(p, expatStart, expatEnd);
    XML_SetCharacterDataHandler(p, expatText);
    bool ok = true;
    for (size_t at = 0; at < text.size(); at += kPiece) {
        size_t n = std::min(kPiece, text.size() - at);
        // The last argument is true only for the piece that reaches the end of the text; it tells
        // libexpat the document is complete, so an unclosed element fails there. After a failure
        // ok stops further calls, but the loop still runs out and the parser is freed.
        ok = ok && XML_Parse(p, text.data() + at, static_cast<int>(n), at + n == text.size()) == XML_STATUS_OK;
    }
    XML_ParserFree(p);
    return ok ? elements : -1;
}

} // namespace

int main()
{
    const std::string& text = reply();
    // Both read the whole reply: every device and dataset element the
    // binding filled is one libexpat saw.
    int filled = ParseWithBinding(text);
    int elements = ParseWithExpat(text);
    size_t devices = 0;
    for (size_t at = text.find("<devices>"); at != std::string::npos; at = text.find("<devices>", at + 1)) {
        devices++;
    }
    // Each pass of reply() adds one device and one dataset, hence the factor two. Three passes
    // would give filled = 6, while libexpat would count 5 + 3 * 19 = 62 elements, wrappers and
    // leaves included.
    zaz_bench::Require(filled > 0 && elements > filled && (size_t)filled == 2 * devices, "whole reply parsed");

    zaz_bench::Options o;
    o.unit = "B";
    // One operation is one whole reply, so its units are the bytes of the text.
    o.unitsPerOp = static_cast<double>(text.size());
    zaz_bench::Compare(
        "GetCloudInfo reply 100 KB, XML binding",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                // Checking every result against the first run also keeps the parse from being
                // dropped as unused work.
                if (ParseWithBinding(text) != filled) {
                    exit(1);
                }
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                if (ParseWithExpat(text) != elements) {
                    exit(1);
                }
            }
        },
        o);
    return 0;
}
