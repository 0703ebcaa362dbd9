// Whole additions against a real HTTP server on loopback: the download-info
// service, the parts, the extraction into a temporary folder, the cover
// store and config.json beside a temporary "executable".

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install/product_record.hpp"
#include "tests/install/loopback_server.hpp"
#include "tests/install/run_support.hpp"
#include "tools/zipwrite/zip_writer.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;

// Builds a zip archive in memory from the entries, ready to be served as a part.
std::string zip_of(std::vector<zipwrite::Entry> entries) { return zipwrite::write_zip(entries); }

// Used as cover image contents; the tests compare stored covers with these exact bytes.
const std::string kCover = "\xFF\xD8\xFF\xE0 not really a picture";

// Serves the three routes an addition uses from one loopback server: download-info answers by key,
// redirect chains, and parts, one of which can be held back. Every table is guarded by mutex
// because the handlers run on the server's threads while the test edits them.
class AddProduct : public ::testing::Test {
protected:
    void SetUp() override {
        auto& http = server.http();
        http.Get("/api/download-info", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // The raw target is recorded before the key is looked up, so every request counts,
            // including unknown keys, which get 401.
            info_targets.push_back(req.target);
            const std::string key = req.get_param_value("key");
            const auto it = answers.find(key);
            if (it == answers.end()) {
                res.status = 401;
                res.set_content("{\"message\":\"unknown key\"}", "application/json");
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json");
        });
        // /hop/N redirects N more times before it reaches /parts/hopped.zip.
        http.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // /hop/2 goes to /hop/1, then /hop/0, then the part: three redirects, N + 1 in all.
            const int n = std::stoi(req.matches[1]);
            res.set_redirect(n == 0 ? "/parts/hopped.zip" : "/hop/" + std::to_string(n - 1), 302);
        });
        http.Get(R"(/parts/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            // held.zip blocks its handler thread; the condition wait releases the mutex while
            // waiting, so other handlers and answer() keep working.
            if (name == "held.zip") {
                // Waits until the test lets it go, like a slow mirror.
                std::unique_lock lock(mutex);
                release.wait(lock, [this] { return released; });
            }
            // The unique_lock above is gone by here, so this second lock does not deadlock on the
            // same mutex.
            std::lock_guard lock(mutex);
            const auto it = parts.find(name);
            if (it == parts.end()) {
                res.status = 404;
                res.set_content("missing", "text/plain");
                return;
            }
            res.set_content(it->second, "application/zip");
        });
        // Started only after every route is registered.
        server.start();
    }

    // Releases any held.zip request so its handler thread finishes and the server can shut down.
    void TearDown() override { let_held_part_go(); }

    // Serves a download-info answer for `key`.
    void answer(const std::string& key, int status, const std::string& body) {
        std::lock_guard lock(mutex);
        // A later answer for the same key replaces the earlier one.
        answers[key] = {status, body};
    }

    json info(const std::string& name, const std::string& key, const std::vector<std::string>& part_names,
              const std::string& file_name = "Product.zip") {
        // Part URLs point at /parts on this server; every member is filled so a test can remove or
        // change one to make the answer invalid.
        json urls = json::array();
        for (const auto& p : part_names) urls.push_back(server.url("/parts/" + p));
        return {{"message", "ok"},  {"urls", urls},           {"file_name", file_name},   {"product_name", name},
                {"product_key", key}, {"download_count", 1}, {"tag", "plugin"},          {"specs", "VST3"},
                {"description", "A test product"},            {"release_date", "2024-05-06"}};
    }

    void serve_part(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex);
        // Serving a name again replaces its bytes, so a later run of the same product downloads
        // the new archive.
        parts[name] = std::move(bytes);
    }

    void let_held_part_go() {
        std::lock_guard lock(mutex);
        // released stays true, so held.zip requests made later are not held.
        released = true;
        release.notify_all();
    }

    Result<void> add(const std::string& key, const std::string& id, const std::filesystem::path& dir, std::string ca = {}) {
        // The request is purchase key, download id and install folder, with services built for
        // this server's download-info URL and the optional ca text.
        return add_product(inst.services(server_info_url(), std::move(ca)), {key, id, dir.string()});
    }

    std::string server_info_url() const { return server.url("/api/download-info"); }

    LoopbackServer server;  // first: it outlives the runs' pending requests
    Installation inst;
    // Initialized after inst, since members are initialized in declaration order and this needs
    // inst.root.
    std::filesystem::path library = inst.root / "Library";

    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    // Download-info answers by purchase key: HTTP status and body.
    std::map<std::string, std::pair<int, std::string>> answers;
    std::map<std::string, std::string> parts;
    // Raw request targets in arrival order, to check how keys are encoded.
    std::vector<std::string> info_targets;
};

