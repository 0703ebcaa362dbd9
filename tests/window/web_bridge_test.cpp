// The WebKit bridge in process: a real web view (in an offscreen window on
// a private Xvfb) showing a small page of the application's origin, the
// real dispatcher and event hub behind it. Events and replies are sent both
// from the main thread and from worker threads; the page must receive each
// exactly once per listener and in order.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/launcher.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/folder_picker.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/web_bridge.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane::gtk {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A private X server for the whole test binary (GTK initialises once).
class XvfbEnvironment : public ::testing::Environment {
public:
    // Starts Xvfb with -displayfd, so the server picks a free display itself and writes its
    // number, then a newline, to the pipe's write end; this runs once for the binary, before any
    // test touches GTK.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = fork();
        // In the child only the write end is kept, and its descriptor number goes on Xvfb's
        // command line.
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached only if execlp fails; _exit leaves without running the parent's atexit
            // handlers, and 127 is the shell's code for a command that could not be run.
            _exit(127);
        }
        // The parent drops its copy of the write end, so the read below sees end of file if Xvfb
        // dies before writing.
        close(fds[1]);
        // Collects the characters up to the newline; an early exit of the child gives end of file
        // and an empty number.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        // DISPLAY must be set before gtk_init_check, which opens the display named there.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // With no Wayland display in the environment, GTK takes the X11 backend and so the private
        // server.
        unsetenv("WAYLAND_DISPLAY");
        // Each XDG variable gets its own subdirectory of a temporary folder, so GTK and WebKit
        // keep data, cache and settings there and not in the user's home.
        for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            setenv(var, (xdg_.path() / var).c_str(), 1);
        // If GTK cannot open the display, the environment fails and so does every test.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // Called on the thread that ran gtk_init_check, which is also the thread that runs every
        // test.
        set_main_thread();
    }
    void TearDown() override {
        // pid_ stays -1 if SetUp never forked, and a failed fork also leaves -1, so no stray
        // signal is sent; waitpid reaps the server.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
    // Holds the redirected XDG directories for as long as the environment lives.
    testing::TempDir xdg_;
};

// Records each launch request instead of opening anything, prefixed with its kind, so
// OtherOriginsHaveNoBridge can check that none arrived.
class RecordingLauncher final : public Launcher {
public:
    void open_folder(const std::string& path) override { opened.push_back("folder:" + path); }
    void open_url(const std::string& url) override { opened.push_back("url:" + url); }
    std::vector<std::string> opened;
};

class PresetPicker final : public FolderPicker {
public:
    // Answers at once with no folder, as a cancelled dialog would; RepliesCarryTheCallsId expects
    // a null value from plugin:dialog|open because of this.
    void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

// A page of the application's origin that records every bridge message.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
  window.msgs = [];
  window.addEventListener("orvane:message", (e) => window.msgs.push(JSON.parse(e.detail)));
  window.call = (id, cmd, args) => window.dispatchEvent(
      new CustomEvent("orvane:invoke", {detail: JSON.stringify({id, cmd, args})}));
</script></body></html>)";

// Each test gets a fresh dispatcher, event hub and task runtime behind one web view that already
// shows kPage on the application's origin.
class WebBridgeTest : public ::testing::Test {
public:
    // Members are built in declaration order: dir_, state_, events_, runtime_, launcher_ and
    // picker_ exist before dispatcher_ takes them, and dispatcher_ exists before bridge_.
    // Reordering the declarations below would hand uninitialised objects to these constructors.
    WebBridgeTest()
        : state_(RuntimeSetting(fixed_app_dir(dir_.path()))),
          dispatcher_(state_, events_, runtime_, launcher_, picker_, VendorConfig{}, fixed_app_dir(dir_.path())),
          bridge_(dispatcher_, events_, {{"transport", "webkit"}}) {
        // An ephemeral context keeps cookies and storage in memory, so no test sees another test's
        // page data.
        context_ = webkit_web_context_new_ephemeral();
        register_asset_scheme(context_);
        settings_ = webkit_settings_new();
        view_ = bridge_.new_view(context_, settings_, false);
        // An offscreen window lets the view be realised and drawn without putting anything on
        // screen.
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        load();
    }
    // Destroying the window also destroys the view inside it; the context and settings created in
    // the constructor are released here.
    ~WebBridgeTest() override {
        gtk_widget_destroy(window_);
        g_object_unref(settings_);
        g_object_unref(context_);
        // Joins the runtime's work before the members are destroyed in reverse order, then
        // iterates the main loop briefly so callbacks already queued there run while the bridge
        // still exists.
        runtime_.join();
        pump(50ms);
    }

