// The answer readers fed raw answer texts: each row is the text a service
// could send and the record (shown as one line) or code that must come out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vcs_common.h"

namespace {

// Feeds answer texts straight to the VcsParse readers, with no service involved, and compares the
// code and the record that come out. The show() overloads write a record as one line, so that a
// table row can state what is expected and a leftover value stands out. run() picks the reader a
// row names, fills its record with junk and returns code and line, and the first test takes each
// row of kCases through it. The tests after it cover bad bytes, the size and depth limits, and the
// translation of HTTP statuses and service error texts into codes.
std::string show(const VcsRevision& r)
{
    std::ostringstream o;
    o << "rev(" << r.revision << "," << r.size << "," << r.previewUri << "," << r.downloadUrl << "," << r.lastChanged
      << "," << r.updateDevice << "," << r.noVQR << ")";
    return o.str();
}

// The revisions follow one another without a separator, as each brings its own rev(...) brackets.
std::string show(const VcsFileMetadataResponse& m)
{
    std::ostringstream o;
    o << m.name << "|" << m.compId << "|" << m.numOfRevisions << "|" << m.originDevice << "|" << m.lastChangedNanoSecs
      << "|" << m.createDateNanoSecs << "|";
    for (const auto& r : m.revisionList)
        o << show(r);
    return o.str();
}

// The service sends files and folders in one list, but the record keeps them apart. Both labels
// are written even for empty lists, so an empty listing ends in "files= dirs=".
std::string show(const VcsGetDirResponse& d)
{
    std::ostringstream o;
    o << "num=" << d.numOfFiles << " ver=" << d.currentDirVersion << " files=";
    for (const auto& f : d.files)
        o << "[" << f.name << "," << f.compId << "," << f.version << "," << f.originDevice << "," << f.numOfRevisions
          << "," << f.lastChangedNanoSecs << "," << f.createDateNanoSecs << "," << f.clientGeneratedHash << ","
          << show(f.latestRevision) << "]";
    o << " dirs=";
    for (const auto& e : d.dirs)
        o << "[" << e.name << "," << e.compId << "," << e.version << "]";
    return o.str();
}

std::string show(const VcsMakeDirResponse& m)
{
    std::ostringstream o;
    o << m.name << "|" << m.compId << "|" << m.originDevice << "|" << m.lastChanged;
    return o.str();
}

// Headers are written in the order they are stored, so a row also checks that the reader keeps the
// order of the answer.
std::string show(const VcsAccessInfo& a)
{
    std::string s = a.accessUrl + "|" + a.locationName + "|";
    for (const auto& h : a.header)
        s += h.first + "=" + h.second + ";";
    return s;
}

// Writes its revisions itself instead of calling the overload above: the fields come in another
// order and downloadUrl is left out.
std::string show(const VcsBatchPostFileMetadataResponse& b)
{
    std::ostringstream o;
    o << b.entriesReceived << "/" << b.entriesFailed;
    for (const auto& d : b.folders) {
        o << " {" << d.folderCompId << ":";
        for (const auto& f : d.files) {
            o << "[" << f.name << "," << f.success << "," << f.errCode << "," << f.compId << "," << f.numOfRevisions
              << "," << f.lastChangedNanoSecs << "," << f.createDateNanoSecs;
            for (const auto& r : f.revisionList)
                o << ",rev(" << r.revision << "," << r.size << "," << r.lastChanged << "," << r.updateDevice << ","
                  << r.previewUri << "," << r.noVQR << ")";
            o << "]";
        }
        o << "}";
    }
    return o.str();
}

// A missing next version is written as "-", which keeps it apart from a next version that is
// really 0.
std::string show(const VcsGetDatasetChangesResponse& c)
{
    std::ostringstream o;
    o << "cur=" << c.currentVersion << " next=" << (c.hasNextVersion ? std::to_string(c.nextVersion) : "-");
    for (const auto& e : c.changeList)
        o << " [" << e.name << "," << e.compId << "," << e.type << "," << e.isDeleted << "]";
    return o.str();
}

enum Reader { GetDir, MakeDir, CompId, DatasetInfo, AccessInfo, FileMetadata, Batch, Changes };

// One row of the table. The text is a C string and ends at its first NUL byte, so a row cannot
// carry one inside.
struct Case {
    Reader reader;
    const char* text;
    int rv;
    const char* record; // the record after the call, as show() writes it
};

// Runs one reader with its record filled with junk first: every reader must
// clear it, also when it fails.
std::string run(const Case& c, int& rv)
{
    // The junk is chosen to differ from what a cleared record shows, so that a reader returning
    // early without clearing would leave it visible in the line.
    switch (c.reader) {
    case GetDir: {
        VcsGetDirResponse r;
        r.numOfFiles = 99;
        r.dirs.emplace_back("stale", 1, 1);
        rv = VcsParse_GetDir(c.text, r);
        return show(r);
    }
    case MakeDir: {
        VcsMakeDirResponse r;
        r.name = "stale";
        rv = VcsParse_MakeDir(c.text, r);
        return show(r);
    }
    case CompId: {
        uint64_t v = 99;
        rv = VcsParse_CompId(c.text, v);
        return std::to_string(v);
    }
    case DatasetInfo: {
        uint64_t v = 99;
        rv = VcsParse_DatasetInfo(c.text, v);
        return std::to_string(v);
    }
    case AccessInfo: {
        VcsAccessInfo r;
        r.header.push_back({"stale", "x"});
        rv = VcsParse_AccessInfo(c.text, r);
        return show(r);
    }
    case FileMetadata: {
        VcsFileMetadataResponse r;
        // Two empty revisions, which would appear as two rev(0,...) groups if they were left in
        // place.
        r.revisionList.resize(2);
        r.name = "stale";
        rv = VcsParse_FileMetadata(c.text, r);
        return show(r);
    }
    case Batch: {
        VcsBatchPostFileMetadataResponse r;
        r.entriesReceived = 9;
        r.folders.resize(1);
        rv = VcsParse_BatchPostFileMetadata(c.text, r);
        return show(r);
    }
    case Changes: {
        VcsGetDatasetChangesResponse r;
        // Left set, it would put a number after "next=" where the rows expect "-".
        r.hasNextVersion = true;
        r.changeList.resize(1);
        rv = VcsParse_DatasetChanges(c.text, r);
        return show(r);
    }
    }
    // Not reached for a value of Reader, as each one returns from its own case; it is there for
    // the return type.
    return "";
}

// GetDir, MakeDir, CompId, DatasetInfo and AccessInfo share one set of codes: -1 for text that is
// not JSON, -3 for JSON that is not an object, -2 where the object is empty. FileMetadata, Batch
// and Changes differ: an empty object is a valid answer with code 0, and a top level that is not
// an object gives -1. A member of the wrong type does not fail the answer, it leaves its field at
// zero or empty.
const Case kCases[] = {
    // Listings.
    {GetDir, R"({"numOfFiles":0,"currentDirVersion":7})", 0, "num=0 ver=7 files= dirs="},
    {GetDir, R"({"fileList":[{"name":"a","type":"dir","compId":5,"version":2,"originDevice":9}]})", 0,
     "num=0 ver=0 files= dirs=[a,5,2]"},
    // No type is a file, an empty object an empty file, an unknown type and a
    // non-object are dropped, an id of 2^64-1 is exact.
    {GetDir, R"({"fileList":[{"name":"f","compId":18446744073709551615},{},{"type":"link","name":"x"},3]})", 0,
     "num=0 ver=0 files=[f,18446744073709551615,0,0,0,0,0,,rev(0,0,,,0,0,0)][,0,0,0,0,0,0,,rev(0,0,,,0,0,0)] dirs="},
    // NanoSecs only as digit strings; the latest revision read in full.
    {GetDir,
     R"({"fileList":[{"name":"f","type":"file","lastChangedNanoSecs":5,"createDateNanoSecs":"1690000000000001",)"
     R"("numOfRevisions":1,"clientGeneratedHash":"h","latestRevision":{"revision":9007199254740993,"size":3,)"
     R"("lastChanged":2,"noVQR":true}}],"numOfFiles":1})",
     0, "num=1 ver=0 files=[f,0,0,0,1,0,1690000000000001,h,rev(9007199254740993,3,,,2000000,0,1)] dirs="},
    // A later "fileList" replaces the earlier one.
    {GetDir, R"({"fileList":[{"name":"a"}],"fileList":[{"name":"b","type":"dir"}]})", 0,
     "num=0 ver=0 files= dirs=[b,0,0]"},
    {GetDir, "[]", -3, "num=0 ver=0 files= dirs="},
    {GetDir, "{}", -2, "num=0 ver=0 files= dirs="},
    {GetDir, "{\"numOfFiles\":1", -1, "num=0 ver=0 files= dirs="},
    // Made folders: seconds become microseconds.
    {MakeDir, R"({"lastChanged":1,"compId":9007199254740993,"name":"d","originDevice":4,"x":[1]})", 0,
     "d|9007199254740993|4|1000000"},
    {MakeDir, "{}", -2, "|0|0|0"},
    {MakeDir, "\"text\"", -3, "|0|0|0"},
    // Component ids and dataset versions.
    {CompId, R"({"compId":"5"})", 0, "0"},
    {CompId, R"({"compId":18446744073709551615})", 0, "18446744073709551615"},
    {CompId, R"({"compId":-1})", 0, "18446744073709551615"},
    {CompId, R"({"compId":9007199254740993.0})", 0, "9007199254740993"},
    {CompId, "ERRCODE(5352)", -1, "0"},
    {DatasetInfo, R"({"currentVersion":1,"other":2,"currentVersion":9007199254740995})", 0, "9007199254740995"},
    {DatasetInfo, "{}", -2, "0"},
    // Access info: header pairs in the service's order, non-strings skipped.
    {AccessInfo, R"({"accessUrl":"https://s/o","header":{"b":"2","n":3,"a":"1"},"locationName":"here"})", 0,
     "https://s/o|here|b=2;a=1;"},
    {AccessInfo, R"({"header":{}})", 0, "||"},
    {AccessInfo, R"({"locationName":"only"})", 0, "|only|"},
    {AccessInfo, "[{}]", -3, "||"},
    // File metadata: an empty object is a cleared record; only objects count.
    {FileMetadata,
     R"({"name":"p.jpg","compId":"7","numOfRevisions":2,"originDevice":18446744073709551615,)"
     R"("lastChangedNanoSecs":123,"createDateNanoSecs":" 42x","revisionList":[{"revision":1,"size":10,)"
     R"("previewUri":"pv","downloadUrl":"dl","lastChanged":3,"updateDevice":8,"noVQR":false},5,{"revision":2}]})",
     0, "p.jpg|0|2|18446744073709551615|0|42|rev(1,10,pv,dl,3000000,8,0)rev(2,0,,,0,0,0)"},
    {FileMetadata, "{}", 0, "|0|0|0|0|0|"},
    {FileMetadata, "[]", -1, "|0|0|0|0|0|"},
    {FileMetadata, "not json", -1, "|0|0|0|0|0|"},
    {FileMetadata, "{} {}", -1, "|0|0|0|0|0|"},
    // Batch metadata: junk between folders, files and revisions is dropped
    // and the good elements kept in order; an ERRCODE error text gives its
    // code, any other text 0; "success" only for true.
    {Batch,
     R"({"entriesReceived":3,"entriesFailed":1,"folders":[{"folderCompId":7,"files":[{"name":"a","success":true,)"
     R"("compId":9007199254740993,"numOfRevisions":1,"lastChangedNanoSecs":"1700000000000001",)"
     R"("createDateNanoSecs":"5","revisionList":[{"revision":2,"size":3,"lastChanged":4,"updateDevice":5,)"
     R"("previewUri":"p","noVQR":true},"junk",{"revision":6,"lastChanged":"7"}]},1,)"
     R"({"name":"b","success":false,"errorMsg":"ERRCODE(5302): conflict"}]},[],)"
     R"({"folderCompId":9,"files":[{"name":"c","success":"true","errorMsg":"busy, try later"}]}]})",
     0,
     "3/1 {7:[a,1,0,9007199254740993,1,1700000000000001,5,rev(2,3,4000000,5,p,1),rev(6,0,0,0,,0)]"
     "[b,0,-35302,0,0,0,0]} {9:[c,0,0,0,0,0,0]}"},
    {Batch, R"({"folders":{"folderCompId":7},"entriesReceived":"2"})", 0, "0/0"},
    {Batch, "{}", 0, "0/0"},
    {Batch, "[]", -1, "0/0"},
    {Batch, "ERRCODE(5302)", -1, "0/0"},
    // Dataset changes: "nextVersion" counts only as a number, and then even 0.
    {Changes,
     R"({"currentVersion":18446744073709551615,"changeList":[{"name":"a/b","compId":4,"type":"file",)"
     R"("isDeleted":true},3,{"name":"c","isDeleted":null,"extra":1}]})",
     0, "cur=18446744073709551615 next=- [a/b,4,file,1] [c,0,,0]"},
    {Changes, R"({"currentVersion":5,"nextVersion":0})", 0, "cur=5 next=0"},
    {Changes, R"({"currentVersion":5,"nextVersion":"9"})", 0, "cur=5 next=-"},
    {Changes, R"({"changeList":{"name":"x"}})", 0, "cur=0 next=-"},
    {Changes, "{}", 0, "cur=0 next=-"},
    {Changes, "7", -1, "cur=0 next=-"},
};

TEST(VcsParsers, AnswerTextsGiveRecordsOrCodes)
{
    // Plain number members accept only JSON numbers: "5" in quotes gives 0, and -1 wraps to 2^64 -
    // 1. In listings, file metadata and batch results the NanoSecs members are the reverse and
    // count only as strings: 123 gives 0, while " 42x" gives 42, as the leading blank is skipped
    // and reading stops at the x. A revision's lastChanged of 3 seconds becomes 3000000.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // No row expects this value, so it would show up if run() had matched no reader.
        int rv = 12345;
        std::string record = run(c, rv);
        EXPECT_EQ(rv, c.rv);
        EXPECT_EQ(record, c.record);
    }
}

