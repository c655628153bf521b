// A first refresh of 100,000 photos in 100 collections as the media agent
// runs it (each collection file read, then its objects, derived album and
// collection row stored in one transaction), beside the same rows inserted
// by the sqlite3 tool in one transaction. Files in /dev/shm where there is
// one, so that the code's path is measured rather than the disk's syncs.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "collection_file_writer.h"
#include "log.h"
#include "media_catalog.h"
#include "sqlite_faults.h"
#include "zaz_bench_compare.h"

namespace {

// Times two ways of filling an empty photo catalogue with identical rows: the catalogue's own code
// reading collection files, and the sqlite3 tool running a prepared SQL script. main writes the
// collection files and the script once from the same photo generator, runs each side once untimed,
// and demands equal database dumps before any timing starts. Both sides begin by deleting and
// recreating their own directory through freshCatalogue, so that cost falls on both. The script
// repeats by hand what the storing methods write, so a change to those rows has to be made in
// toolScript too.
constexpr int kCollections = 100;
constexpr int kPhotosPerCollection = 1000;
constexpr uint64_t kUser = 0x2a;
constexpr uint64_t kPc = 0xaa;

std::string g_dir;

std::string collectionId(int c)
{
    return "c" + std::to_string(1000 + c);
}

// The offset of 100000 keeps the number at six digits, so ids sort as text in the order of i:
// photo(0, 7) is "p0_100007". No album id or thumbnail is set, which is why the script writes a
// NULL thumbnail and relates each photo to its collection id.
media_metadata::ContentDirectoryObject photo(int c, int i)
{
    media_metadata::ContentDirectoryObject o;
    o.set_object_id("p" + std::to_string(c) + "_" + std::to_string(100000 + i));
    o.set_media_source(media_metadata::MEDIA_SOURCE_1);
    auto* p = o.mutable_image_item();
    p->set_absolute_path("/Pictures/" + o.object_id() + ".jpg");
    p->set_title(o.object_id());
    p->set_album_name("album " + collectionId(c));
    p->set_date_time(1700000000 + i);
    p->set_file_size(100000 + i);
    return o;
}

std::string dbDir(const char* side)
{
    return g_dir + "/" + side;
}

// The database passed in must not be open on this directory, because the files are removed before
// it opens them. Both callers pass a newly constructed one.
void freshCatalogue(const std::string& dir, McaControlDB& db)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    bool populate = false, photos = false, albums = false;
    zaz_bench::Require(db.createOrOpenMetadataDB(dir, kUser, populate, photos, albums) == 0, "catalogue created");
}

void refreshOurs()
{
    McaControlDB db;
    freshCatalogue(dbDir("ours"), db);
    const std::string mm = g_dir + "/mm";
    for (int c = 0; c < kCollections; c++) {
        std::map<std::string, media_metadata::ContentDirectoryObject> objects;
        // Codes are gathered with |=, so one failure leaves rc nonzero to the end of the
        // collection, though its value may then be a mix of several codes.
        int rc = db.beginTransaction();
        rc |= MediaMetadataCache_readCollectionFile(objects, mm, collectionId(c), 1, MCA_CATALOG_PHOTO, kPc);
        for (const auto& [id, o] : objects) {
            rc |= db.updateContentDirectoryObject(kPc, MCA_CATALOG_PHOTO, collectionId(c), o);
        }
        rc |= db.generatePhotoAlbum2Db(kPc, MCA_CATALOG_PHOTO, collectionId(c), "album " + collectionId(c), "", 1);
        rc |= db.updateCollection(kPc, MCA_CATALOG_PHOTO, collectionId(c), 1);
        rc |= db.commitTransaction();
        zaz_bench::Require(rc == 0, "a collection stored");
    }
}