    // Loads the test page afresh and waits until the new document runs.
    void load(const char* base = "orvane://app/test") {
        // Marks the current document. The new document starts without the mark, so the wait below
        // passes only after the new page's script has run, not on the old page's window.call.
        eval("window.stale = true");
        // The base URI gives the page its origin: by default the application's, while
        // OtherOriginsHaveNoBridge passes another.
        webkit_web_view_load_html(view_, kPage, base);
        ASSERT_TRUE(wait([&] { return eval("typeof window.call === 'function' && !window.stale") == "true"; }));
    }

    // Dispatches every ready main-loop source without blocking, then sleeps 1 ms, until the time
    // is up; a zero duration does nothing.
    static void pump(std::chrono::milliseconds for_how_long) {
        const auto end = std::chrono::steady_clock::now() + for_how_long;
        while (std::chrono::steady_clock::now() < end) {
            // FALSE makes each iteration return at once when nothing is ready, so this inner loop
            // only drains sources that are already pending.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Polls done with 5 ms pumps in between; the check after the deadline still counts a condition
    // that came true during the last pump. It is static so the folder picker test can use it
    // without a fixture.
    template <class F>
    static bool wait(F done, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            pump(5ms);
        }
        return done();
    }

    // Evaluates `script` in the page's own world; its value as JSON text.
    std::string eval(const std::string& script) {
        // Lives in this frame. The callback writes to it through the data pointer, which is valid
        // because eval does not return until done is set.
        struct Out {
            bool done = false;
            std::string text;
        } out;
        // Wrapping the script in JSON.stringify makes the result JSON text that messages() can
        // parse; the null arguments select the default world, no source URI and no cancellable.
        webkit_web_view_evaluate_javascript(
            view_, ("JSON.stringify(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                // If evaluation throws, finish returns null and the text stays empty.
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                    char* s = jsc_value_to_string(v);
                    o->text = s;
                    g_free(s);
                    g_object_unref(v);
                }
                o->done = true;
            },
            &out);
        while (!out.done) g_main_context_iteration(nullptr, TRUE);
        return out.text;
    }

    Json messages() { return Json::parse(eval("window.msgs")); }

    // Only the event messages for one handler number, in the order the page recorded them.
    Json events_for(int handler) {
        Json out = Json::array();
        for (const auto& m : messages())
            if (m["kind"] == "event" && m["handler"] == handler) out.push_back(m);
        return out;
    }

    // Sends an invoke from the page, then scans every recorded message for a reply with this id
    // until one appears or wait times out. If several replies share the id, the last one wins; on
    // a timeout the test fails and a null Json is returned.
    Json call(int id, const std::string& cmd, const Json& args) {
        eval("window.call(" + std::to_string(id) + ", " + Json(cmd).dump() + ", " + args.dump() + ")");
        Json reply;
        EXPECT_TRUE(wait([&] {
            for (const auto& m : messages())
                if (m["kind"] == "reply" && m["id"] == id) reply = m;
            return !reply.is_null();
        })) << "no reply to " << cmd;
        return reply;
    }