// The run's events end with exactly one done_adding_product.
void expect_one_done_last(const std::vector<Event>& events, int status, const std::string& message) {
    // A failed ASSERT here only returns from this helper; the failure is still recorded for the
    // calling test.
    ASSERT_FALSE(events.empty());
    int done = 0;
    for (const Event& e : events) done += e.name == "done_adding_product";
    EXPECT_EQ(done, 1);
    const Event& last = events.back();
    EXPECT_EQ(last.name, "done_adding_product");
    // Compared as dumped text, so the payload must have exactly these three members; downloadId is
    // copied from the payload itself and only needs to be present, since a missing one would
    // become an extra empty member on the expected side.
    EXPECT_EQ(last.payload.dump(), json({{"downloadId", last.payload.value("downloadId", "")},
                                         {"message", message},
                                         {"status", status}}).dump());
}

TEST_F(AddProduct, OnePartProductIsExtractedStoredAndRecorded) {
    // One part with a stored cover, a default-method preset and a zstd sample.
    serve_part("one.zip", zip_of({{.name = "CoverImage.jpg", .data = kCover, .method = zipwrite::Method::stored},
                                  {.name = "Presets/Warm.xml", .data = std::string(3000, 'w')},
                                  {.name = "Samples/kick.wav", .data = std::string(100000, 'k'), .method = zipwrite::Method::zstd}}));
    answer("KEY-1", 200, info("Tape Warmth", "tape-1", {"one.zip"}, "Tape.zip").dump());

    ASSERT_TRUE(add("KEY-1", "run-1", library));

    const auto events = inst.events.of("run-1");
    // One part gives two progress events, at 50 and 100, then the done event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload, (json{{"id", "run-1"}, {"product_name", "Tape Warmth"}, {"progress", 50.0},
                                       {"status", 200}, {"statusMessage", "Installing..."}, {"tag", "plugin"}}));
    EXPECT_EQ(progress_values(events), (std::vector<double>{50, 100}));
    expect_one_done_last(events, 200, "Downloaded Tape Warmth");

    const auto folder = library / "Tape Warmth";
    EXPECT_EQ(read_file(folder / "Presets/Warm.xml"), std::string(3000, 'w'));
    // The cover is stored under tmp beside config.json, named after file_name's stem: "Tape.zip"
    // gives Tape.jpg.
    EXPECT_EQ(read_file(inst.app_dir / "tmp" / "Tape.jpg"), kCover);
    const auto record = inst.record("tape-1");
    ASSERT_TRUE(record);
    // size counts every extracted byte, the cover's included, formatted by size_text.
    EXPECT_EQ(*record, (InstalledProduct{.install_path = folder.string(),
                                         .product_name = "Tape Warmth",
                                         .product_key = "tape-1",
                                         .image_path = (inst.app_dir / "tmp" / "Tape.jpg").string(),
                                         .tag = "plugin",
                                         .size = size_text(kCover.size() + 3000 + 100000),
                                         .specs = "VST3",
                                         .description = "A test product",
                                         .release_date = "2024-05-06"}));
    // The record is in config.json too, not only in memory.
    EXPECT_NE(read_file(inst.app_dir / "config.json").find("tape-1"), std::string::npos);
}

