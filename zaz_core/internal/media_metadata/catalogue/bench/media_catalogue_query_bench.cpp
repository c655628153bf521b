// The photo list of a catalogue of 100,000 photos in 100 albums, and the
// album list with each album's count and size, beside the same SELECTs run
// by the sqlite3 tool on the same file. Files in /dev/shm where there is one.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "media_catalog.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_sqlite3.h"

namespace {

// Checks and then times two listings of one prebuilt catalogue, the photos and the albums with
// their counts, against the sqlite3 tool running equivalent SELECTs. build fills the file and
// closes it; main reopens it, writes the two scripts, and compares the listings with the tool's
// text output line by line before timing. photoLines and albumLines turn query results into the
// tool's column format, so their field order is tied to the SELECTs here. The same open connection
// and result object serve the checks and the timed runs.
constexpr int kAlbums = 100;
constexpr int kPhotosPerAlbum = 1000;
constexpr uint64_t kUser = 0x2a;
constexpr uint64_t kPc = 0xaa;

// The 170 here and in albumScript is kPc, 0xaa, in decimal. The column order is the one photoLines
// writes, and album_id_ref comes from the relation table rather than from the photo row.
const char* kPhotosSql =
    "SELECT photos.object_id as object_id , collection_id_ref, media_source, absolute_path, title, thumbnail, "
    "album_name, file_size,  date_time, file_format, date_time_updated, dimensions, orientation, comp_id, "
    "special_format_flag,  photos_albums_relation.album_id_ref as album_id_ref  FROM photos, photos_albums_relation  "
    "WHERE photos.object_id=photos_albums_relation.object_id AND  photos.cloud_pc_id_ref = "
    "photos_albums_relation.cloud_pc_id_ref AND  photos_albums_relation.cloud_pc_id_ref=170 ;\n";

std::string albumId(int a)
{
    return "c" + std::to_string(1000 + a);
}

void build(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    McaControlDB db;
    bool populate = false, photos = false, albums = false;
    zaz_bench::Require(db.createOrOpenMetadataDB(dir, kUser, populate, photos, albums) == 0, "catalogue created");
    for (int a = 0; a < kAlbums; a++) {
        int rc = db.beginTransaction();
        for (int i = 0; i < kPhotosPerAlbum; i++) {
            // No album id is set, so storing the photo relates it to its collection id, which is
            // also the id generatePhotoAlbum2Db gives the album below.
            media_metadata::ContentDirectoryObject o;
            o.set_object_id("p" + std::to_string(a) + "_" + std::to_string(100000 + i));
            o.set_media_source(media_metadata::MEDIA_SOURCE_1);
            auto* p = o.mutable_image_item();
            p->set_absolute_path("/Pictures/" + o.object_id() + ".jpg");
            p->set_title(o.object_id());
            p->set_album_name("album " + albumId(a));
            p->set_thumbnail("/thumbs/" + o.object_id() + ".jpg");
            p->set_date_time(1700000000 + i);
            p->set_file_size(100000 + i);
            p->set_orientation(90);
            rc |= db.updateContentDirectoryObject(kPc, MCA_CATALOG_PHOTO, albumId(a), o);
        }
        // The album's number serves as its timestamp, so the timestamp column differs from album
        // to album in the comparison.
        rc |= db.generatePhotoAlbum2Db(kPc, MCA_CATALOG_PHOTO, albumId(a), "album " + albumId(a), "/t.jpg", a);
        rc |= db.commitTransaction();
        zaz_bench::Require(rc == 0, "an album stored");
    }
}

// The album list and one count statement per album, as one script.
std::string albumScript()
{
    std::ostringstream s;
    s << "SELECT object_id, collection_id_ref, media_source, album_name, album_thumbnail, timestamp FROM photo_albums "
         "WHERE cloud_pc_id_ref=170 ;\n";
    // Gives 101 statements in all: one list and 100 counts. Sizes run from 100000 to 100999 in
    // each album, so each count statement answers 1000|100499500.
    for (int a = 0; a < kAlbums; a++) {
        s << "SELECT COUNT(photos.object_id), SUM(photos.file_size) FROM photos, photos_albums_relation WHERE "
             "photos.object_id=photos_albums_relation.object_id AND "
             "photos.cloud_pc_id_ref=photos_albums_relation.cloud_pc_id_ref AND "
             "photos_albums_relation.cloud_pc_id_ref=170 AND photos_albums_relation.album_id_ref='"
          << albumId(a) << "';\n";
    }
    return s.str();
}

// Set once in main after build, and read by runTool, which must not be called earlier.
std::string g_db;

// The checks pass keep as true and compare the returned text; the timed runs pass false and ignore
// the result.
std::string runTool(const std::string& script, bool keep)
{
    return zaz_bench::RunSqlite3(SQLITE3_TOOL, g_db, script, keep);
}

std::string photoLines(const McaQueryObjects& out)
{
    std::string s;
    for (const auto& o : out) {
        const auto& p = o.cdo().image_item();
        // Empty fields stand for NULL columns, which the tool prints as nothing. The four bars
        // after date_time enclose file_format, date_time_updated and dimensions; the two after
        // orientation enclose comp_id, and the 0 is special_format_flag. The first photo ends
        // "|100000|1700000000||||90||0|c1000".
        s += o.cdo().object_id() + "|" + o.collection_id() + "|1|" + p.absolute_path() + "|" + p.title() + "|" +
             p.thumbnail() + "|" + p.album_name() + "|" + std::to_string(p.file_size()) + "|" +
             std::to_string(p.date_time()) + "||||" + std::to_string(p.orientation()) + "||0|" + p.album_id() + "\n";
    }
    return s;
}

std::string albumLines(const McaQueryObjects& out)
{
    std::string s;
    for (const auto& o : out) {
        const auto& a = o.cdo().image_album();
        s += o.cdo().object_id() + "|" + o.collection_id() + "|1|" + a.album_name() + "|" + a.album_thumbnail() + "|" +
             std::to_string(a.timestamp()) + "\n";
    }
    // A second pass is needed because the script prints the full album list before the first
    // count. The first album gives "c1000|c1000|1|album c1000|/t.jpg|0" in the first pass and
    // "1000|100499500" here.
    for (const auto& o : out) {
        const auto& a = o.cdo().image_album();
        s += std::to_string(a.photo_count()) + "|" + std::to_string(a.total_size()) + "\n";
    }
    return s;
}

} // namespace

