// What the benchmarks over the real engine share: the engine of the
// integration tests run outside a test, a media catalogue of photos written
// before the engine first opens it, and the catalogue's own photo SELECT for
// the sqlite3 tool with the titles of its rows and of our records.
#pragma once

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ccd_storage.h"
#include "engine_fixture.h"
#include "media_catalog.h"
#include "vq_media_records.h"
#include "zaz_bench_compare.h"

namespace bench_catalogue {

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
    std::shared_ptr<EnginePort> port() const { return port_; }
};

inline std::string albumId(int a)
{
    return "c" + std::to_string(1000 + a);
}

// The user's catalogue on media server `pc`: `albums` albums of
// `photosPerAlbum` photos each, every photo in one album, marked filled so
// the engine opens it as it is. Returns the file's path.
inline std::string writePhotoCatalogue(uint64_t user, uint64_t pc, int albums, int photosPerAlbum)
{
    char dir[1024];
    CCDStorage_GetMcaUserDir(user, sizeof dir, dir);
    std::filesystem::create_directories(dir);
    McaControlDB db;
    bool populate = false, photos = false, albumsFound = false;
    zaz_bench::Require(db.createOrOpenMetadataDB(dir, user, populate, photos, albumsFound) == 0, "catalogue created");
    for (int a = 0; a < albums; a++) {
        int rc = db.beginTransaction();
        for (int i = 0; i < photosPerAlbum; i++) {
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
            rc |= db.updateContentDirectoryObject(pc, MCA_CATALOG_PHOTO, albumId(a), o);
        }
        rc |= db.generatePhotoAlbum2Db(pc, MCA_CATALOG_PHOTO, albumId(a), "album " + albumId(a), "/t.jpg", a);
        rc |= db.commitTransaction();
        zaz_bench::Require(rc == 0, "an album stored");
    }
    zaz_bench::Require(db.setMcaDbInitialized(1) == 0, "catalogue marked filled");
    db.closeDB();
    char name[64];
    snprintf(name, sizeof name, "/%llx.metadb2", static_cast<unsigned long long>(user));
    return dir + std::string(name);
}

// The catalogue's photo SELECT of media server `pc`, written beside `db` for
// the sqlite3 tool; the script's path.
inline std::string writePhotoSelect(const std::string& db, uint64_t pc)
{
    const std::string script = db + ".photos.sql";
    std::ofstream(script)
        << "SELECT photos.object_id as object_id , collection_id_ref, media_source, absolute_path, title, "
           "thumbnail, album_name, file_size,  date_time, file_format, date_time_updated, dimensions, "
           "orientation, comp_id, special_format_flag,  photos_albums_relation.album_id_ref as album_id_ref  "
           "FROM photos, photos_albums_relation  WHERE photos.object_id=photos_albums_relation.object_id AND "
           " photos.cloud_pc_id_ref = photos_albums_relation.cloud_pc_id_ref AND  "
           "photos_albums_relation.cloud_pc_id_ref="
        << pc << " ;\n";
    return script;
}

// The title column (the fifth) of each row the tool printed.
inline std::string toolTitles(const std::string& rows)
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

inline std::string ourTitles(const std::vector<std::shared_ptr<VQMediaObject>>& objects)
{
    std::string titles;
    for (const auto& object : objects) {
        const auto photo = std::dynamic_pointer_cast<VQPhoto>(object);
        titles += (photo && photo->title ? *photo->title : std::string("?")) + "\n";
    }
    return titles;
}

} // namespace bench_catalogue
