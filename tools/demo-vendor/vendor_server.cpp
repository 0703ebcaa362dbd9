/*
 * Serves the demo catalog over HTTP through an httplib server that VendorServer owns. The
 * constructor takes the catalog and registers every route. bind fixes the port and records
 * base_url_, which download-info uses to build the part URLs, so bind has to come before any
 * request is served. run then listens until stop. The route handlers only read catalog_ and
 * options_, and each key's behaviour chooses which error or variation download-info and the part
 * route produce.
 */
#include "tools/demo-vendor/vendor_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace orvane::demo {

namespace {

using nlohmann::json;

// Looks up the `key` query parameter; a key not in the catalog gives nullptr, which product-info
// answers with no products and download-info with 401.
const PurchaseKey* find_key(const Catalog& catalog, const httplib::Request& req) {
    const auto it = catalog.keys.find(req.get_param_value("key"));
    return it == catalog.keys.end() ? nullptr : &it->second;
}

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title>\n<style>body{font-family:sans-serif;background:#111;color:#eee;max-width:44em;margin:2em auto;padding:0 1em}"
           "a{color:#f7a325}li{margin:.4em 0}</style></head>\n<body><h1>" + title + "</h1>\n" + body + "</body></html>\n";
}

void send_json(httplib::Response& res, const json& value, int status = 200) {
    res.status = status;
    res.set_content(value.dump(), "application/json");
}

// Streams a part file in chunks so that big parts are never held whole.
void send_file(httplib::Response& res, const std::filesystem::path& path) {
    // The part is opened once per request; a file that cannot be opened answers 404 with no body.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        res.status = 404;
        return;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // The descriptor is shared by every copy of the provider and is closed when the last copy is
    // destroyed.
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    res.set_content_provider(static_cast<std::size_t>(size), "application/zip",
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Each call reads at most 1 MiB (1 << 20 bytes) at the offset
                                 // asked for. pread keeps no shared file position, and a failed or
                                 // empty read returns false, which ends the response.
                                 std::vector<char> chunk(std::min<std::size_t>(length, 1 << 20));
                                 const ssize_t n = ::pread(*file, chunk.data(), chunk.size(), static_cast<off_t>(offset));
                                 if (n <= 0) return false;
                                 return sink.write(chunk.data(), static_cast<std::size_t>(n));
                             });
}

}  // namespace

VendorServer::VendorServer(Catalog catalog, VendorOptions options)
    : catalog_(std::move(catalog)), options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    add_routes();
}

VendorServer::~VendorServer() { stop(); }

int VendorServer::bind(int port) {
    const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) base_url_ = "http://127.0.0.1:" + std::to_string(bound) + "/";
    return bound;
}

void VendorServer::run() {
    // in_run_ is raised before stop_requested_ is read. A stop either lands before the check, so
    // listening is skipped, or it sees in_run_ and waits for listening to begin. run_ended_
    // releases that wait if listening returns without ever running.
    in_run_ = true;
    if (!stop_requested_) server_->listen_after_bind();
    run_ended_ = true;
}