int main()
{
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string dir = std::string(base) + "/zaz_mca_query_bench_" + std::to_string(getpid());
    build(dir);
    g_db = dir + "/2a.metadb2";
    const std::string photosScript = dir + "/photos.sql";
    const std::string albumsScript = dir + "/albums.sql";
    std::ofstream(photosScript) << kPhotosSql;
    std::ofstream(albumsScript) << albumScript();

    McaControlDB db;
    bool populate = false, photos = false, albums = false;
    // build never marks the catalogue initialized, so this open sets the three flags to true. They
    // can be ignored: the rows stay, because the version is current and the file is not replaced.
    zaz_bench::Require(db.createOrOpenMetadataDB(dir, kUser, populate, photos, albums) == 0, "catalogue opened");
    McaQueryObjects out;
    zaz_bench::Require(db.getPhotos(kPc, "", "", &out) == 0, "photos listed");
    zaz_bench::Require(out.size() == kAlbums * kPhotosPerAlbum, "every photo listed");
    zaz_bench::Require(photoLines(out) == runTool(photosScript, true), "the same photo rows");
    // out still holds the photos from the check above, so the comparison that follows passes only
    // if this call replaces them.
    zaz_bench::Require(db.getPhotoAlbums(kPc, "", "", &out) == 0, "albums listed");
    zaz_bench::Require(albumLines(out) == runTool(albumsScript, true), "the same albums and counts");

    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 0;
    o.unitsPerOp = kAlbums * kPhotosPerAlbum;
    o.unit = "photo";
    zaz_bench::Compare(
        "media catalogue: getPhotos of 100000 photos in 100 albums (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                zaz_bench::Require(db.getPhotos(kPc, "", "", &out) == 0, "photos listed");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                runTool(photosScript, false);
            }
        },
        o);
    // Only the unit changes for the second comparison; the five rounds set above still apply. One
    // operation now counts as 100 albums.
    o.unitsPerOp = kAlbums;
    o.unit = "album";
    zaz_bench::Compare(
        "media catalogue: photo albums with counts, 100 albums of 1000 photos (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                zaz_bench::Require(db.getPhotoAlbums(kPc, "", "", &out) == 0, "albums listed");
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                runTool(albumsScript, false);
            }
        },
        o);
    // Closed by hand because db outlives the next line: its destructor would otherwise close the
    // database after its directory was gone.
    db.closeDB();
    std::filesystem::remove_all(dir);
    return 0;
}
