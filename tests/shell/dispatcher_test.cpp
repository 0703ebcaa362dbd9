/*
 * Tests the command dispatcher from the caller's side. Each call goes through dispatch with a
 * callback that files the reply in a shared ReplyBox, and the fixture checks at teardown that
 * every box got exactly one reply. The dispatcher is built over an InstallerContext on a temp app
 * folder, a TaskRuntime, a recording launcher, a preset folder picker and an EventHub whose
 * transport appends each emission, with its listener list, to a mutex-guarded vector. The cases
 * cover argument error text, exact name matching, the plugin access list, the shell-open address
 * filter, folder picking, listen and unlisten, and task commands not blocking dispatch. Two
 * standalone EventHub tests check payload member order and serialised delivery.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <thread>

#include "tools/devserver/recorders.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One call of the hub's transport, keeping the listener list as it stood at that emission so tests
// can see which handlers were registered then.
struct SeenEvent {
    std::string event;
    Json payload;
    std::vector<EventListener> listeners;
};

// Collects the replies of one call; a call must be answered exactly once.
struct ReplyBox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<CommandReply> replies;

    CommandReply wait() {
        std::unique_lock lock(mutex);
        // The 20-second limit turns a missing reply into a test failure instead of a hang, and the
        // error reply lets the caller carry on; only the first reply is returned, and any extra
        // ones are caught by the fixture's destructor.
        if (!cv.wait_for(lock, 20s, [&] { return !replies.empty(); })) {
            ADD_FAILURE() << "no reply";
            return std::unexpected(Json("no reply"));
        }
        return replies.front();
    }
};

// Each test runs twice: calls delivered on the test's own thread and from
// a freshly started worker thread (transports call from either).
class DispatchTest : public ::testing::TestWithParam<bool> {
protected:
    // state, hub and dispatcher are built from dir, events_mutex and events, which works only
    // because those members are declared earlier; reordering the declarations below would hand
    // them unconstructed objects.
    DispatchTest()
        : state(RuntimeSetting(fixed_app_dir(dir.path()))),
          hub([this](std::string_view event, const Json& payload, const std::vector<EventListener>& listeners) {
              // The hub may emit from task threads while a test reads events, hence the lock.
              std::lock_guard guard(events_mutex);
              events.push_back({std::string(event), payload, listeners});
          }),
          dispatcher(state, hub, runtime, launcher, picker, VendorConfig{}, fixed_app_dir(dir.path())) {}

    ~DispatchTest() override {
        // Joining the runtime first lets any task still running deliver its reply before the
        // replies are counted.
        runtime.join();
        for (const auto& box : boxes) EXPECT_EQ(box->replies.size(), 1u) << "a call must be answered exactly once";
    }

    // The box is recorded before dispatching so the destructor counts it even if the test never
    // waits on it; the reply callback may run later on a task thread, so it locks the box and
    // wakes any waiter.
    std::shared_ptr<ReplyBox> send(std::string name, Json args = Json::object(), std::vector<std::string> dups = {}) {
        auto box = std::make_shared<ReplyBox>();
        boxes.push_back(box);
        auto run = [&, box] {
            dispatcher.dispatch(CommandCall{std::move(name), std::move(args), std::move(dups)},
                                [box](CommandReply reply) {
                                    std::lock_guard guard(box->mutex);
                                    box->replies.push_back(std::move(reply));
                                    box->cv.notify_all();
                                });
        };
        // The worker thread is joined before send returns, which keeps the by-reference capture of
        // name, args and dups valid; a reply may still be pending if the command was handed to the
        // task runtime.
        if (GetParam()) std::thread(run).join();
        else run();
        return box;
    }

    CommandReply call(std::string name, Json args = Json::object(), std::vector<std::string> dups = {}) {
        return send(std::move(name), std::move(args), std::move(dups))->wait();
    }

    // Returns a copy taken under the lock, so the caller reads a snapshot while tasks may still be
    // emitting.
    std::vector<SeenEvent> seen_events() {
        std::lock_guard guard(events_mutex);
        return events;
    }

    testing::TempDir dir;
    InstallerContext state;
    TaskRuntime runtime{2, 1};
    devserver::RecordingLauncher launcher;
    devserver::PresetFolderPicker picker;
    std::mutex events_mutex;
    std::vector<SeenEvent> events;
    EventHub hub;
    Dispatcher dispatcher;
    std::vector<std::shared_ptr<ReplyBox>> boxes;
};

// Parameter false runs calls on the test's thread (named from_caller), true on a fresh thread
// (from_worker).
INSTANTIATE_TEST_SUITE_P(Threads, DispatchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "from_worker" : "from_caller"; });

// Error replies yield their error value; a success becomes a string such as "<ok: null>", so an
// unexpected success shows up as a readable mismatch against the expected error text.
Json error_of(const CommandReply& reply) { return reply ? Json("<ok: " + reply->dump() + ">") : reply.error(); }

// The dups column lists JSON pointers of members that were repeated in the raw request; the
// dispatcher reports them even though the Json args hold each key once, as in the downloadId and
// installPath rows. The "Path" row shows keys are case-sensitive.
TEST_P(DispatchTest, ArgumentErrorsNameTheArgumentTheCommandAndTheReason) {
    const Json download = {{"purchaseKey", "K"}, {"downloadId", "D"}, {"installDir", "/x"}};
    const Json del = {{"installPath", "/x"}, {"product_key", "p"}, {"delete_files", false}};
    struct Case {
        const char* name;
        Json args;
        std::vector<std::string> dups;
        const char* error;
    } cases[] = {
        {"validate_path", Json::object(), {}, "invalid args `path` for command `validate_path`: missing required key path"},
        {"validate_path", {{"path", 5}}, {}, "invalid args `path` for command `validate_path`: invalid type: integer `5`, expected a string"},
        {"read_image_file", {{"path", nullptr}}, {}, "invalid args `path` for command `read_image_file`: invalid type: null, expected a string"},
        {"open_folder", {{"Path", "/tmp"}}, {}, "invalid args `path` for command `open_folder`: missing required key path"},
        {"download_product", Json::object(), {}, "invalid args `params` for command `download_product`: missing required key params"},
        {"download_product", {{"params", Json{{"purchaseKey", "K"}, {"downloadId", "D"}}}}, {},
         "invalid args `params` for command `download_product`: missing required key installDir"},
        {"download_product", {{"params", "K"}}, {},
         "invalid args `params` for command `download_product`: invalid type: string \"K\", expected struct DownloadParams"},
        {"download_product", {{"params", Json::array({"K", "D", "/x"})}}, {},
         "invalid args `params` for command `download_product`: invalid type: sequence, expected struct DownloadParams"},
        {"download_product", {{"params", download}}, {"/params/downloadId"},
         "invalid args `params` for command `download_product`: duplicate field `downloadId`"},
        {"change_install_path", {{"params", Json{{"productKey", "p"}, {"newInstallPath", 1.5}}}}, {},
         "invalid args `params` for command `change_install_path`: invalid type: floating point `1.5`, expected a string"},
        {"delete_installation", {{"params", Json{{"installPath", "/x"}, {"product_key", "p"}, {"delete_files", "true"}}}}, {},
         "invalid args `params` for command `delete_installation`: invalid type: string \"true\", expected a boolean"},
        {"delete_installation", {{"params", del}}, {"/params/installPath"},
         "invalid args `params` for command `delete_installation`: duplicate field `installPath`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        EXPECT_EQ(error_of(call(c.name, c.args, c.dups)), Json(c.error));
    }
    // No row may reach the launcher, including the open_folder call with a misspelt key.
    EXPECT_TRUE(launcher.launched().empty());
}

// The call may still fail, since the path does not exist, so only an argument error counts as a
// failure here.
TEST_P(DispatchTest, DuplicatesOutsideTheRecordsFieldsAreIgnored) {
    // A repeated member the record does not take, or one nested deeper, is
    // not the record's business (members not taken are ignored).
    const Json params = {{"installPath", "/nonexistent/x"}, {"product_key", "p"}, {"delete_files", false}, {"extra", 1}};
    const auto reply = call("delete_installation", {{"params", params}}, {"/params/extra", "/other/installPath"});
    if (!reply) {
        EXPECT_FALSE(reply.error().get<std::string>().starts_with("invalid args")) << reply.error();
    }
}

// delete_files arrives as the string "true", which fails its boolean check; joining the runtime
// ensures any task that did start has finished before the folder is checked.
TEST_P(DispatchTest, RefusedDeleteLeavesTheFolderAndSendsNothing) {
    const auto product = dir / "Product";
    std::filesystem::create_directories(product);
    const Json params = {{"installPath", product.string()}, {"product_key", "p"}, {"delete_files", "true"}};
    EXPECT_FALSE(call("delete_installation", {{"params", params}}));
    runtime.join();
    EXPECT_TRUE(std::filesystem::exists(product));
}

// installDir is missing, so the call is refused and, after the runtime is drained, no event may
// have reached the transport.
TEST_P(DispatchTest, RefusedDownloadSendsNoEvent) {
    const Json params = {{"purchaseKey", "K"}, {"downloadId", "D"}};
    EXPECT_FALSE(call("download_product", {{"params", params}}));
    runtime.join();
    EXPECT_TRUE(seen_events().empty());
}

TEST_P(DispatchTest, NamesMatchExactly) {
    // Case changes, a trailing space, a missing underscore, the empty name and a bare prefix all
    // count as unknown commands.
    for (const char* name : {"Get_library", "get_Library", "GET_LIBRARY", "validate_path ", "validatepath", "", "open"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of(call(name)), Json(std::string("Command ") + name + " not found"));
    }
}

// Plugin names are checked against the access list first: disallowed ones fail with "not allowed
// by ACL", allowed but unimplemented ones with "is not provided by this shell".
// "plugin:Event|listen" is refused while the lowercase form is accepted in the listen tests, so
// the match is case-sensitive.
TEST_P(DispatchTest, WindowShellCommandsGoThroughTheAccessList) {
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:dialog|ask", "Command plugin:dialog|ask not allowed by ACL"},
        {"plugin:dialog|confirm", "Command plugin:dialog|confirm not allowed by ACL"},
        {"plugin:dialog|save", "Command plugin:dialog|save not allowed by ACL"},
        {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:Event|listen", "Command plugin:Event|listen not allowed by ACL"},
        {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
        {"plugin:shell", "Command plugin:shell not allowed by ACL"},
        {"plugin:window|title", "Command plugin:window|title is not provided by this shell"},
        {"plugin:event|emit", "Command plugin:event|emit is not provided by this shell"},
        // The access list only covers "plugin:" names; others are commands.
        {"shell|open", "Command shell|open not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(call(c.name, {{"path", "https://example.org/x"}})), Json(c.error));
    }
    EXPECT_TRUE(launcher.launched().empty());
}

// An accepted address replies null and is passed to the launcher; a refused one fails with a
// message containing "Not allowed to open". The list covers schemes, case, leading whitespace, an
// embedded newline, a host too short to pass, and a 300000-character address.
TEST_P(DispatchTest, ShellOpenFilter) {
    struct Case {
        std::string address;
        bool opens;
    } cases[] = {
        {"https://example.org/shop", true},
        {"http://a.b", true},
        {"mailto:someone@example.org", true},
        {"tel:0123", true},
        {"https://ab", true},
        {"https://a", false},  // one word character and nothing after it
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"HTTPS://example.org", false},
        {"ftp://example.org/x", false},
        {" https://example.org", false},
        {"javascript:alert(1)", false},
        {"https://a\nb", false},
        {"https://" + std::string(300000, 'a'), true},  // long addresses must not exhaust the stack
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 40));
        const auto reply = call("plugin:shell|open", {{"path", c.address}});
        EXPECT_EQ(reply.has_value(), c.opens);
        if (reply) {
            EXPECT_EQ(*reply, Json(nullptr));
        } else {
            EXPECT_NE(reply.error().get<std::string>().find("Not allowed to open"), std::string::npos);
        }
    }
    // The launcher must hold exactly the accepted addresses, in call order, each recorded as kind
    // shell_open.
    Json expected = Json::array();
    for (const auto& c : cases)
        if (c.opens) expected.push_back({{"kind", "shell_open"}, {"path", c.address}});
    EXPECT_EQ(launcher.launched(), expected);

    EXPECT_EQ(error_of(call("plugin:shell|open", Json::object())),
              Json("invalid args `path` for command `plugin:shell|open`: missing required key path"));
}

// With no answer preset the picker gives no folder and the reply is null; once set, its path comes
// back, and an absent "multiple" is taken as a single pick.
TEST_P(DispatchTest, DialogOpenPicksOneFolder) {
    const Json folder_options = {{"directory", true}, {"multiple", false}};
    EXPECT_EQ(call("plugin:dialog|open", {{"options", folder_options}}), CommandReply(Json(nullptr)));
    picker.set_answer("/home/someone/Audio");
    EXPECT_EQ(call("plugin:dialog|open", {{"options", folder_options}}), CommandReply(Json("/home/someone/Audio")));
    EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}), CommandReply(Json("/home/someone/Audio")));

    // Not a directory, empty options, or multiple set to true are each refused with the
    // single-folder message, before any picking.
    for (const Json& options : {Json{{"directory", false}}, Json::object(), Json{{"directory", true}, {"multiple", true}}}) {
        SCOPED_TRACE(options.dump());
        const auto reply = call("plugin:dialog|open", {{"options", options}});
        ASSERT_FALSE(reply);
        EXPECT_NE(reply.error().get<std::string>().find("only picks a single folder"), std::string::npos);
    }
    EXPECT_EQ(error_of(call("plugin:dialog|open", Json::object())),
              Json("invalid args `options` for command `plugin:dialog|open`: missing required key options"));
    EXPECT_EQ(error_of(call("plugin:dialog|open", {{"options", {{"directory", "yes"}}}})),
              Json("invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"));
}

// Each listen returns an integer id, distinct per registration. The first emit must carry handlers
// 7 and 8 in registration order and not handler 9, which listens to another event; after unlisten
// of the first id, only handler 8 remains.
TEST_P(DispatchTest, ListenDeliversToItsHandlerUntilUnlisten) {
    const Json target = {{"kind", "Any"}};
    const auto first = call("plugin:event|listen", {{"event", "download-progress"}, {"target", target}, {"handler", 7}});
    const auto second = call("plugin:event|listen", {{"event", "download-progress"}, {"target", target}, {"handler", 8}});
    const auto other = call("plugin:event|listen", {{"event", "done_adding_product"}, {"target", target}, {"handler", 9}});
    ASSERT_TRUE(first && second && other) << error_of(first) << error_of(second) << error_of(other);
    ASSERT_TRUE(first->is_number_integer());
    EXPECT_NE(*first, *second);

    hub.emit("download-progress", {{"id", "a"}});
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", *first}}), CommandReply(Json(nullptr)));
    hub.emit("download-progress", {{"id", "b"}});

    const auto seen = seen_events();
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].listeners.size(), 2u);
    EXPECT_EQ(seen[0].listeners[0].handler, Json(7));
    EXPECT_EQ(seen[0].listeners[1].handler, Json(8));
    ASSERT_EQ(seen[1].listeners.size(), 1u);
    EXPECT_EQ(seen[1].listeners[0].handler, Json(8));
    EXPECT_EQ(seen[1].payload, Json({{"id", "b"}}));
}

// Names with a space, a non-ASCII letter, a dot or a bar, and the empty name, are refused;
// "a-Z/0:_" shows letters, digits, '-', '/', ':' and '_' are accepted.
TEST_P(DispatchTest, ListenRefusesBadArguments) {
    const Json target = {{"kind", "Any"}};
    for (const char* name : {"download progress", "", "naïve", "a.b", "a|b"}) {
        SCOPED_TRACE(name);
        const auto reply = call("plugin:event|listen", {{"event", name}, {"target", target}, {"handler", 1}});
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().get<std::string>().starts_with("invalid args `event` for command `plugin:event|listen`"));
    }
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "a-Z/0:_"}, {"target", target}, {"handler", 1}}));
    EXPECT_EQ(error_of(call("plugin:event|listen", {{"event", "x"}, {"target", target}, {"handler", -1}})),
              Json("invalid args `handler` for command `plugin:event|listen`: invalid type: integer `-1`, expected a non-negative integer"));
    EXPECT_EQ(error_of(call("plugin:event|listen", {{"event", "x"}, {"handler", 1}})),
              Json("invalid args `target` for command `plugin:event|listen`: missing required key target"));
    EXPECT_EQ(error_of(call("plugin:event|listen", {{"event", "x"}, {"target", target}, {"handler", "h"}})),
              Json("invalid args `handler` for command `plugin:event|listen`: invalid type: string \"h\", expected a non-negative integer"));
    EXPECT_EQ(error_of(call("plugin:event|unlisten", {{"event", "x"}})),
              Json("invalid args `eventId` for command `plugin:event|unlisten`: missing required key eventId"));
}

// Both spawned tasks count down busy and then block on release, so once busy.wait returns no task
// thread is free.
TEST_P(DispatchTest, TasksDoNotHoldUpTheDispatcher) {
    // Occupy both task threads; a task command must still be accepted at
    // once and answered once a thread is free.
    std::latch release(1);
    std::latch busy(2);
    for (int i = 0; i < 2; ++i) runtime.spawn([&] { busy.count_down(); release.wait(); });
    busy.wait();
    // get_library runs as a task, so send returns with no reply yet; if dispatch waited for a free
    // task thread, send would not return while both are held.
    const auto box = send("get_library");
    {
        std::lock_guard guard(box->mutex);
        EXPECT_TRUE(box->replies.empty());
    }
    // Releasing the tasks frees a thread, and the queued get_library then replies.
    release.count_down();
    box->wait();
}

TEST_P(DispatchTest, GetLibraryIgnoresUnknownMembersAndRepliesAJsonString) {
    const auto reply = call("get_library", {{"anything", {1, 2}}, {"path", 3}});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->is_string());
    // The library is sent as a JSON string holding a serialised object, so it is parsed a second
    // time.
    EXPECT_TRUE(Json::parse(reply->get<std::string>()).is_object());
}

// Members come out sorted by bytes whatever the insertion order: "product_name" precedes
// "progress" because 'd' sorts before 'g', and "status" precedes "statusMessage" as its prefix.
TEST(EventHub, PayloadMembersAreWrittenInAscendingByteOrder) {
    std::string written;
    EventHub hub([&](std::string_view, const Json& payload, const std::vector<EventListener>&) { written = payload.dump(); });
    Json payload;
    payload["tag"] = "sdk";
    payload["statusMessage"] = "Installing...";
    payload["status"] = 200;
    payload["progress"] = 12.5;
    payload["product_name"] = "Kit";
    payload["id"] = "d1";
    hub.emit("download-progress", payload);
    EXPECT_EQ(written,
              R"({"id":"d1","product_name":"Kit","progress":12.5,"status":200,"statusMessage":"Installing...","tag":"sdk"})");

    Json done;
    done["status"] = 400;
    done["message"] = "m";
    done["downloadId"] = "d1";
    hub.emit("done_adding_product", done);
    EXPECT_EQ(written, R"({"downloadId":"d1","message":"m","status":400})");
}

// Four threads emit 500 events each. Entering the transport while another call is inside sets
// overlapped, and order is written without its own lock, so the test depends on the hub calling
// the transport one at a time.
TEST(EventHub, EventsFromManyThreadsReachTheTransportOneAtATimeInOrder) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // guarded by the hub's serialisation
    EventHub hub([&](std::string_view, const Json& payload, const std::vector<EventListener>&) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        order.push_back(payload["n"].get<int>());
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) hub.emit("e", {{"n", t * 1000 + i}});
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 2000u);
    // Each thread's own events keep their order.
    std::map<int, int> last;
    for (int n : order) {
        // n = t * 1000 + i, so thread 2's eighth event is 2007 and n / 1000 recovers the thread;
        // each thread's values must strictly increase in delivery order.
        const int t = n / 1000;
        if (last.contains(t)) {
            EXPECT_LT(last[t], n);
        }
        last[t] = n;
    }
}

}  // namespace
}  // namespace orvane
