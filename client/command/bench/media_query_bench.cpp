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

#include "ccd_storage.h"
#include "engine_fixture.h"
#include "log.h"
#include "mca.h"
#include "media_catalog.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

constexpr int kAlbums = 50;
constexpr int kPhotosPerAlbum = 1000;
constexpr int kPhotos = kAlbums * kPhotosPerAlbum;
constexpr uint64_t kPc = 0xaa;

using Objects = std::vector<std::shared_ptr<VQMediaObject>>;

// The engine of the integration tests, run outside a test.
class Engine final : public EngineFixture {
public:
    using EngineFixture::kAliceUserId;
    using EngineFixture::SetUpTestSuite;
    using EngineFixture::TearDownTestSuite;

    void TestBody() override {}
    void start()
    {
        SetUp();
        startEngine();
    }
    void signIn()
    {
        uint64_t user = 0;
        zaz_bench::Require(signInAlice(&user) == 0 && user == kAliceUserId, "alice signed in");
    }
    void end() { TearDown(); }
    YUBCCDICommander& commander() { return *commander_; }
};

std::string albumId(int a)
{
    return "c" + std::to_string(1000 + a);
}

// The catalogue file of alice, written through the catalogue's own
// operations before the engine first opens it; returns its path.
std::string writeCatalogue(uint64_t user)
{
    char dir[1024];
    CCDStorage_GetMcaUserDir(user, sizeof dir, dir);
    std::filesystem::create_directories(dir);
    McaControlDB db;
    bool populate = false, photos = false, albums = false;
    zaz_bench::Require(db.createOrOpenMetadataDB(dir, user, populate, photos, albums) == 0, "catalogue created");
    for (int a = 0; a < kAlbums; a++) {
        int rc = db.beginTransaction();
        for (int i = 0; i < kPhotosPerAlbum; i++) {
            media_metadata::ContentDirectoryObject o;
            o.set_object_id("p" + std::to_string(a) + "_" + std::to_string(100000 + i));
            o.set_media_source(media_metadata::MEDIA_SOURCE_1);
            auto* p = o.mutable_image_item();
            p->set_absolute_path("/Pictures/" + albumId(a) + "/IMG_" + std::to_string(100000 + i) + ".jpg");
            p->set_title("IMG_" + std::to_string(100000 + i) + ".jpg");
            p->set_album_name("album " + albumId(a));
            p->set_thumbnail("/thumbs/" + o.object_id() + ".jpg");
            p->set_date_time(20140521093012 + i);
            p->set_file_size(1000000 + i);
            p->set_orientation(1);
            p->set_dimensions("4032 x 3024");
            rc |= db.updateContentDirectoryObject(kPc, MCA_CATALOG_PHOTO, albumId(a), o);
        }
        rc |= db.generatePhotoAlbum2Db(kPc, MCA_CATALOG_PHOTO, albumId(a), "album " + albumId(a), "/t.jpg", a);
        rc |= db.commitTransaction();
        zaz_bench::Require(rc == 0, "an album stored");
    }
    // Filled: the engine opens it as it is rather than populating it anew.
    zaz_bench::Require(db.setMcaDbInitialized(1) == 0, "catalogue marked filled");
    db.closeDB();
    char name[64];
    snprintf(name, sizeof name, "/%llx.metadb2", static_cast<unsigned long long>(user));
    return dir + std::string(name);
}

std::string g_db;

std::string runTool(const std::string& script, bool keep)
{
    return zaz_bench::RunSqlite3(SQLITE3_TOOL, g_db, script, keep);
}

// The title column of each row the tool printed, one per line.
std::string toolTitles(const std::string& rows)
{
    std::string titles;
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
        size_t at = 0;
        for (int column = 0; column < 4; column++) {
            at = line.find('|', at) + 1;
        }
        titles += line.substr(at, line.find('|', at) - at) + "\n";
    }
    return titles;
}

std::string ourTitles(const Objects& objects)
{
    std::string titles;
    for (const auto& object : objects) {
        const auto photo = std::dynamic_pointer_cast<VQPhoto>(object);
        titles += (photo && photo->title ? *photo->title : std::string("?")) + "\n";
    }
    return titles;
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
        g_db = writeCatalogue(Engine::kAliceUserId);
        engine.signIn();
        const std::string script = g_db + ".photos.sql";
        std::ofstream(script)
            << "SELECT photos.object_id as object_id , collection_id_ref, media_source, absolute_path, title, "
               "thumbnail, album_name, file_size,  date_time, file_format, date_time_updated, dimensions, "
               "orientation, comp_id, special_format_flag,  photos_albums_relation.album_id_ref as album_id_ref  "
               "FROM photos, photos_albums_relation  WHERE photos.object_id=photos_albums_relation.object_id AND "
               " photos.cloud_pc_id_ref = photos_albums_relation.cloud_pc_id_ref AND  "
               "photos_albums_relation.cloud_pc_id_ref="
            << kPc << " ;\n";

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