TEST_F(AddProduct, TwoPartsReportQuarterStepsThenDone) {
    serve_part("a.zip", zip_of({{.name = "CoverImage.jpg", .data = kCover}, {.name = "a.txt", .data = "A"}}));
    serve_part("b.zip", zip_of({{.name = "b/b.txt", .data = "B", .method = zipwrite::Method::bzip2}}));
    answer("KEY-2", 200, info("Duo", "duo", {"a.zip", "b.zip"}).dump());

    ASSERT_TRUE(add("KEY-2", "run-2", library));

    const auto events = inst.events.of("run-2");
    auto progress = progress_values(events);
    // Events may reach the sink in another order than their percentages were
    // computed in; the values themselves are fixed.
    std::sort(progress.begin(), progress.end());
    // With n parts each progress step adds 100 / (2n): two parts give four steps of 25.
    EXPECT_EQ(progress, (std::vector<double>{25, 50, 75, 100}));
    expect_one_done_last(events, 200, "Downloaded Duo");
    EXPECT_EQ(read_file(library / "Duo" / "b/b.txt"), "B");
    EXPECT_TRUE(inst.record("duo"));
}

// Every refusal or failed answer sends a single done event with status 400, whatever the HTTP
// status was; only 401 has its own error and message.
TEST_F(AddProduct, RefusedAndFailedAnswersSendTheirOwnMessages) {
    const struct {
        int status;
        const char* error;
        const char* message;
    } cases[] = {
        {401, "Download was refused", "Download was refused. Please contact the support team."},
        {503, "Something went wrong", "Something went wrong, please try again."},
        {404, "Something went wrong", "Something went wrong, please try again."},
        {302, "Something went wrong", "Something went wrong, please try again."},  // a redirect without a Location
    };
    for (const auto& c : cases) {
        const std::string id = "status-" + std::to_string(c.status);
        // The body is valid JSON but never matters, since the status alone decides.
        answer(id, c.status, "{\"products\":{}}");
        const auto dir = library / id;
        // Each case uses its own folder under the library, so the check below shows nothing was
        // created for that run.
        auto result = add(id, id, dir);
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error(), c.error);
        const auto events = inst.events.of(id);
        EXPECT_EQ(events.size(), 1u) << c.status;
        expect_one_done_last(events, 400, c.message);
        EXPECT_FALSE(std::filesystem::exists(dir)) << "nothing is created before the answer is read";
    }
}

// Every other failure ends the run with one done_adding_product of status
// 400 carrying the run's error text, so that the page's card goes away.
TEST_F(AddProduct, EveryOtherFailureEndsWithOneDoneCarryingTheError) {
    serve_part("good.zip", zip_of({{.name = "CoverImage.jpg", .data = kCover}, {.name = "x.txt", .data = "x"}}));
    serve_part("not-a-zip.zip", "this is not an archive");
    json unreadable = info("Unreadable", "u", {"good.zip"});
    // Dropping one required member makes the whole answer unreadable, though the rest is valid.
    unreadable.erase("download_count");
    answer("unreadable", 200, unreadable.dump());
    // A stray " ;" after the JSON is refused as trailing characters.
    answer("trailing", 200, info("Trailing", "t", {"good.zip"}).dump() + " ;");
    answer("missing-part", 200, info("Missing Part", "mp", {"gone.zip"}).dump());
    answer("bad-archive", 200, info("Bad Archive", "ba", {"not-a-zip.zip"}).dump());
    // "../Outside" would resolve to inst.root/Outside, one level above the library; the run is
    // refused before any download, hence no progress events.
    answer("outside", 200, info("../Outside", "o", {"good.zip"}).dump());
    // A file_name containing a slash is refused as a cover name, but only after the part was
    // downloaded and extracted, hence two progress events.
    answer("bad-cover-name", 200, info("Bad Cover", "bc", {"good.zip"}, "a/b.zip").dump());

    const struct {
        const char* key;
        std::string error_start;
        int progress_events;
    } cases[] = {
        {"unreadable", "missing field `download_count` at line 1 column", 0},
        {"trailing", "trailing characters at line 1 column", 0},
        {"missing-part", "Failed to download " + server.url("/parts/gone.zip") + ": HTTP 404 Not Found", 1},
        {"bad-archive", "invalid Zip archive: ", 2},
        {"outside", "Invalid product name", 0},
        {"bad-cover-name", "Invalid cover image name", 2},
    };
    // The 404 part sends only its finished step, the bad archive has already sent both, and
    // failures found in the answer itself send none.
    for (const auto& c : cases) {
        auto result = add(c.key, c.key, library);
        ASSERT_FALSE(result) << c.key;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.key << ": " << result.error();
        const auto events = inst.events.of(c.key);
        EXPECT_EQ(progress_values(events).size(), std::size_t(c.progress_events)) << c.key;
        // The done event's message is the run's whole error text.
        expect_one_done_last(events, 400, result.error());
    }
    // Nothing was made at the path the "../Outside" name points to.
    EXPECT_FALSE(std::filesystem::exists(inst.root / "Outside"));
    EXPECT_FALSE(inst.record("mp"));
    EXPECT_FALSE(inst.record("bc"));
}

