// Parsing a GetCloudInfo reply of about 100 KB through the directory binding,
// beside the same text through libexpat with empty callbacks.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <string>

#include "rudiz_vs_directory_service_types.xml.h"

namespace {

const std::string& reply()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
                        "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><GetCloudInfoOutput>"
                        "<error><errorCode>0</errorCode></error>";
        int i = 0;
        while (t.size() < 100 * 1024) {
            std::string n = std::to_string(i++);
            t += "<devices><deviceId>" + n + "</deviceId><deviceClass>PC</deviceClass><deviceName>Device &amp; " + n +
                 "</deviceName><isOrvo>false</isOrvo><hasCamera>true</hasCamera><osVersion>Linux 6.1"
                 "</osVersion><apps><applicationId>app" +
                 n +
                 "</applicationId><appVersion>1.2.3</appVersion>"
                 "</apps></devices>";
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

// Mean seconds per parse of the reference, measured first in the same run.
double expatSeconds = 0;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DirectoryBinding(benchmark::State& state)
{
    const std::string& text = reply();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rudiz::vsDirectory::GetCloudInfoOutput out;
        rudiz::vsDirectory::ParseStateGetCloudInfoOutput ps("GetCloudInfoOutput", &out);
        for (size_t at = 0; at < text.size(); at += kPiece) {
            size_t n = std::min(kPiece, text.size() - at);
            VPLXmlReader_CurlWriteCallback(text.data() + at, n, 1, ps.GetReader());
        }
        if (ps.HasError() || out.devices_size() == 0)
            state.SkipWithError("reply did not parse");
        benchmark::DoNotOptimize(out.datasets_size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    if (expatSeconds > 0 && state.iterations() > 0) {
        // Time of one parse through the binding over one through libexpat.
        state.counters["vs_expat"] = secondsSince(start) / static_cast<double>(state.iterations()) / expatSeconds;
    }
}

void XMLCALL expatStart(void* data, const XML_Char*, const XML_Char**)
{
    ++*static_cast<int*>(data);
}
void XMLCALL expatEnd(void*, const XML_Char*) {}
void XMLCALL expatText(void*, const XML_Char*, int) {}

// The reference: tokenizing alone, no message is filled.
void BM_ExpatReference(benchmark::State& state)
{
    const std::string& text = reply();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int elements = 0;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &elements);
        XML_SetElementHandler(p, expatStart, expatEnd);
        XML_SetCharacterDataHandler(p, expatText);
        for (size_t at = 0; at < text.size(); at += kPiece) {
            size_t n = std::min(kPiece, text.size() - at);
            XML_Parse(p, text.data() + at, static_cast<int>(n), at + n == text.size());
        }
        XML_ParserFree(p);
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    if (state.iterations() > 0)
        expatSeconds = secondsSince(start) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ExpatReference);
BENCHMARK(BM_DirectoryBinding);

} // namespace