    // Registers handler for event with any target. The call id is handler + 1000, so it cannot
    // collide with the small ids the tests pass to call; the reply's value is the listener id, or
    // 0 if the reply has none.
    std::uint64_t listen(int handler, const std::string& event) {
        auto reply = call(handler + 1000, "plugin:event|listen",
                          {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
        EXPECT_EQ(reply["ok"], true) << reply;
        return reply.value("value", std::uint64_t{0});
    }

    // Declared first because state_ and dispatcher_ are built from its path.
    testing::TempDir dir_;
    InstallerContext state_;
    EventHub events_;
    TaskRuntime runtime_{2, 1};
    RecordingLauncher launcher_;
    PresetPicker picker_;
    Dispatcher dispatcher_;
    WebBridge bridge_;
    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

// Three commands, each answered under the id it was sent with: one accepted with an argument it
// ignores, one answered by the preset picker, and one refused by the access list.
TEST_F(WebBridgeTest, RepliesCarryTheCallsId) {
    auto reply = call(7, "get_library", {{"unknown", 1}});
    // The value is the text "{}", a string, not an empty object.
    EXPECT_EQ(reply, Json({{"kind", "reply"}, {"id", 7}, {"ok", true}, {"value", "{}"}}));
    reply = call(8, "plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", false}}}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_TRUE(reply["value"].is_null());  // the picker was cancelled
    reply = call(9, "plugin:window|close", Json::object());
    // A refusal is an ordinary reply that carries an error text.
    EXPECT_EQ(reply["error"], "Command plugin:window|close not allowed by ACL");
}

TEST_F(WebBridgeTest, MalformedMessagesAreAnsweredOrDropped) {
    // Detail that is not JSON.
    eval("window.dispatchEvent(new CustomEvent('orvane:invoke', {detail: '{not json'}))");
    eval("window.dispatchEvent(new CustomEvent('orvane:invoke', {detail: {id: 5, cmd: 'get_library'}}))");  // not text
    // Valid JSON text whose cmd is a number. Of the three messages, this is the only one the
    // bridge answers, with an error under its id.
    eval("window.dispatchEvent(new CustomEvent('orvane:invoke', {detail: JSON.stringify({id: 6, cmd: 42})}))");
    // After the single reply arrives, the 200 ms pump gives any late reply to the first two a
    // chance to show up before the count is checked.
    ASSERT_TRUE(wait([&] { return messages().size() == 1; }));
    pump(200ms);
    const auto msgs = messages();
    ASSERT_EQ(msgs.size(), 1u) << msgs;
    EXPECT_EQ(msgs[0], Json({{"kind", "reply"}, {"id", 6}, {"ok", false}, {"error", "invalid bridge message"}}));
}

// Events sent from the main thread and from several workers: each listener
// gets each event once, in the order each sender sent them.
TEST_F(WebBridgeTest, EventsReachEachListenerOnceFromAnyThread) {
    // Two listeners share one event and a third listens to another, so a delivery meant for one
    // set must not reach the other.
    listen(1, "download-progress");
    listen(2, "download-progress");
    listen(3, "done_adding_product");

    constexpr int kPerSender = 40;
    // Each sender numbers its payloads 0 to 39 under its own id.
    auto send = [&](const std::string& sender) {
        for (int i = 0; i < kPerSender; ++i) events_.emit("download-progress", {{"id", sender}, {"progress", i}});
    };
    // The main thread finishes its 40 before the workers start; the three workers then send
    // concurrently.
    send("main");
    std::vector<std::thread> workers;
    for (const char* name : {"w1", "w2", "w3"}) workers.emplace_back(send, name);
    for (auto& w : workers) w.join();
    // Sent after every worker has joined; its lone \xff byte is not valid UTF-8.
    events_.emit("done_adding_product", {{"downloadId", "x"}, {"status", 200}, {"message", "Downloaded \xff"}});

    // Waits on handlers 1 and 3 only. The pump that follows lets duplicate or late deliveries
    // arrive before exact counts are checked for both shared listeners.
    ASSERT_TRUE(wait([&] { return events_for(1).size() == 4 * kPerSender && events_for(3).size() == 1; }));
    pump(200ms);
    for (int handler : {1, 2}) {
        const auto got = events_for(handler);
        ASSERT_EQ(got.size(), 4u * kPerSender) << "handler " << handler;
        // Holds the next expected progress for each sender, starting at zero on first use. Each
        // sender's events must keep their order, but senders may interleave: main 5 may be
        // followed by w2 0 and then main 6.
        std::map<std::string, int> next;
        for (const auto& m : got) {
            EXPECT_EQ(m["event"], "download-progress");
            const auto sender = m["payload"]["id"].get<std::string>();
            EXPECT_EQ(m["payload"]["progress"], next[sender]++) << sender;
        }
    }
    // Invalid UTF-8 in a payload is replaced, not allowed to stop delivery.
    EXPECT_EQ(events_for(3)[0]["payload"]["message"], "Downloaded \xef\xbf\xbd");
}

// A page's listeners end with it: after a reload the page registers its
// handlers again, and each event must arrive once, not once per load.
TEST_F(WebBridgeTest, ReloadEndsTheOldPagesListeners) {
    // A listener of the first document.
    listen(1, "done_adding_product");
    // The new document registers nothing by itself; the second listen comes from it under the same
    // handler number.
    load();
    listen(1, "done_adding_product");
    // Only the new document's listener is left in the hub.
    EXPECT_EQ(events_.listeners("done_adding_product").size(), 1u);
    // Emitted from a worker thread, which is joined at once.
    std::thread([&] { events_.emit("done_adding_product", {{"downloadId", "a"}}); }).join();
    ASSERT_TRUE(wait([&] { return !events_for(1).empty(); }));
    pump(200ms);
    EXPECT_EQ(events_for(1).size(), 1u);
}

TEST_F(WebBridgeTest, UnlistenStopsDelivery) {
    // The listener id that listen returns names the registration to remove.
    const auto id = listen(4, "download-progress");
    EXPECT_EQ(call(50, "plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", id}})["ok"], true);
    events_.emit("download-progress", {{"id", "z"}});
    // Long enough for a stray delivery to reach the page before the check.
    pump(200ms);
    EXPECT_TRUE(events_for(4).empty());
}