// One byte that is not UTF-8 inside a string costs that byte (read as
// U+FFFD), not the whole answer.
TEST(VcsParsers, ABadByteInAStringIsReplacedNotRefused)
{
    // 0xE9 opens a three-byte sequence, but the closing quote follows. Only the one byte is
    // replaced, by EF BF BD, the UTF-8 form of U+FFFD, and the quote still ends the string.
    // Answers are read more leniently than batch entries are sent, where such a name is refused.
    VcsMakeDirResponse made;
    EXPECT_EQ(VcsParse_MakeDir("{\"name\":\"caf\xE9\"}", made), 0);
    EXPECT_EQ(made.name, "caf\xEF\xBF\xBD");
}

TEST(VcsParsers, TextsBeyondTheLimitsAreRefusedLikeMalformedOnes)
{
    // The frame {"name":""} takes 11 bytes, so with this name the text is exactly
    // VCS_JSON_MAX_TEXT bytes long and still accepted. The x added below makes it one byte too
    // long.
    std::string name(VCS_JSON_MAX_TEXT - 11, 'n');
    VcsMakeDirResponse made;
    EXPECT_EQ(VcsParse_MakeDir("{\"name\":\"" + name + "\"}", made), 0);
    EXPECT_EQ(made.name.size(), name.size());
    EXPECT_EQ(VcsParse_MakeDir("{\"name\":\"" + name + "x\"}", made), -1);
    // made still held the long name from the accepted call, so the empty name shows that the
    // refusal cleared it.
    EXPECT_EQ(made.name, "");

    // The outer object adds a level to the arrays, which makes VCS_JSON_MAX_DEPTH + 1 levels.
    std::string deep =
        "{\"revisionList\":" + std::string(VCS_JSON_MAX_DEPTH, '[') + std::string(VCS_JSON_MAX_DEPTH, ']') + "}";
    VcsFileMetadataResponse r;
    EXPECT_EQ(VcsParse_FileMetadata(deep, r), -1);
    // Two arrays fewer, so with the object this is VCS_JSON_MAX_DEPTH - 1 levels. The answer is
    // then accepted, because an array inside revisionList is no revision and is simply dropped.
    std::string shallow = "{\"revisionList\":" + std::string(VCS_JSON_MAX_DEPTH - 2, '[') +
                          std::string(VCS_JSON_MAX_DEPTH - 2, ']') + "}";
    EXPECT_EQ(VcsParse_FileMetadata(shallow, r), 0);
}

