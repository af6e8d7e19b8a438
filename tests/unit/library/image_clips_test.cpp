// Screenshot clips through the commands, on the fake clipboard and fake recognition.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>

#include "full_text_rows.h"
#include "library/screenshots/image_clips.h"
#include "library/store/store.h"
#include "platform/linux/openssl_digests.h"
#include "support/image.h"
#include "support/text.h"
#include "unit/connection_faults.h"
#include "unit/test_app.h"

namespace tallowby::testing {
namespace {

namespace fs = std::filesystem;
namespace sqlite = support::sqlite;
using library::PixelSize;
using support::RgbaImage;

// Byte i is (i * 7 + seed) mod 256 over w * h RGBA pixels, so images of the same size differ by
// seed and hash differently.
RgbaImage pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return image;
}

class ImageClips : public ::testing::Test {
 protected:
  // Each call opens a new connection through init_db on the fake system, so a test can hold one
  // connection while the command uses its own.
  sqlite::Database db() { return library::init_db(app.platform.system).value(); }

  // Returns the first column of the first row, for single-value queries such as COUNT(*).
  std::int64_t count(const std::string& sql) {
    auto d = db();
    auto stmt = d.prepare(sql).value();
    EXPECT_EQ(stmt.step(), sqlite::Step::row) << sql;
    return stmt.column_int64(0);
  }

  support::OrderedJson capture() {
    auto reply = app.invoke("save_clipboard_image_clip");
    EXPECT_TRUE(reply.ok()) << reply.error().dump();
    // A failed command gives a null document, so later field checks fail instead of throwing.
    return reply.ok() ? reply.value() : support::OrderedJson();
  }

  std::vector<std::string> events(const support::OrderedJson& result) {
    return result["events"].get<std::vector<std::string>>();
  }

  fs::path images_folder() { return app.data_folder() / "clipboard-images"; }

  fs::path stored_file(const std::string& clip_path) {
    auto d = db();
    // image_rel_path is relative to the data folder, so it is joined to that folder to give the
    // file on disk.
    auto stmt = d.prepare("SELECT image_rel_path FROM files WHERE path = ?1").value();
    stmt.bind(1, std::string_view(clip_path));
    EXPECT_EQ(stmt.step(), sqlite::Step::row);
    return app.data_folder() / stmt.column_text(0);
  }