// A page of any other origin in the view gets no bridge at all.
TEST_F(WebBridgeTest, OtherOriginsHaveNoBridge) {
    // On the application's page the config attribute exists, so the JSON is a string; after an
    // other-origin load it is absent and getAttribute yields null.
    EXPECT_NE(eval("document.documentElement.getAttribute('data-orvane-config')"), "null");
    load("http://127.0.0.1/elsewhere");
    EXPECT_EQ(eval("document.documentElement.getAttribute('data-orvane-config')"), "null");
    // The page's own window.call still runs, but nothing answers it: no reply, no launch and no
    // listener.
    eval("window.call(1, 'plugin:shell|open', {path: 'https://example.com/'})");
    eval("window.call(2, 'plugin:event|listen', {event: 'done_adding_product', target: {kind: 'Any'}, handler: 1})");
    pump(500ms);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(launcher_.opened.empty());
    EXPECT_TRUE(events_.listeners("done_adding_product").empty());
}

// A file dropped on the window makes the view load it; the window's view
// refuses, and the page stays.
TEST_F(WebBridgeTest, LocalFilesNeverReplaceThePage) {
    testing::write_file(dir_ / "dropped.txt", "dropped");
    const std::string file_uri = "file://" + (dir_ / "dropped.txt").string();
    // Applied before the file URI is loaded.
    restrict_navigation(view_);
    webkit_web_view_load_uri(view_, file_uri.c_str());
    pump(1s);
    // location.href comes back as JSON text, hence the quotes.
    EXPECT_EQ(eval("location.href"), R"("orvane://app/test")");
    EXPECT_EQ(eval("typeof window.call"), R"("function")");
}

// The dialog facility with the real chooser: cancelling answers null,
// accepting answers the folder shown.
TEST(GtkFolderPickerTest, AnswersTheFolderOrNullOnCancel) {
    // Its path is the folder chosen in the accept round.
    testing::TempDir dir;
    // The parent getter returns no window, so the chooser has no parent.
    GtkFolderPicker picker([] { return static_cast<GtkWindow*>(nullptr); });
    // Finds a visible file chooser among all toplevels. Hidden ones are skipped, so a dialog left
    // from the cancel round cannot pass for the new one; the list is freed, but not its windows.
    auto chooser = [] {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
        g_list_free(windows);
        return found;
    };
    // The same picker is used for the cancel round first and then the accept round.
    for (const bool accept : {false, true}) {
        // The outer optional tells whether the callback ran; the inner one holds its folder or
        // nothing.
        std::optional<std::optional<std::string>> answer;
        picker.pick_folder([&](std::optional<std::string> folder) { answer = std::move(folder); });
        GtkWidget* dialog = nullptr;
        // The dialog may appear later, so the lookup polls while the main loop runs.
        ASSERT_TRUE(WebBridgeTest::wait([&] { return (dialog = chooser()) != nullptr; })) << "no chooser shown";
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
        if (accept) {
            // The pump lets the chooser take up the new folder before the response is sent.
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.path().c_str());
            WebBridgeTest::pump(300ms);
        }
        // Sends the response as a button press would; the answer then comes through the callback.
        gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(WebBridgeTest::wait([&] { return answer.has_value(); })) << "no answer";
        if (accept) {
            EXPECT_EQ(*answer, dir.path().string());
        } else {
            EXPECT_EQ(*answer, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace orvane::gtk

// A hand-written main registers the Xvfb environment; gtest takes ownership of it and runs its
// SetUp before the first test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvane::gtk::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