// The same rows, in the same order, as one script.
std::string toolScript()
{
    std::ostringstream s;
    s << "PRAGMA journal_mode=WAL;\nBEGIN IMMEDIATE;\n";
    for (int c = 0; c < kCollections; c++) {
        // refreshOurs stores objects while walking a std::map keyed by object id, so the script is
        // built from the same kind of map to insert in the same order.
        std::map<std::string, media_metadata::ContentDirectoryObject> sorted;
        for (int i = 0; i < kPhotosPerCollection; i++) {
            auto o = photo(c, i);
            sorted[o.object_id()] = o;
        }
        const std::string col = collectionId(c);
        for (const auto& [id, o] : sorted) {
            const auto& p = o.image_item();
            // Literals stand where the storing code works values out: 1 for the media source, 0
            // for a special format flag that is not set, and NULL for the optional fields photo()
            // leaves unset.
            s << "INSERT OR REPLACE INTO photos (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
                 "absolute_path,title,thumbnail,album_name,file_size,date_time,file_format,date_time_updated,"
                 "dimensions,orientation,comp_id,special_format_flag) VALUES ('"
              << id << "'," << kPc << ",'" << col << "',1,'" << p.absolute_path() << "','" << p.title()
              << "',NULL,'" << p.album_name() << "'," << p.file_size() << "," << p.date_time()
              << ",NULL,NULL,NULL,NULL,NULL,0);\n";
            s << "INSERT OR REPLACE INTO photos_albums_relation(object_id, album_id_ref, cloud_pc_id_ref) VALUES ('"
              << id << "','" << col << "'," << kPc << ");\n";
        }
        s << "INSERT OR REPLACE INTO photo_albums (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
             "album_name,timestamp,album_thumbnail) VALUES ('"
          << col << "'," << kPc << ",'" << col << "',1,'album " << col << "',1,'');\n";
        // The 2 is the catalogue type and has to equal MCA_CATALOG_PHOTO, which updateCollection
        // stores on the other side.
        s << "INSERT OR REPLACE INTO collections (collection_id,timestamp,cloud_pc_id,catalog_type) VALUES ('" << col
          << "',1," << kPc << ",2);\n";
    }
    s << "COMMIT;\n";
    return s.str();
}

void refreshTool(const std::string& script)
{
    {
        // The block closes the new catalogue before the tool opens it, so the tool fills tables
        // made by the same schema code and shares the file with no other connection.
        McaControlDB db;
        freshCatalogue(dbDir("tool"), db);
    }
    const std::string cmd = std::string(SQLITE3_TOOL) + " -batch '" + dbDir("tool") + "/2a.metadb2' < '" + script +
                            "' > /dev/null";
    zaz_bench::Require(system(cmd.c_str()) == 0, "the sqlite3 tool ran");
}

} // namespace

int main()
{
    // Turns off the levels from trace up to, but not including, error, so that per-album log lines
    // don't count in the timing while failures still show.
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_dir = std::string(base) + "/zaz_mca_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);
    for (int c = 0; c < kCollections; c++) {
        std::vector<media_metadata::ContentDirectoryObject> objects;
        for (int i = 0; i < kPhotosPerCollection; i++) {
            objects.push_back(photo(c, i));
        }
        mm_testing::PutCollectionFile(g_dir + "/mm", MCA_CATALOG_PHOTO, kPc, collectionId(c), 1,
                                      mm_testing::CollectionFileBytes(objects));
    }
    const std::string script = g_dir + "/refresh.sql";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the tool reads it.
    std::ofstream(script) << toolScript();

    refreshOurs();
    refreshTool(script);
    zaz_bench::Require(zaz::faults::DumpDatabase(dbDir("ours") + "/2a.metadb2") ==
                           zaz::faults::DumpDatabase(dbDir("tool") + "/2a.metadb2"),
                       "the catalogues after the first refresh");

    zaz_bench::Options o;
    o.rounds = 3;
    o.roundSeconds = 0;
    // One operation is a whole refresh: 100 collections of 1000 photos, or 100000 units.
    o.unitsPerOp = kCollections * kPhotosPerCollection;
    o.unit = "photo";
    zaz_bench::Compare(
        "media catalogue: first refresh of 100000 photos in 100 collections (sqlite3)",
        [](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                refreshOurs();
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                refreshTool(script);
            }
        },
        o);
    std::filesystem::remove_all(g_dir);
    return 0;
}