TEST_F(AddProduct, TransportFailureAndPoisonedLockAlsoEndWithOneDone) {
    // Nothing listens on the address of a server that has just stopped.
    std::string dead_url;
    {
        // Started and destroyed inside this block, leaving an address with no listener, so the
        // connection is refused.
        LoopbackServer gone;
        gone.start();
        dead_url = gone.url("/api/download-info");
    }
    // add_product is called directly because add() always uses this fixture's server URL.
    auto refused = add_product(inst.services(dead_url), {"k", "dead", library.string()});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Couldn't connect to server")) << refused.error();
    expect_one_done_last(inst.events.of("dead"), 400, refused.error());

    serve_part("p.zip", zip_of({{.name = "f.txt", .data = "f"}}));
    answer("locked", 200, info("Locked Out", "lo", {"p.zip"}).dump());
    // A with_library callback that fails leaves the library lock unusable, so the next addition
    // fails with the lock error.
    ASSERT_FALSE(inst.state.with_library([](RuntimeSetting&) -> Result<void> { return fail("poison it"); }));
    auto locked = add("locked", "locked", library);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Failed to acquire lock!");
    // Parts are downloaded and extracted before the lock is needed.
    EXPECT_EQ(read_file(library / "Locked Out" / "f.txt"), "f");
    expect_one_done_last(inst.events.of("locked"), 400, "Failed to acquire lock!");
}

TEST_F(AddProduct, FailedPartLeavesTheOtherPartsFilesAndNoRecord) {
    serve_part("first.zip", zip_of({{.name = "first.txt", .data = "1"}}));
    answer("half", 200, info("Half", "half", {"first.zip", "absent.zip"}).dump());

    auto result = add("half", "half", library);
    ASSERT_FALSE(result);
    // The run's error is the failing part's download error, verbatim.
    EXPECT_EQ(result.error(), "Failed to download " + server.url("/parts/absent.zip") + ": HTTP 404 Not Found");
    // The 404 part sends only its finished event; the other part may still
    // be running when the run ends, and sends its two events in any case.
    ASSERT_TRUE(inst.events.wait_for([](const std::vector<Event>& all) {
        int n = 0;
        for (const auto& e : all) n += e.name == "download-progress" && e.payload["id"] == "half";
        return n == 3;
    }));
    auto progress = progress_values(inst.events.of("half"));
    std::sort(progress.begin(), progress.end());
    EXPECT_EQ(progress, (std::vector<double>{25, 50, 75}));
    // Waits for the runtime's remaining tasks, so the file check below does not race first.zip's
    // extraction.
    inst.runtime.join();
    EXPECT_EQ(read_file(library / "Half" / "first.txt"), "1");
    EXPECT_FALSE(inst.record("half"));
}

