// The devserver as a black box: a copy of the real executable in a fresh
// folder, driven over HTTP on loopback.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

// Passed as posix_spawn's last argument so the devserver runs with this test process's
// environment.
extern char** environ;

namespace orvane {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One running devserver, started from a copy beside which its config.json
// and tmp folder live. Stopped with SIGTERM when the object goes.
class Devserver {
public:
    explicit Devserver(const fs::path& folder, std::vector<std::string> extra_args = {}) {
        const auto exe = folder / "orvane-devserver";
        fs::copy_file(ORVANE_DEVSERVER_EXE, exe, fs::copy_options::overwrite_existing);
        int out[2];
        // Both ends are close-on-exec so the child keeps neither; the dup2 below gives the child a
        // fresh descriptor 1, which does not inherit the flag, as its standard output.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args = {exe.string()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end so that, once the child's copy is gone, read() in
        // read_line sees end of file instead of waiting on a writer that is this process itself.
        close(out[1]);
        out_ = out[0];
        // Checked only after the file actions are destroyed and the write end closed, so those
        // happen whether or not the spawn worked.
        if (rc != 0) throw std::runtime_error("spawn failed");
        first_line = read_line();
        const auto hello = Json::parse(first_line);
        url = hello.at("url").get<std::string>();
        token = hello.at("token").get<std::string>();
        port = std::stoi(url.substr(url.rfind(':') + 1));
    }

    ~Devserver() {
        // stop() sets pid_ to 0 once the child is reaped, so a server a test already stopped is
        // not signalled a second time.
        if (pid_ > 0) stop();
        close(out_);
    }

    // Sends SIGTERM and returns the exit status (or -1 if it did not exit
    // normally within the time-out).
    int stop(int signal = SIGTERM) {
        kill(pid_, signal);
        int status = 0;
        // Polls every 10 ms for at most 30 s rather than blocking, so a server that ignores the
        // signal cannot hang the test.
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                // A process killed by the signal rather than exiting counts as -1, so
                // EXPECT_EQ(..., 0) in the tests demands a normal exit with status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // After the time-out the child is killed and waited for without WNOHANG, so it is reaped
        // before -1 is returned.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
    }

    // A new client per call on the loopback address and announced port; the 60-second read
    // time-out leaves room for IPC answers that wait for a task to reply.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }

    // The token goes only in this header; the access-rule test shows the same token in a query
    // string is refused for /ipc and /config.
    httplib::Headers auth() const { return {{"X-Orvane-Token", token}}; }

    // POST /ipc with a raw body; the parsed answer.
    Json ipc_raw(const std::string& body) const {
        auto res = client().Post("/ipc", auth(), body, "application/json");
        // A null result means no HTTP answer at all, such as a refused connection; a non-200
        // status is only reported, and the body is still parsed.
        if (!res) throw std::runtime_error("no answer");
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    }
    // Wraps the command and its arguments in the cmd/args envelope; args defaults to an empty
    // object.
    Json ipc(const std::string& cmd, const Json& args = Json::object()) const {
        return ipc_raw(Json{{"cmd", cmd}, {"args", args}}.dump());
    }

    // first_line keeps the announcement text exactly as printed, for the regex check of its
    // format.
    std::string first_line, url, token;
    int port = 0;

private:
    // Reads one byte at a time so nothing past the newline is taken from the pipe, and polls in
    // 100 ms slices so the 60-second deadline is checked even while the child prints nothing. End
    // of file or a read error stops the loop and the partial text goes into the thrown message;
    // the newline itself is not returned.
    std::string read_line() {
        std::string line;
        char c;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        throw std::runtime_error("no first line from the devserver: " + line);
    }

    // 0 means there is no child left to stop or reap.
    pid_t pid_ = 0;
    int out_ = -1;
};

// Reads one /events stream on a thread of its own until the server ends it.
class EventStream {
public:
    // Runs the GET on its own thread because the response only ends when the server closes it. The
    // response handler records the status and refuses the body of any non-200 answer; the
    // constructor spins until connected_ is set and, for a 200, then waits for the ": connected"
    // comment so events sent afterwards are sure to be seen.
    EventStream(const Devserver& server, const std::string& query) : client_("127.0.0.1", server.port) {
        client_.set_read_timeout(120, 0);
        thread_ = std::thread([this, query] {
            client_.Get(("/events" + query).c_str(), httplib::Headers{},
                  [&](const httplib::Response& res) {
                      status_ = res.status;
                      connected_ = true;
                      return res.status == 200;
                  },
                  [this](const char* data, std::size_t size) {
                      // Runs on the stream thread, so the text is appended under the mutex that
                      // messages() and text() also take.
                      std::lock_guard guard(mutex_);
                      text_.append(data, size);
                      return true;
                  });
            // Set again after Get returns, so the constructor's wait also ends when the request
            // fails before any response, for example on a refused connection.
            connected_ = true;
        });
        while (!connected_) std::this_thread::sleep_for(5ms);
        // The first bytes say the subscription is in place.
        if (status_ == 200) wait_for([](const std::string& t) { return t.find(": connected") != std::string::npos; });
    }
    ~EventStream() {
        client_.stop();  // ends the request if the server has not ended it
        // The thread uses this object's members, so it must be joined before they are destroyed.
        thread_.join();
    }

