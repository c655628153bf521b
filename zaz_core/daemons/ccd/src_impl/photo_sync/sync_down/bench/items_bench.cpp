// The backup-stream item query (the full-resolution rows of one album among
// 100,000 rows) and the album query, beside the same SELECTs run by the
// sqlite3 tool on the same file; and copyFile of a 200 MB file beside cp.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log.h"
#include "photo_job_db_testing.h"
#include "photo_sync_down_jobs.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kRows = 100000;
constexpr int kAlbums = 100;
constexpr size_t kCopyBytes = 200u << 20;

std::string g_dir;

int prefix(std::string& out)
{
    out = "http://127.0.0.1:5555";
    return 0;
}

// Full resolution, low resolution and thumbnail rows of photos in albums.
void fill(const std::string& db)
{
    std::ostringstream s;
    s << "BEGIN;";
    for (int i = 0; i < kRows; i++) {
        const int type = i % 3;
        const int photo = i / 3;
        const char* dir = type == 0 ? "photos/" : type == 1 ? "lowres/" : "thumbnail/";
        s << "INSERT INTO vistrel VALUES ('" << dir << photo << ".jpg'," << i << ",1," << (type == 1 ? i - 1 : 0)
          << ",9,'','IMG_" << photo << ".JPG','A" << photo % kAlbums << "'," << type << "," << 1000 + i << "," << i
          << ",'','');";
    }
    s << "COMMIT;";
    if (!photojobdb_test::Exec(db, s.str())) {
        fprintf(stderr, "bench: cannot fill %s\n", db.c_str());
        exit(1);
    }
}

// The tool's output of a query, as text.
std::string tool(const std::string& db, const std::string& sql)
{
    const std::string out = g_dir + "/out.txt";
    const std::string cmd = std::string(SQLITE3_TOOL) + " -batch '" + db + "' \"" + sql + "\" > '" + out + "'";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", SQLITE3_TOOL);
        exit(1);
    }
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t lines(const std::string& text)
{
    size_t n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

} // namespace

int main()
{
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_dir = std::string(base) + "/zaz_photo_items_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(g_dir);

    SyncDownJobs jobs(g_dir + "/sd/");
    jobs.SetUrlPrefixSource(prefix);
    zaz_bench::Require(jobs.Check() == 0, "the store opens");
    fill(jobs.dbPath());

    const DbCondition album{"(file_type=? AND album_name=?)", {int64_t{0}, std::string("A42")}};
    const std::string itemSql = "SELECT comp_id, orig_comp_id, origin_dev, identifier, title, album_name, file_size, "
                                "date_time, file_type, name, lpath FROM vistrel WHERE (file_type=0 AND "
                                "album_name='A42')";
    const std::string albumSql = "SELECT album_name, COUNT(comp_id), SUM(file_size) FROM vistrel WHERE file_type=0 "
                                 "GROUP BY album_name";
    {
        std::vector<VistrelItem> items;
        zaz_bench::Require(jobs.QueryVistrelItems(album, {}, items) == 0, "the item query runs");
        zaz_bench::Require(items.size() == lines(tool(jobs.dbPath(), itemSql)), "the same rows of the album");
        google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject> albums;
        zaz_bench::Require(jobs.getVistrelAlbums({}, {}, albums) == 0, "the album query runs");
        zaz_bench::Require(static_cast<size_t>(albums.size()) == lines(tool(jobs.dbPath(), albumSql)),
                           "the same albums");
    }

    zaz_bench::Options opts;
    opts.rounds = 5;
    opts.roundSeconds = 0;
    opts.unit = "query";
    zaz_bench::Compare(
        "backup-stream items: QueryVistrelItems of one album's full-resolution rows among 100000 (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                std::vector<VistrelItem> items;
                jobs.QueryVistrelItems(album, {}, items);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                tool(jobs.dbPath(), itemSql);
            }
        },
        opts);
    zaz_bench::Compare(
        "backup-stream items: getVistrelAlbums over 100000 rows (sqlite3)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                google::protobuf::RepeatedPtrField<ccd::VistrelQueryObject> albums;
                jobs.getVistrelAlbums({}, {}, albums);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                tool(jobs.dbPath(), albumSql);
            }
        },
        opts);

    // The copy: a file written once, copied to the same folder.
    const std::string source = g_dir + "/source.bin";
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++) {
            block[i] = static_cast<char>(i * 131);
        }
        std::ofstream out(source, std::ios::binary);
        for (size_t done = 0; done < kCopyBytes; done += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const std::string ours = g_dir + "/ours.bin";
    const std::string cp = "cp '" + source + "' '" + g_dir + "/cp.bin' && sync '" + g_dir + "/cp.bin'";
    zaz_bench::Require(copyFile(source, ours) == 0 && std::filesystem::file_size(ours) == kCopyBytes,
                       "the copy is whole");
    zaz_bench::Options copy;
    copy.rounds = 3;
    copy.roundSeconds = 0;
    copy.unit = "copy";
    zaz_bench::Compare(
        "photo download: copyFile of 200 MB (cp + sync)",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                copyFile(source, ours);
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                if (system(cp.c_str()) != 0) {
                    exit(1);
                }
            }
        },
        copy);

    std::filesystem::remove_all(g_dir);
    return 0;
}