// held.zip is held by its handler until released, so the 404 of nowhere.zip ends the run while
// held.zip is still downloading.
TEST_F(AddProduct, DetachedPartStillExtractsAfterTheRunHasFailed) {
    serve_part("held.zip", zip_of({{.name = "late/arrival.wav", .data = std::string(50000, 'a')}}));
    answer("detached", 200, info("Detached", "det", {"held.zip", "nowhere.zip"}).dump());

    auto result = add("detached", "det-run", library);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().find("nowhere.zip: HTTP 404 Not Found") != std::string::npos) << result.error();
    // The held part has not been extracted when the run returns.
    EXPECT_FALSE(std::filesystem::exists(library / "Detached" / "late"));
    auto before = inst.events.of("det-run");
    ASSERT_EQ(before.size(), 2u);  // the 404 part's finished event, then done
    EXPECT_EQ(before.back().name, "done_adding_product");

    // Once released, the detached part downloads and extracts, adding its two steps after the
    // 404's one and ending at 75.
    let_held_part_go();
    ASSERT_TRUE(inst.events.wait_for([](const std::vector<Event>& all) {
        int n = 0;
        for (const auto& e : all) n += e.name == "download-progress" && e.payload["id"] == "det-run";
        return n == 3;
    }));
    inst.runtime.join();
    EXPECT_EQ(read_file(library / "Detached" / "late/arrival.wav"), std::string(50000, 'a'));
    EXPECT_EQ(progress_values(inst.events.of("det-run")).back(), 75.0);
    // No record is written for a failed run, even though its files arrived.
    EXPECT_FALSE(inst.record("det"));
}

// An empty urls list downloads nothing: no progress events, no cover, and a size of 0.00 MB.
TEST_F(AddProduct, EmptyUrlsGiveAnEmptyFolderAndAZeroSizeRecord) {
    answer("empty", 200, info("Empty", "empty", {}).dump());
    ASSERT_TRUE(add("empty", "empty-run", library));
    EXPECT_TRUE(std::filesystem::is_empty(library / "Empty"));
    EXPECT_TRUE(std::filesystem::is_directory(inst.app_dir / "tmp"));
    const auto record = inst.record("empty");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size, "0.00 MB");
    EXPECT_EQ(record->image_path, "");
    const auto events = inst.events.of("empty-run");
    EXPECT_EQ(events.size(), 1u);
    expect_one_done_last(events, 200, "Downloaded Empty");
}

TEST_F(AddProduct, PurchaseKeyReachesTheServiceIntact) {
    // Each key, the empty one included, must arrive form-encoded: space as +, & as %26, = as %3D,
    // ü as its UTF-8 bytes %C3%BC, and +, %, / as %2B, %25, %2F.
    for (const std::string key : {"A B&C=D", "", "ü+%/"}) {
        answer(key, 200, info("Keyed", "keyed", {}).dump());
        ASSERT_TRUE(add(key, "key-run", library)) << key;
    }
    // The handlers append under the same mutex.
    std::lock_guard lock(mutex);
    ASSERT_EQ(info_targets.size(), 3u);
    EXPECT_EQ(info_targets[0], "/api/download-info?key=A+B%26C%3DD");
    EXPECT_EQ(info_targets[1], "/api/download-info?key=");
    EXPECT_EQ(info_targets[2], "/api/download-info?key=%C3%BC%2B%25%2F");
}

