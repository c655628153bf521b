// The photos of a media server whose catalogue holds 50,000 photos in 50
// albums, read with getMetadataObjects from the engine running in this
// process (the engine's query, its local-service URLs, the command layer's
// records), beside the catalogue's own photo SELECT run by the sqlite3 tool
// on the same file. Also prints the memory one VQPhoto record takes.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_catalogue.h"
#include "log.h"
#include "mca.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

constexpr int kAlbums = 50;
constexpr int kPhotosPerAlbum = 1000;
constexpr int kPhotos = kAlbums * kPhotosPerAlbum;
constexpr uint64_t kPc = 0xaa;

using Objects = std::vector<std::shared_ptr<VQMediaObject>>;
using bench_catalogue::Engine;
using bench_catalogue::ourTitles;
using bench_catalogue::toolTitles;

std::string g_db;

std::string runTool(const std::string& script, bool keep)
{
    return zaz_bench::RunSqlite3(SQLITE3_TOOL, g_db, script, keep);
}

// What the records take: each record with its shared owner's block and its
// list entry, and the heap blocks of its texts too long to sit inline.
size_t photoBytes(const Objects& objects)
{
    const auto heap = [](const VQText& text) { return text && text->capacity() > 15 ? text->capacity() + 1 : 0; };
    // make_shared's block: the record after two counts and a table pointer.
    size_t bytes = 0;
    for (const auto& object : objects) {
        const auto& p = static_cast<const VQPhoto&>(*object);
        bytes += sizeof(VQPhoto) + 16 + sizeof(object);
        for (const VQText* text : {&p.id, &p.collection_id, &p.title, &p.albumID, &p.albumName, &p.dimension,
                                   &p.fileFormat, &p.thumbnailUrl, &p.lowResolutioinUrl, &p.url, &p.compId,
                                   &p.identifier}) {
            bytes += heap(*text);
        }
    }
    return bytes;
}

int32_t query(YUBCCDICommander& commander, Objects* objects)
{
    return commander.getMetadataObjects(objects, VQMediaTypePhotoItem, kPc, std::nullopt, std::nullopt);
}

} // namespace

int main()
{
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    Engine::SetUpTestSuite();
    {
        Engine engine;
        engine.start();
        // Alice's catalogue, in place before she signs in and anything of
        // the engine opens it.
        MCASetUser(Engine::kAliceUserId);
        g_db = bench_catalogue::writePhotoCatalogue(Engine::kAliceUserId, kPc, kAlbums, kPhotosPerAlbum);
        engine.signIn();
        const std::string script = bench_catalogue::writePhotoSelect(g_db, kPc);

        Objects objects;
        zaz_bench::Require(query(engine.commander(), &objects) == 0, "photos listed");
        zaz_bench::Require(objects.size() == kPhotos, "every photo listed");
        const auto first = std::dynamic_pointer_cast<VQPhoto>(objects.front());
        zaz_bench::Require(first && first->url && first->thumbnailUrl, "photos carry their URLs");
        zaz_bench::Require(ourTitles(objects) == toolTitles(runTool(script, true)), "the same rows and titles");

        printf("media_query/sqlite3: %.0f bytes per VQPhoto (budget 1024), its list entry included\n",
               static_cast<double>(photoBytes(objects)) / kPhotos);

        zaz_bench::Options o;
        o.rounds = 5;
        o.roundSeconds = 0;
        o.unitsPerOp = kPhotos;
        o.unit = "photo";
        zaz_bench::Compare(
            "media_query/sqlite3: getMetadataObjects of 50000 photos in 50 albums",
            [&](int64_t n) {
                for (int64_t i = 0; i < n; i++) {
                    zaz_bench::Require(query(engine.commander(), &objects) == 0, "photos listed");
                }
            },
            [&](int64_t n) {
                for (int64_t i = 0; i < n; i++) {
                    runTool(script, false);
                }
            },
            o);
        engine.end();
    }
    Engine::TearDownTestSuite();
    return 0;
}