// The statuses sit at the edges of the ranges: 200 to 299 give 0, 401 and 500 to 599 give -14179,
// the other 4xx give -14105, and whatever lies outside, including 0 and 600, gives -14143.
TEST(VcsFrame, StatusesAndServiceErrorsBecomeEngineCodes)
{
    const struct {
        int status;
        int rv;
    } statuses[] = {{200, 0},      {204, 0},      {299, 0},      {401, -14179}, {500, -14179},
                    {503, -14179}, {599, -14179}, {400, -14105}, {403, -14105}, {404, -14105},
                    {499, -14105}, {302, -14143}, {199, -14143}, {600, -14143}, {0, -14143}};
    for (const auto& s : statuses)
        EXPECT_EQ(vcs_translate_http_status_code(s.status), s.rv) << s.status;

    // The text must begin with ERRCODE in capitals and hold exactly four digits in closed
    // brackets; words after the bracket do no harm, but a blank before it does.
    const struct {
        const char* body;
        bool matched;
        int code;
    } bodies[] = {{"ERRCODE(5352)", true, -35352}, {"ERRCODE(0042) and more words", true, -30042},
                  {"ERRCODE(42)", false, 0},       {"ERRCODE(42a1)", false, 0},
                  {"ERRCODE(5352", false, 0},      {"errcode(5352)", false, 0},
                  {" ERRCODE(5352)", false, 0},    {"", false, 0}};
    for (const auto& b : bodies) {
        // Starts at 7 so that a text that does not match is seen to set the code to 0 and not
        // leave it alone.
        int code = 7;
        EXPECT_EQ(parseVcsErrCode(b.body, code), b.matched) << b.body;
        EXPECT_EQ(code, b.code) << b.body;
    }
}

} // namespace