TEST_F(AddProduct, MissingInstallFolderIsCreatedAndTheSameProductCanComeTwice) {
    // Three missing levels that the addition must create.
    const auto dir = inst.root / "not" / "there" / "yet";
    serve_part("v.zip", zip_of({{.name = "version.txt", .data = "first, and longer"}}));
    answer("twice", 200, info("Twice", "twice", {"v.zip"}).dump());
    ASSERT_TRUE(add("twice", "first", dir));
    EXPECT_EQ(read_file(dir / "Twice" / "version.txt"), "first, and longer");

    // The second archive's file is shorter; reading exactly "second" shows the file was replaced,
    // not written over in place.
    serve_part("v.zip", zip_of({{.name = "version.txt", .data = "second"}}));
    ASSERT_TRUE(add("twice", "second", dir));
    EXPECT_EQ(read_file(dir / "Twice" / "version.txt"), "second");
    // Adding the same product key again leaves one library entry, not two.
    const auto library_size = inst.state.inspect([](const RuntimeSetting& s) { return s.product_library().size(); });
    EXPECT_EQ(library_size, 1u);
    // "second" is 6 bytes, which size_text shows as 0.00 MB.
    EXPECT_EQ(inst.record("twice")->size, "0.00 MB");
}

TEST_F(AddProduct, PartsFollowUpToTenRedirects) {
    serve_part("hopped.zip", zip_of({{.name = "hopped.txt", .data = "arrived"}}));
    json ten = info("Ten Hops", "ten", {});
    ten["urls"] = {server.url("/hop/9")};  // nine hops, then the part: ten redirects
    answer("ten", 200, ten.dump());
    ASSERT_TRUE(add("ten", "ten", library));
    EXPECT_EQ(read_file(library / "Ten Hops" / "hopped.txt"), "arrived");

    json eleven = info("Eleven Hops", "eleven", {});
    // /hop/10 needs eleven redirects, one past the limit.
    eleven["urls"] = {server.url("/hop/10")};
    answer("eleven", 200, eleven.dump());
    auto result = add("eleven", "eleven", library);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Number of redirects hit maximum amount")) << result.error();
}

// Ten additions run at once; each cover is kCover plus its number, so a mix-up between runs shows
// in the stored covers, and the second part uses xz.
TEST_F(AddProduct, TenConcurrentAdditionsAreAllRecorded) {
    std::vector<std::future<Result<void>>> runs;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        serve_part("c" + n + "a.zip", zip_of({{.name = "CoverImage.jpg", .data = kCover + n}, {.name = "a.wav", .data = std::string(20000, 'a')}}));
        serve_part("c" + n + "b.zip", zip_of({{.name = "b.wav", .data = std::string(30000, 'b'), .method = zipwrite::Method::xz}}));
        answer("many-" + n, 200, info("Product " + n, "product-" + n, {"c" + n + "a.zip", "c" + n + "b.zip"}, "P" + n + ".zip").dump());
    }
    // Started together; the runtime has two task threads for all of them.
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        // start_addition returns a future without waiting, so all ten are queued before any result
        // is read.
        runs.push_back(start_addition(inst.services(server_info_url()), {"many-" + n, "many-" + n, library.string()}));
    }
    for (auto& run : runs) {
        // Each run gets up to 120 s; a run still unfinished fails the test instead of blocking it.
        ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        auto result = run.get();
        EXPECT_TRUE(result) << result.error();
    }
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        const auto record = inst.record("product-" + n);
        ASSERT_TRUE(record) << n;
        // Each record's cover must hold its own product's bytes.
        EXPECT_EQ(read_file(record->image_path), kCover + n);
        const auto events = inst.events.of("many-" + n);
        // Two parts give four progress events each.
        EXPECT_EQ(progress_values(events).size(), 4u);
        expect_one_done_last(events, 200, "Downloaded Product " + n);
    }
    // And config.json holds all ten.
    const auto file = json::parse(read_file(inst.app_dir / "config.json"));
    EXPECT_EQ(file.dump().find("product-9") != std::string::npos, true);
    std::size_t count = 0;
    // Keys are searched with their quotes so one key cannot be found inside a longer string.
    for (int i = 0; i < 10; ++i) count += file.dump().find("\"product-" + std::to_string(i) + "\"") != std::string::npos;
    EXPECT_EQ(count, 10u);
}

}  // namespace
}  // namespace orvane::testing