  // Made once the library is, so that its connections can take the trigger.
  void refuse_image_rows() {
    (void)db();
    faults.emplace(
        "CREATE TEMP TRIGGER refuse_images BEFORE INSERT ON main.files WHEN NEW.clip_type = 'image' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }

  TestApp app;
  std::optional<testing::ConnectionFaults> faults;
};

TEST_F(ImageClips, StoresTheScreenshotItsTextAndItsContext) {
  const RgbaImage image = pattern(40, 20);
  app.platform.clipboard.set_image(image);
  app.platform.ocr.set_text("  Quarterly harbour figures \n");
  app.platform.system.set_unix_seconds(1'706'749'200);  // 2024-02-01 01:00 UTC

  const auto result = capture();
  EXPECT_EQ(result["status"], "db_insert_ok");
  EXPECT_EQ(result["ocr_status"], "ok");
  EXPECT_TRUE(result["message"].is_null());
  EXPECT_EQ(events(result), (std::vector<std::string>{"saved_png", "ocr_ok", "db_insert_ok"}));

  // The hash covers width, height and pixels, and the clip path is the capture's seconds and the
  // first 16 hex characters of it.
  const std::string hash = library::image_hash(app.platform.digests, 40, 20, image.pixels);
  const std::string path = "clipboard-image://1706749200-" + hash.substr(0, 16);
  const auto& clip = result["clip"];
  EXPECT_EQ(clip["path"], path);
  EXPECT_EQ(clip["content"], "Quarterly harbour figures");
  EXPECT_EQ(clip["mtime"], 1'706'749'200);
  EXPECT_EQ(clip["clip_type"], "image");
  EXPECT_EQ(clip["image_width"], 40);
  EXPECT_EQ(clip["image_height"], 20);
  EXPECT_EQ(clip["clipboard_formats"], "[\"CF_DIB\"]");

  const fs::path file = stored_file(path);
  // The file goes in a folder named for the capture's UTC month, here 2024-02, and its name
  // repeats the seconds and the hash prefix.
  EXPECT_EQ(file, images_folder() / "2024-02" / ("clip-1706749200-" + hash.substr(0, 16) + ".png"));
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Decoding the stored PNG gives back the exact clipboard pixels, so storage loses nothing.
  EXPECT_EQ(support::decode_image(png)->pixels, image.pixels);

  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE image_mime = 'image/png' AND image_hash = '" + hash +
                  "' AND ocr_status = 'ok' AND clipboard_formats = '[\"CF_DIB\"]'"),
            1);
  // summed_over_both adds the count in the archive table to the count in the recent one, so the
  // word is found exactly once, whichever table holds it.
  EXPECT_EQ(count(library::testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'harbour'", library::kChunkTextTables)), 1);
  EXPECT_EQ(count(library::testing_rows::summed_over_both("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'harbour'", library::kFileTextTables)), 1);
  auto search = app.invoke("search", {{"query", "harbour"}});
  ASSERT_TRUE(search.ok());
  ASSERT_EQ(search.value().size(), 1u);
  EXPECT_EQ(search.value()[0]["path"], path);
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(ImageClips, EverythingStoredIsTheOwnersAlone) {
  // With a 022 umask, new files would be 0644 and folders 0755, so the modes checked below come
  // from the program, not from the umask.
  const mode_t umask_before = ::umask(022);
  // A data folder left open to everyone, as older versions made it.
  fs::create_directories(app.data_folder());
  fs::permissions(app.data_folder(), fs::perms(0755));

  ASSERT_FALSE(app.invoke("save_clipboard_text", {{"text", "private words"}}).value().is_null());
  // The folder that existed at 0755 is narrowed to 0700, and the database file is 0600.
  EXPECT_EQ(mode_of(app.data_folder()), fs::perms(0700));
  EXPECT_EQ(mode_of(app.data_folder() / "tallowby.db"), fs::perms(0600));
  {
    // The write-ahead log and its index exist only while a connection is open.
    auto d = db();
    // An immediate transaction with a write makes the write-ahead log and shared-memory files
    // exist while their modes are checked. The rollback then leaves no row behind.
    ASSERT_TRUE(d.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(d.exec("INSERT INTO sources (path) VALUES ('/tmp/x')"));
    EXPECT_EQ(mode_of(app.data_folder() / "tallowby.db-wal"), fs::perms(0600));
    EXPECT_EQ(mode_of(app.data_folder() / "tallowby.db-shm"), fs::perms(0600));
    ASSERT_TRUE(d.exec("ROLLBACK"));
  }

  app.platform.clipboard.set_image(pattern(4, 4));
  app.platform.system.set_unix_seconds(1'706'749'200);
  const auto result = capture();
  ASSERT_EQ(result["status"], "db_insert_ok");
  const fs::path file = stored_file(result["clip"]["path"].get<std::string>());
  // The PNG, its month folder and the images folder are all the owner's alone.
  EXPECT_EQ(mode_of(file), fs::perms(0600));
  EXPECT_EQ(mode_of(file.parent_path()), fs::perms(0700));
  EXPECT_EQ(mode_of(images_folder()), fs::perms(0700));
  ::umask(umask_before);
}

TEST_F(ImageClips, ClipboardWithoutAnImageWritesNothing) {
  for (bool with_text : {false, true}) {
    // A clipboard with nothing on it and one with text only both count as no image.
    app.platform.clipboard.set_text(with_text ? std::optional<std::string>("just text") : std::nullopt);
    const auto result = capture();
    EXPECT_EQ(result["status"], "no_image");
    EXPECT_TRUE(result["clip"].is_null());
    EXPECT_TRUE(result["ocr_status"].is_null());
    EXPECT_EQ(events(result), std::vector<std::string>{"no_image"});
  }
  // No folder is made and recognition is never called when there is no image.
  EXPECT_FALSE(fs::exists(images_folder()));
  EXPECT_TRUE(app.platform.ocr.calls().empty());
}

TEST_F(ImageClips, AnInvalidBufferIsAnError) {
  RgbaImage image = pattern(4, 4);
  // One byte short of 4 * 4 * 4, the buffer no longer matches its size and is reported as an
  // error.
  image.pixels.pop_back();
  app.platform.clipboard.set_image(image);
  const auto result = capture();
  EXPECT_EQ(result["status"], "error");
  EXPECT_EQ(result["message"], "Clipboard image buffer was invalid.");
  EXPECT_EQ(events(result), std::vector<std::string>{"error"});
}

TEST_F(ImageClips, TheSameScreenshotIsADuplicateButTheSameBytesInAnotherShapeAreNot) {
  const RgbaImage square = pattern(4, 4);
  app.platform.clipboard.set_image(square);
  EXPECT_EQ(capture()["status"], "db_insert_ok");
  // The same pixels three days later are still a duplicate, so duplicates are found by the image
  // hash, not by the path or the time.
  app.platform.system.set_unix_seconds(1'700'000'000 + 3 * 86'400);
  app.platform.clipboard.set_image(square);
  const auto again = capture();
  EXPECT_EQ(again["status"], "duplicate");
  EXPECT_EQ(events(again), std::vector<std::string>{"duplicate"});

  // The same 64 bytes as 2 x 8 hash differently because the hash covers the size, so they form a
  // second clip.
  app.platform.clipboard.set_image(RgbaImage{2, 8, square.pixels});
  EXPECT_EQ(capture()["status"], "db_insert_ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
}

// Pressing again on the copy already stored answers without reading (decoding) the image again;
// once that clip is gone, or after a new copy, the image is read as before.
TEST_F(ImageClips, ASecondPressOnTheSameCopyFindsTheDuplicateWithoutReadingTheImage) {
  app.platform.clipboard.set_image(pattern(6, 6));
  const auto first = capture();
  ASSERT_EQ(first["status"], "db_insert_ok");
  // From here on every clipboard read fails, so a "duplicate" answer shows that the second press
  // did not read the image.
  app.platform.clipboard.fail_reads("the image would be read again");
  const auto again = capture();
  EXPECT_EQ(again["status"], "duplicate");
  EXPECT_EQ(events(again), std::vector<std::string>{"duplicate"});

  app.platform.clipboard.fail_reads(std::nullopt);
  ASSERT_EQ(app.invoke("delete_clip", {{"path", first["clip"]["path"]}}).value(), true);
  // Once the clip is deleted, the same copy is read and stored again.
  EXPECT_EQ(capture()["status"], "db_insert_ok");

  app.platform.clipboard.set_image(pattern(6, 6, 9));
  app.platform.clipboard.fail_reads("a new copy is read");
  // A new copy must be read, and the failing read makes it no image.
  EXPECT_EQ(capture()["status"], "no_image");
}

TEST_F(ImageClips, RecognitionOutcomesAreStoredWithTheClip) {
  struct Case {
    const char* name;
    std::function<void(platform::fake::FakeOcr&)> script;
    std::string ocr_status;
    std::string event;
  };
  const Case cases[] = {
      {"no text", [](auto& ocr) { ocr.set_text(" \n\t "); }, "empty", "ocr_empty"},
      {"engine failure", [](auto& ocr) { ocr.set_failure("Could not create OCR engine: no language"); }, "failed",
       "ocr_failed"},
      {"engine fault", [](auto& ocr) { ocr.set_throws(true); }, "failed", "ocr_failed"},
  };
  std::uint8_t seed = 0;
  for (const auto& c : cases) {
    platform::fake::FakeOcr& ocr = app.platform.ocr;
    // Text and fault are reset before each script, so no case inherits the one before it.
    ocr.set_text("");
    ocr.set_throws(false);
    c.script(ocr);
    app.platform.clipboard.set_image(pattern(8, 8, ++seed));
    ::testing::internal::CaptureStderr();
    const auto result = capture();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result["status"], "db_insert_ok") << c.name;
    EXPECT_EQ(result["ocr_status"], c.ocr_status) << c.name;
    EXPECT_EQ(result["clip"]["content"], "") << c.name;
    EXPECT_EQ(result["clip"]["ocr_status"], c.ocr_status) << c.name;
    EXPECT_EQ(events(result), (std::vector<std::string>{"saved_png", c.event, "db_insert_ok"})) << c.name;
    if (c.ocr_status == "failed") {
      // A thrown fault is logged as "OCR panicked", while a reported failure is logged with its
      // own message.
      const std::string reason = std::string(c.name) == "engine fault" ? "OCR panicked" : "Could not create OCR engine: no language";
      EXPECT_NE(err.find("[Tallowby screenshot OCR] ocr_failed: " + reason + "\n"), std::string::npos) << err;
    }
    EXPECT_NE(err.find("[Tallowby screenshot OCR] db_insert_ok\n"), std::string::npos) << err;
  }
  // No case has text, so no chunks are written; a failed recognition is still stored as a clip
  // with empty content.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0) << "empty texts have no chunks";
  app.platform.ocr.set_throws(false);
}

TEST_F(ImageClips, LongTextIsChunkedLikeADocument) {
  std::string text;
  while (support::scalar_count(text) < 2500) text += "\u00e9";
  app.platform.ocr.set_text(text);
  app.platform.clipboard.set_image(pattern(6, 6));
  ASSERT_EQ(capture()["status"], "db_insert_ok");
  auto d = db();
  auto stmt = d.prepare("SELECT position, content FROM chunks ORDER BY chunk_index").value();
  std::vector<std::pair<std::string, std::size_t>> chunks;
  while (stmt.step() == sqlite::Step::row) chunks.emplace_back(stmt.column_text(0), support::scalar_count(stmt.column_text(1)));
  EXPECT_EQ(chunks, (std::vector<std::pair<std::string, std::size_t>>{{"chunk_0", 1000}, {"chunk_1", 1000}, {"chunk_2", 500}}));
  // Each of the three chunks is in exactly one of the chunk text tables.
  EXPECT_EQ(count(library::testing_rows::summed_over_both("SELECT COUNT(*) FROM chunks_fts", library::kChunkTextTables)), 3);
}

TEST_F(ImageClips, LargeScreenshotsAreRecognisedScaledDownAndStoredWhole) {
  app.platform.clipboard.set_image(pattern(3000, 1000));
  const auto wide = capture();
  EXPECT_EQ(wide["clip"]["image_width"], 3000);
  EXPECT_EQ(wide["clip"]["image_height"], 1000);
  app.platform.clipboard.set_image(pattern(2600, 2600));
  EXPECT_EQ(capture()["status"], "db_insert_ok");
  using Call = platform::fake::FakeOcr::Call;
  // The 3000 x 1000 capture is recognised at 2600 x 867, since 1000 * 2600 / 3000 = 866.7 rounds
  // up. The 2600 x 2600 capture is not over the cap and goes unchanged.
  EXPECT_EQ(app.platform.ocr.calls(), (std::vector<Call>{{2600, 867}, {2600, 2600}}));
}

// Each side of every screen size from 2,601 to 5,199 pixels on its longer side, at the common
// shapes, scaled to the recognition size as one row and as one column: the filter must answer,
// keep flat channels flat and keep a ramp where the output pixel's centre lies on it.
TEST(ImageClipSizes, EveryLargeScreenSideScalesForRecognition) {
  struct Shape {
    std::uint32_t long_side, short_side;
  };
  const Shape shapes[] = {{16, 9}, {16, 10}, {4, 3}, {3, 2}, {5, 4}, {21, 9}, {43, 18}, {32, 9}, {12, 5}, {1, 1}};
  std::set<std::pair<std::uint32_t, std::uint32_t>> sides;
  for (std::uint32_t long_side = 2601; long_side <= 5199; ++long_side) {
    for (const Shape& shape : shapes) {
      // The short side is the long side scaled by the shape and rounded, for example 2601 at 16:9
      // gives 1463.06, which rounds to 1463.
      const auto short_side = static_cast<std::uint32_t>(std::lround(double(long_side) * shape.short_side / shape.long_side));
      const PixelSize to = library::recognition_size(long_side, short_side);
      // The set keeps each source length and target length once, since many shapes share them.
      sides.insert({long_side, to.width});
      sides.insert({short_side, to.height});
    }
  }
  std::vector<std::uint8_t> line;
  for (const auto& [from, to] : sides) {
    // Pairs come in order of `from`, so the ramp is rebuilt only when the source length changes.
    if (line.size() != std::size_t{from} * 4) {
      line.resize(std::size_t{from} * 4);
      for (std::uint32_t i = 0; i < from; ++i) {
        // Red rises evenly from 0 at the first pixel to 255 at the last, while green, blue and
        // alpha stay at 77, 200 and 255.
        const std::uint8_t px[] = {static_cast<std::uint8_t>(std::lround(255.0 * i / (from - 1))), 77, 200, 255};
        std::copy(std::begin(px), std::end(px), &line[std::size_t{i} * 4]);
      }
    }
    for (const bool across : {true, false}) {
      auto scaled = across ? support::resize_image(from, 1, line, to, 1, support::ResizeFilter::triangle)
                           : support::resize_image(1, from, line, 1, to, support::ResizeFilter::triangle);
      ASSERT_TRUE(scaled) << from << " -> " << to << ": " << scaled.error();
      ASSERT_EQ(scaled->pixels.size(), std::size_t{to} * 4) << from << " -> " << to;
      // The first output pixel that breaks a rule, or `to` when none does.
      std::uint32_t j = 0;
      for (; j < to; ++j) {
        const std::uint8_t* px = &scaled->pixels[std::size_t{j} * 4];
        // This is the source position of output pixel j's centre, clamped to the ramp. For
        // example, from 2601 to 2600 with j = 0 it is 0.5 * 2601 / 2600 - 0.5, about 0.0002, so
        // red must be within 2 of 0.
        const double centre = std::clamp((j + 0.5) * from / to - 0.5, 0.0, from - 1.0);
        const bool flat = px[1] == 77 && px[2] == 200 && px[3] == 255;
        if (!flat || std::abs(px[0] - 255.0 * centre / (from - 1)) > 2.0) break;
      }
      ASSERT_EQ(j, to) << from << " -> " << to << (across ? " across" : " down");
    }
  }
}

// Whole screenshots of sizes that used to abort the process.
TEST_F(ImageClips, CommonLargeScreensAreRecognisedScaled) {
  const PixelSize screens[] = {{3840, 2160}, {3440, 1440}, {3024, 1964}, {3456, 2234}, {3200, 1800}, {3072, 1920}, {3840, 1600}};
  std::vector<platform::fake::FakeOcr::Call> expected;
  for (const PixelSize& screen : screens) {
    const RgbaImage image = pattern(screen.width, screen.height);
    app.platform.ocr.set_text("seen");
    // screenshot_ocr is called directly, so these sizes reach the scaling and the engine without
    // any capture step.
    EXPECT_EQ(library::screenshot_ocr(app.platform.ocr, image.width, image.height, image.pixels).status, "ok")
        << screen.width << " x " << screen.height;
    const PixelSize size = library::recognition_size(screen.width, screen.height);
    expected.push_back({size.width, size.height});
  }
  EXPECT_EQ(app.platform.ocr.calls(), expected);
}

// A kill between a capture's file write and its row leaves a file no row names. The next capture
// or deletion removes it once it is a minute old; a referenced file, a fresh one (a capture may be
// between its write and its row) and a file the program does not name stay.
TEST_F(ImageClips, UnreferencedFilesAreSweptWhenTheLibraryOpensForACaptureOrADeletion) {
  std::uint8_t seed = 1;
  // The seed is shared with the setup below, so every capture in the loop stores a new image, not
  // a duplicate.
  const std::pair<const char*, std::function<void()>> triggers[] = {
      {"capture", [&] { app.platform.clipboard.set_image(pattern(2, 2, seed++)); capture(); }},
      {"deleting a clip", [&] { EXPECT_EQ(app.invoke("delete_clip", {{"path", "clipboard://1"}}).value(), true); }},
      {"deleting a clip not stored", [&] { EXPECT_EQ(app.invoke("delete_clip", {{"path", "clipboard://2"}}).value(), false); }},
  };
  const auto age = [](const fs::path& file) {
    // Two minutes back puts a file past the one-minute age below which the sweep keeps it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  };
  const auto write = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "\x89PNG partly written";
  };
  for (const auto& [name, run] : triggers) {
    // The text row is put back on each pass, because the deletion trigger removes it.
    ASSERT_TRUE(db().exec("INSERT OR REPLACE INTO files (path, content, mtime) VALUES ('clipboard://1', 'text', 1)"));
    app.platform.clipboard.set_image(pattern(3, 3, seed++));
    const fs::path kept = stored_file(capture()["clip"]["path"]);
    age(kept);
    // The orphan has the name of a clip file but no row; fresh has the same shape but is not aged;
    // other has a name that is not a clip file's.
    const fs::path orphan = images_folder() / "2024-01" / "clip-1704067200-0123456789abcdef.png";
    const fs::path fresh = images_folder() / "2024-01" / "clip-1704067201-0123456789abcdef.png";
    const fs::path other = images_folder() / "2024-01" / "notes.txt";
    for (const auto& file : {orphan, fresh, other}) write(file);
    age(orphan);
    age(other);

    run();
    EXPECT_FALSE(fs::exists(orphan)) << name;
    EXPECT_TRUE(fs::exists(kept)) << name;
    EXPECT_TRUE(fs::exists(fresh)) << name;
    EXPECT_TRUE(fs::exists(other)) << name;
    // fresh is removed so that each trigger begins with it just written.
    fs::remove(fresh);
  }
}

// Recognition has no time limit: a sweep from a deletion while it runs must not take the file
// the capture has written, however old it looks, and the capture then names a file that exists.
TEST_F(ImageClips, ASweepDuringRecognitionKeepsTheCapturesFile) {
  app.platform.ocr.set_hook([this] {
    // The hook runs during recognition, after the PNG is written and before its row exists. It
    // makes every stored file look an hour old, so age alone would not protect the capture's file.
    for (const auto& entry : fs::recursive_directory_iterator(images_folder())) {
      if (entry.is_regular_file())
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // As a deletion on another thread would.
    std::async(std::launch::async, [this] {
      auto d = db();
      // The sweep runs on another thread with its own connection, and get() waits for it before
      // recognition goes on.
      library::sweep_orphan_clip_images(app.platform.system, d);
    }).get();
  });
  app.platform.clipboard.set_image(pattern(4, 4));
  const auto result = capture();
  ASSERT_EQ(result["status"], "db_insert_ok");
  EXPECT_TRUE(fs::exists(stored_file(result["clip"]["path"])));
}

TEST(ImageClipSizes, RecognitionAndThumbnailSizes) {
  struct Case {
    std::uint32_t w, h;
    PixelSize recognition, thumbnail;
  };
  // Recognition caps the longer side at 2600 and scales the other, as in 3000 x 1000 to 2600 x
  // 867. Thumbnails are 280 wide when wider than tall and 180 high otherwise, with a floor of one
  // pixel. So 1920 x 1080 gives 1080 * 280 / 1920 = 157.5, which rounds to 158, and 100 x 50 is
  // enlarged to 280 x 140.
  const Case cases[] = {
      {3000, 1000, {2600, 867}, {280, 93}},  {2600, 2600, {2600, 2600}, {180, 180}},
      {100, 50, {100, 50}, {280, 140}},      {1, 1, {1, 1}, {180, 180}},
      {10000, 1, {2600, 1}, {280, 1}},       {1, 9000, {1, 2600}, {1, 180}},
      {1920, 1080, {1920, 1080}, {280, 158}}, {2601, 10, {2600, 10}, {280, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library::recognition_size(c.w, c.h), c.recognition) << c.w << " x " << c.h;
    EXPECT_EQ(library::thumbnail_size(c.w, c.h), c.thumbnail) << c.w << " x " << c.h;
  }
}

TEST(ImageClipPaths, FolderOfTheUtcMonth) {
  const std::string hash = "0123456789abcdef" + std::string(48, 'f');
  EXPECT_EQ(library::image_clip_relative_path(1'706'749'200, hash), "clipboard-images/2024-02/clip-1706749200-0123456789abcdef.png");
  // Going by the first case, one second before it is 00:00 UTC, so 1,706,745,599 is the last
  // second of January and falls in 2024-01.
  EXPECT_EQ(library::image_clip_relative_path(1'706'745'599, hash), "clipboard-images/2024-01/clip-1706745599-0123456789abcdef.png");
  EXPECT_EQ(library::image_clip_relative_path(0, hash), "clipboard-images/1970-01/clip-0-0123456789abcdef.png");
}

TEST(ImageClipPaths, HashCoversTheSizeAndThePixels) {
  // The same eight bytes as two pixels side by side and one above the other.
  const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    std::uint32_t width, height;
    const char* hash;
  } cases[] = {
      {2, 1, "2021f61a916fe96e01243bdd5d398e5a510297ba1447b4b7d7cd5bffad6c2677"},
      {1, 2, "48c8a5ec0ae2b6f29582b4d24d7058e8046ce5572825cac984ade3d79e9dbc2b"},
  };
  const platform::linux_os::OpenSslDigests digests;
  // The same eight bytes under two shapes give different digests, since the hash covers the size.
  for (const auto& row : cases) {
    EXPECT_EQ(library::image_hash(digests, row.width, row.height, pixels), row.hash) << row.width << "x" << row.height;
  }
}

TEST_F(ImageClips, ASecondCaptureWhileOneRunsIsBusy) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // The hook signals that the first capture has reached recognition and then blocks it there until
  // release is set.
  app.platform.ocr.set_hook([&entered, released]() mutable {
    entered.set_value();
    released.wait();
  });
  app.platform.clipboard.set_image(pattern(5, 5));
  // The first capture runs on a thread of its own; the host's loop belongs to the test thread.
  auto first = std::async(std::launch::async, [this] { return library::save_image_clip(app.platform.bundle()); });
  entered.get_future().wait();
  // The hook is cleared so that the second capture could not block, yet it answers "busy" without
  // reaching recognition.
  app.platform.ocr.set_hook(nullptr);
  const auto second = capture();
  EXPECT_EQ(second["status"], "busy");
  EXPECT_EQ(events(second), std::vector<std::string>{"busy"});
  release.set_value();
  EXPECT_EQ(first.get().value().status, "db_insert_ok");

  // Free again afterwards, also after a capture that ended in an error.
  RgbaImage broken = pattern(3, 3);
  // Five bytes cannot hold 3 x 3 pixels, so this capture ends in an error, and the one after it
  // must not find the library still busy.
  broken.pixels.resize(5);
  app.platform.clipboard.set_image(broken);
  EXPECT_EQ(capture()["status"], "error");
  app.platform.clipboard.set_image(pattern(7, 7));
  EXPECT_EQ(capture()["status"], "db_insert_ok");
}

TEST_F(ImageClips, AFailedRowWriteRemovesOnlyThePngThisCaptureWrote) {
  refuse_image_rows();
  app.platform.ocr.set_text("words");
  app.platform.clipboard.set_image(pattern(9, 9));
  const auto result = capture();
  EXPECT_EQ(result["status"], "error");
  EXPECT_EQ(result["ocr_status"], "ok");
  EXPECT_EQ(result["message"].get<std::string>().rfind("Could not insert image clip row: ", 0), 0u) << result["message"];
  EXPECT_EQ(events(result), (std::vector<std::string>{"saved_png", "ocr_ok", "error"}));
  // With no start time set, the capture falls in the 2023-11 folder, the month of the
  // 1,700,000,000 used below. The folder stays but is empty.
  EXPECT_TRUE(fs::is_empty(images_folder() / "2023-11")) << "the PNG is removed";
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);

  // Another clip's file already at the name this capture would use is never replaced or removed.
  const RgbaImage image = pattern(9, 9);
  const std::string hash = library::image_hash(app.platform.digests, 9, 9, image.pixels);
  // This is the very path this capture's PNG would take, filled in beforehand with other content.
  const fs::path taken = app.data_folder() / library::image_clip_relative_path(1'700'000'000, hash);
  std::ofstream(taken) << "another clip's picture";
  app.platform.clipboard.set_image(image);
  const auto clash = capture();
  EXPECT_EQ(clash["status"], "error");
  EXPECT_EQ(clash["message"].get<std::string>().rfind("Could not save clipboard image PNG: ", 0), 0u) << clash["message"];
  std::ifstream in(taken);
  // The capture fails on saving, and the file already there keeps its content.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another clip's picture");
}

// Readers never wait for a writer, so the capture gets as far as its row, which waits for the
// other writer and fails; the PNG it wrote goes with it.
TEST_F(ImageClips, ALockedLibraryIsAnErrorResultNotAFailedCommand) {
  auto holder = db();
  // The exclusive transaction stops other connections from writing, so the capture reaches its row
  // insert and then fails.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
  app.platform.ocr.set_text("words");
  app.platform.clipboard.set_image(pattern(6, 6));
  const auto result = capture();
  EXPECT_EQ(result["status"], "error");
  EXPECT_TRUE(result["clip"].is_null());
  const std::string message = result["message"].get<std::string>();
  EXPECT_EQ(message.rfind("Could not insert image clip row: ", 0), 0u) << message;
  EXPECT_NE(message.find("locked"), std::string::npos) << message;
  EXPECT_EQ(events(result), (std::vector<std::string>{"saved_png", "ocr_ok", "error"}));
  // The PNG written before the failed insert is removed.
  EXPECT_TRUE(fs::is_empty(images_folder() / "2023-11")) << "the PNG is removed";

  ASSERT_TRUE(holder.exec("ROLLBACK"));
  EXPECT_EQ(capture()["status"], "db_insert_ok") << "the next capture works";
}

std::vector<std::uint8_t> from_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  const std::string b64 = url.substr(prefix.size());
  std::vector<std::uint8_t> out(b64.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  EXPECT_GT(n, 0);
  // EVP_DecodeBlock returns a multiple of three bytes, with the padding decoded as zeros, so one
  // byte comes off for each '=' at the end.
  out.resize(static_cast<std::size_t>(n) - std::count(b64.end() - 2, b64.end(), '='));
  return out;
}

TEST_F(ImageClips, ThumbnailsAndCopiesOfStoredScreenshots) {
  // A text clip is stored, so that a real path that is not an image can be tried below.
  ASSERT_TRUE(db().exec("INSERT INTO files (path, content, mtime) VALUES ('clipboard://5', 'text clip', 5)"));
  const RgbaImage image = pattern(100, 50);
  app.platform.clipboard.set_image(image);
  const std::string path = capture()["clip"]["path"];

  auto url = app.invoke("get_clip_image_data_url", {{"path", path}});
  ASSERT_TRUE(url.ok());
  auto thumbnail = support::decode_image(from_data_url(url.value()));
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  // A 100 x 50 clip gives a 280 x 140 thumbnail, so small images are enlarged.
  EXPECT_EQ(PixelSize(thumbnail->width, thumbnail->height), PixelSize(280, 140));

  app.platform.clipboard.set_text("something else");
  ASSERT_TRUE(app.invoke("copy_clip_image", {{"path", path}}).ok());
  // The clipboard held text, and the copy puts back the stored image's exact pixels.
  EXPECT_EQ(app.platform.clipboard.image(), image);

  // The three paths are a text clip, an image path with no row and a path that is not a clip. Each
  // gives a null thumbnail and the same not-found error.
  for (const char* missing : {"clipboard://5", "clipboard-image://1-unknown", "/not/a/clip"}) {
    EXPECT_TRUE(app.invoke("get_clip_image_data_url", {{"path", missing}}).value().is_null()) << missing;
    EXPECT_EQ(app.invoke("copy_clip_image", {{"path", missing}}).error(), "Image clip not found.") << missing;
  }

  // A file that no longer decodes gives a null thumbnail, while the copy reports a decode error. A
  // removed file gives a read error instead.
  std::ofstream(stored_file(path), std::ios::trunc) << "no longer an image";
  EXPECT_TRUE(app.invoke("get_clip_image_data_url", {{"path", path}}).value().is_null());
  EXPECT_EQ(app.invoke("copy_clip_image", {{"path", path}}).error().get<std::string>().rfind("Could not decode local image file: ", 0), 0u);
  fs::remove(stored_file(path));
  EXPECT_TRUE(app.invoke("get_clip_image_data_url", {{"path", path}}).value().is_null());
  EXPECT_EQ(app.invoke("copy_clip_image", {{"path", path}}).error().get<std::string>().rfind("Could not read local image file: ", 0), 0u);

  app.platform.clipboard.fail_writes("held elsewhere");
  // A valid 2 x 2 PNG is written back so that the copy gets as far as the clipboard write, which
  // is made to fail.
  std::ofstream(stored_file(path), std::ios::binary) << std::string(
      reinterpret_cast<const char*>(support::encode_png(2, 2, std::vector<std::uint8_t>(16, 9))->data()),
      support::encode_png(2, 2, std::vector<std::uint8_t>(16, 9))->size());
  EXPECT_EQ(app.invoke("copy_clip_image", {{"path", path}}).error(), "Could not copy image to clipboard: held elsewhere");
}

}  // namespace
}  // namespace tallowby::testing