    int status() const { return status_; }

    // The `data:` messages received so far, parsed.
    std::vector<Json> messages() {
        std::lock_guard guard(mutex_);
        std::vector<Json> out;
        // Each message runs from "data: " to the next blank line: for "data: {}" followed by two
        // newlines, end is 8 and the 8 - 0 - 6 = 2 characters from 6 give {}. A message whose
        // blank line has not arrived yet ends the scan and is picked up by a later call.
        std::size_t p = 0;
        while ((p = text_.find("data: ", p)) != std::string::npos) {
            const auto end = text_.find("\n\n", p);
            if (end == std::string::npos) break;
            out.push_back(Json::parse(text_.substr(p + 6, end - p - 6)));
            p = end + 2;
        }
        return out;
    }
    std::string text() {
        std::lock_guard guard(mutex_);
        return text_;
    }

    template <class Pred>
    bool wait_for(Pred done) {
        // Polls a copy of the received text every 10 ms and gives up after 60 s, returning false
        // so callers can ASSERT on it and print the text.
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            if (done(text())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::string text_;
    // Atomic because the stream thread writes them while the constructor and the test read them.
    std::atomic<int> status_{0};
    std::atomic<bool> connected_{false};
};

// Each test gets a fresh temporary folder that holds the server copy and the files it writes.
class DevserverTest : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(DevserverTest, AnnouncesItselfOnLoopbackAndEndsCleanlyOnSignals) {
    // Both stop signals are tried, each on a fresh server started from the same folder.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Devserver server(dir.path());
        // The announcement must be exactly this JSON: the loopback URL with a numeric port and a
        // 64-digit lowercase hexadecimal token, members in this order.
        EXPECT_TRUE(std::regex_match(server.first_line, std::regex(R"(\{"url":"http://127\.0\.0\.1:\d+/","token":"[0-9a-f]{64}"\})")))
            << server.first_line;
        // Bound to 127.0.0.1 only: its listening socket in /proc/net/tcp.
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        int listening = 0;
        // Four hex digits cover every port up to FFFF, plus the terminating NUL.
        char hex_port[8];
        std::snprintf(hex_port, sizeof hex_port, "%04X", server.port);
        while (std::getline(tcp, line)) {
            if (line.find(std::string(":") + hex_port + " ") == std::string::npos || line.find(" 0A ") == std::string::npos)
                continue;
            ++listening;
            EXPECT_NE(line.find("0100007F:" + std::string(hex_port)), std::string::npos) << line;
        }
        // Exactly one listener on the port, and the check above requires its local address to be
        // 127.0.0.1.
        EXPECT_EQ(listening, 1);
        // An open event stream must not keep it from ending.
        EventStream stream(server, "?token=" + server.token);
        // Stopped while the stream is still open; the server must still exit with status 0 inside
        // stop()'s 30-second wait.
        EXPECT_EQ(server.stop(signal), 0);
    }
    EXPECT_TRUE(fs::exists(dir / "config.json"));  // the store lives beside the executable
}

// Two servers in separate folders must draw different tokens. b is stopped directly after its
// constructor returned, so a signal arriving as soon as the server has announced itself must still
// end it with status 0.
TEST_F(DevserverTest, TokensDifferAndASignalRightAfterStartIsNotLost) {
    testing::TempDir other;
    Devserver a(dir.path());
    Devserver b(other.path());
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(b.stop(), 0);
    EXPECT_EQ(a.stop(), 0);
}

TEST_F(DevserverTest, RequestsNeedTheTokenAndTheServersOwnOrigin) {
    Devserver server(dir.path());
    // The only Origin value /ipc accepts; the localhost spelling of the same port is refused.
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    // Every POST below sends this body, so any request that got through would record one
    // shell_open launch.
    const std::string ipc = R"({"cmd":"plugin:shell|open","args":{"path":"https://example.org/x"}})";
    struct Case {
        std::string label, method, path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"ipc without token", "POST", "/ipc", {}, 403},
        {"ipc with wrong token", "POST", "/ipc", {{"X-Orvane-Token", std::string(64, '0')}}, 403},
        {"ipc with token prefix", "POST", "/ipc", {{"X-Orvane-Token", server.token.substr(0, 10)}}, 403},
        {"ipc with token in query", "POST", "/ipc?token=" + server.token, {}, 403},
        {"ipc from a foreign origin", "POST", "/ipc", {{"X-Orvane-Token", server.token}, {"Origin", "http://evil.example"}}, 403},
        {"ipc from localhost origin", "POST", "/ipc", {{"X-Orvane-Token", server.token}, {"Origin", "http://localhost:" + std::to_string(server.port)}}, 403},
        {"ipc from null origin", "POST", "/ipc", {{"X-Orvane-Token", server.token}, {"Origin", "null"}}, 403},
        {"config without token", "GET", "/config", {}, 403},
        {"config with token in query", "GET", "/config?token=" + server.token, {}, 403},
        {"launched without token", "GET", "/test/launched", {}, 403},
        {"pick-folder without token", "POST", "/test/pick-folder", {}, 403},
        {"events without token", "GET", "/events", {}, 403},
        {"events with wrong query token", "GET", "/events?token=x", {}, 403},
        {"page from a foreign origin", "GET", "/", {{"Origin", "http://evil.example"}}, 403},
        {"page", "GET", "/", {}, 200},
        {"page route", "GET", "/library", {}, 200},
        {"config", "GET", "/config", {{"X-Orvane-Token", server.token}}, 200},
        {"ipc from own origin", "POST", "/ipc", {{"X-Orvane-Token", server.token}, {"Origin", own}}, 200},
    };
    // One client for all cases; each case is either a GET or a POST, the only two methods used.
    auto client = server.client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto res = c.method == "GET" ? client.Get(c.path.c_str(), c.headers)
                                           : client.Post(c.path.c_str(), c.headers, ipc, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
    }
    // Only the one allowed call opened anything.
    auto launched = client.Get("/test/launched", server.auth());
    ASSERT_TRUE(launched);
    EXPECT_EQ(Json::parse(launched->body), Json::parse(R"([{"kind":"shell_open","path":"https://example.org/x"}])"));

    // The config must name the HTTP transport and carry a vendor productInfoUrl member.
    const auto config = Json::parse(client.Get("/config", server.auth())->body);
    EXPECT_EQ(config["transport"], "http");
    EXPECT_TRUE(config["vendor"].contains("productInfoUrl"));
}

TEST_F(DevserverTest, IpcAnswersRepliesAndErrorReplies) {
    Devserver server(dir.path());
    // IPC errors still come back with HTTP 200, which ipc_raw checks, and show in the body as ok
    // false with an error text; a value reply is ok true with value.
    EXPECT_EQ(server.ipc("validate_path", {{"path", dir.path().string()}}), Json::parse(R"({"ok":true,"value":true})"));
    EXPECT_EQ(server.ipc_raw(R"({"cmd":"validate_path"})"),
              Json::parse(R"({"ok":false,"error":"invalid args `path` for command `validate_path`: missing required key path"})"));
    // Command names are matched case-sensitively: Get_library is unknown while get_library below
    // works.
    EXPECT_EQ(server.ipc("Get_library"), Json::parse(R"({"ok":false,"error":"Command Get_library not found"})"));
    // A known plugin command outside the allowed list is refused with a separate message.
    EXPECT_EQ(server.ipc("plugin:dialog|message", {{"message", "hi"}}),
              Json::parse(R"({"ok":false,"error":"Command plugin:dialog|message not allowed by ACL"})"));
    // A member written twice in a record is refused, which only a reader of
    // the raw body can see.
    EXPECT_EQ(server.ipc_raw(R"({"cmd":"change_install_path","args":{"params":{"productKey":"a","newInstallPath":"/x","productKey":"b"}}})"),
              Json::parse(R"({"ok":false,"error":"invalid args `params` for command `change_install_path`: duplicate field `productKey`"})"));
    // get_library is a task; the answer comes once it has replied.
    const auto library = server.ipc("get_library", {{"unknown", 1}});
    EXPECT_EQ(library["ok"], true);
    EXPECT_TRUE(Json::parse(library["value"].get<std::string>()).is_object());

    auto client = server.client();
    // Requests whose envelope is broken get HTTP 400 instead of an error reply: body not JSON, cmd
    // missing, cmd not a string, args an array.
    for (const char* body : {"not json", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"get_library","args":[]})"}) {
        SCOPED_TRACE(body);
        const auto res = client.Post("/ipc", server.auth(), body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
}

// The folder dialog answers from a path set through /test/pick-folder: null until one is set, the
// same path on every later call, null again once cleared; a path that is neither a string nor null
// is refused with 400.
TEST_F(DevserverTest, TestEndpointsSetThePickerAndRecordLaunches) {
    Devserver server(dir.path());
    auto client = server.client();
    const Json folder = {{"options", {{"directory", true}, {"multiple", false}}}};
    EXPECT_EQ(server.ipc("plugin:dialog|open", folder), Json::parse(R"({"ok":true,"value":null})"));

    ASSERT_EQ(client.Post("/test/pick-folder", server.auth(), R"({"path":"/music/Kits"})", "application/json")->status, 200);
    EXPECT_EQ(server.ipc("plugin:dialog|open", folder), Json::parse(R"({"ok":true,"value":"/music/Kits"})"));
    EXPECT_EQ(server.ipc("plugin:dialog|open", folder), Json::parse(R"({"ok":true,"value":"/music/Kits"})"));
    ASSERT_EQ(client.Post("/test/pick-folder", server.auth(), R"({"path":null})", "application/json")->status, 200);
    EXPECT_EQ(server.ipc("plugin:dialog|open", folder), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(client.Post("/test/pick-folder", server.auth(), R"({"path":3})", "application/json")->status, 400);

    // Launches are only recorded: shell open refuses an https URL with nothing after the scheme
    // and a file URL, accepts mailto, and /test/launched then lists the two accepted calls in call
    // order.
    EXPECT_EQ(server.ipc("open_folder", {{"path", "/music/Kits/One"}})["ok"], true);
    EXPECT_EQ(server.ipc("plugin:shell|open", {{"path", "https://"}})["ok"], false);
    EXPECT_EQ(server.ipc("plugin:shell|open", {{"path", "file:///etc/passwd"}})["ok"], false);
    EXPECT_EQ(server.ipc("plugin:shell|open", {{"path", "mailto:help@example.org"}})["ok"], true);
    EXPECT_EQ(Json::parse(client.Get("/test/launched", server.auth())->body),
              Json::parse(R"([{"kind":"open_folder","path":"/music/Kits/One"},{"kind":"shell_open","path":"mailto:help@example.org"}])"));
}

// A vendor whose download-info service refuses every key: each addition
// ends at once with one done_adding_product event.
class RefusingVendor {
public:
    // Answers every GET with 401. bind_to_any_port picks a free loopback port before the listening
    // thread starts, so url() is usable as soon as the constructor returns.
    RefusingVendor() {
        server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~RefusingVendor() {
        // stop() makes listen_after_bind return so the thread can be joined.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/download-info"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Two streams, both with the token in the query, must each receive the six refusal events in the
// order the downloads were requested.
TEST_F(DevserverTest, EveryStreamGetsEveryEventInOrder) {
    RefusingVendor vendor;
    Devserver server(dir.path(), {"--download-info-url", vendor.url()});
    EventStream by_query(server, "?token=" + server.token);
    EventStream second(server, "?token=" + server.token);
    ASSERT_EQ(by_query.status(), 200);
    ASSERT_EQ(second.status(), 200);

    const int runs = 6;
    for (int i = 0; i < runs; ++i) {
        const Json params = {{"purchaseKey", "KEY"}, {"downloadId", "d" + std::to_string(i)}, {"installDir", (dir / "lib").string()}};
        // Each download fails at once because the vendor refuses the key, so ok is false and one
        // done event per call is sent.
        EXPECT_EQ(server.ipc("download_product", {{"params", params}})["ok"], false);
    }
    // The vendor's 401 shows up in each event as status 400 with the refusal message.
    std::vector<std::string> expected;
    for (int i = 0; i < runs; ++i)
        expected.push_back(R"({"event":"done_adding_product","payload":{"downloadId":"d)" + std::to_string(i) +
                           R"(","message":"Download was refused. Please contact the support team.","status":400}})");
    for (EventStream* stream : {&by_query, &second}) {
        ASSERT_TRUE(stream->wait_for([&](const std::string& t) {
            std::size_t n = 0;
            // Counts occurrences of "data: "; ++p moves past each match so it is not found again.
            for (std::size_t p = 0; (p = t.find("data: ", p)) != std::string::npos; ++p) ++n;
            return n >= expected.size();
        })) << stream->text();
        // Exact text: members in ascending byte order, one message each.
        std::vector<std::string> got;
        // dump() writes nlohmann's object members in sorted key order, so the expected strings
        // list members alphabetically whatever order the server sent.
        for (const auto& m : stream->messages()) got.push_back(m.dump());
        EXPECT_EQ(got, expected) << stream->text();
    }
    EXPECT_FALSE(fs::exists(dir / "lib"));  // refused before anything was made
    // The server must still exit with status 0 while both streams are open.
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orvane