void VendorServer::stop() {
    // The server ignores a stop that comes before it listens, so a stop that
    // races with run() waits until the listening has begun.
    stop_requested_ = true;
    while (in_run_ && !run_ended_ && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

void VendorServer::add_routes() {
    httplib::Server& s = *server_;
    s.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
    // Answers every CORS preflight, on any path, with 204 and the allowed methods and headers; the
    // default header above adds the allowed origin to this and every other answer.
    s.Options(R"(.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Methods", "GET, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "*");
        res.status = 204;
    });

    s.Get("/api/product-info", [this](const httplib::Request& req, httplib::Response& res) {
        json products = json::object();
        // An unknown key still answers 200 with an empty products object. For a known key every
        // listed product is included, and at() needs each listed id to be in the catalog.
        if (const PurchaseKey* key = find_key(catalog_, req)) {
            for (const std::string& id : key->product_ids) {
                const Product& p = catalog_.products.at(id);
                products[id] = {{"name", p.name}, {"tag", p.tag}, {"size", p.size}};
            }
        }
        send_json(res, {{"products", products}});
    });

    s.Get("/api/download-info", [this](const httplib::Request& req, httplib::Response& res) {
        const PurchaseKey* key = find_key(catalog_, req);
        // Unknown and refused keys get the same 401 answer.
        if (!key || key->behaviour == KeyBehaviour::refused) {
            send_json(res, {{"message", "Invalid purchase key"}}, 401);
            return;
        }
        if (key->behaviour == KeyBehaviour::unavailable) {
            send_json(res, {{"message", "Service temporarily unavailable"}}, 503);
            return;
        }
        const Product& p = catalog_.products.at(key->product_ids.front());
        json urls = json::array();
        // Parts are numbered from 1, so a product of three parts gets .../1.zip to .../3.zip, each
        // with ?slow=1 for a slow key.
        for (std::size_t n = 1; n <= p.parts.size(); ++n) {
            std::string url = base_url_ + "parts/" + p.id + "/" + std::to_string(n) + ".zip";
            if (key->behaviour == KeyBehaviour::slow) url += "?slow=1";
            urls.push_back(url);
        }
        // A broken_part key gets one extra URL numbered one past the last part, which the part
        // route answers with 404.
        if (key->behaviour == KeyBehaviour::broken_part)
            urls.push_back(base_url_ + "parts/" + p.id + "/" + std::to_string(p.parts.size() + 1) + ".zip");
        json info = {{"message", "ok"},         {"urls", urls},         {"file_name", p.file_name},
                     {"product_name", p.name},  {"product_key", p.id},  {"download_count", 3},
                     {"tag", p.tag},            {"specs", p.specs},     {"description", p.description},
                     {"release_date", p.release_date}};
        // Only the unreadable key loses download_count; every other member stays as for a normal
        // key.
        if (key->behaviour == KeyBehaviour::unreadable) info.erase("download_count");
        send_json(res, info);
    });

    s.Get(R"(/parts/([a-z0-9-]+)/([0-9]+)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
        const auto product = catalog_.products.find(req.matches[1].str());
        const std::size_t n = std::stoul(req.matches[2].str());
        // The route pattern admits only lowercase letters, digits and dashes, then a decimal
        // number. Number 0 or a number past the part count answers 404, as an unknown product
        // does. A slow part then sleeps on its worker thread, so part 3 waits 3.6 s before
        // anything is sent.
        if (product == catalog_.products.end() || n == 0 || n > product->second.parts.size()) {
            res.status = 404;
            res.set_content("no such part\n", "text/plain");
            return;
        }
        // A slow part waits longer the later it comes, so the parts end one by one.
        if (req.has_param("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(1200 * n));
        const Part& part = product->second.parts[n - 1];
        // In-memory parts are sent whole; parts on disk are streamed by send_file.
        if (part.bytes) res.set_content(*part.bytes, "application/zip");
        else send_file(res, part.file);
    });

    s.Get("/api/latest-version", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, {{"version", options_.latest_version}});
    });

    s.Get("/free-audio-bundles", [this](const httplib::Request&, httplib::Response& res) {
        std::string items;
        // Products are listed in id order, as std::map iterates them.
        for (const auto& [id, p] : catalog_.products)
            items += "<li><strong>" + p.name + "</strong> (" + p.tag + ", " + p.size + ") - " + p.description + "</li>\n";
        res.set_content(page("Free Audio Bundles", "<p>Sounds and tools to try, on the house.</p>\n<ul>\n" + items +
                                                       "</ul>\n<p><a href=\"/shop\" target=\"_blank\">Visit the shop</a></p>\n"),
                        "text/html; charset=utf-8");
    });
    s.Get("/shop", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Shop", "<p>This demo shop sells nothing; use the purchase keys listed in the README.</p>\n"),
                        "text/html; charset=utf-8");
    });
    s.Get("/eula", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("End User License Agreement",
                             "<p>The sample products of this demo vendor are generated test content. "
                             "Use them for anything; they come with no warranty.</p>\n"),
                        "text/html; charset=utf-8");
    });
    s.Get("/terms-conditions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Terms and Conditions", "<p>No purchase, no payment, no personal data: this vendor is a demo.</p>\n"),
                        "text/html; charset=utf-8");
    });
}

}  // namespace orvane::demo
