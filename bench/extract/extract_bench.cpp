// The extraction benchmark's tool.
//   orvane-extract-bench extract TARGET ARCHIVE...
//       Extracts the archives into TARGET, all at once, one thread each, as
//       the downloader does with the parts of a product. Each archive is
//       read into a buffer of huge pages first, as the downloader holds a
//       part's body, and that reading counts in the time.
//   orvane-extract-bench pack METHOD LEVEL FOLDER ARCHIVE
//       Writes FOLDER's files into ARCHIVE with our writer (stored, deflate,
//       bzip2, lzma, zstd, xz), for the methods the stock tools do not write.
// With ORVANE_BENCH_MEMORY=1, `extract` prints the peak of its anonymous
// memory (heap and stacks, sampled every 2 ms) beyond the archive buffers:
// what the extraction itself uses.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/huge_pages.hpp"
#include "install/unzip.hpp"
#include "tools/zipwrite/zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

long anon_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    return 0;
}

// An archive read into memory the way the downloader holds a part's body:
// one buffer of huge pages, filled front to back.
struct Loaded {
    orvane::HugePageBuffer buffer;
    std::span<const unsigned char> data;
};

orvane::Result<Loaded> load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return orvane::fail(std::strerror(errno));
    Loaded loaded{orvane::HugePageBuffer(static_cast<std::size_t>(st.st_size)), {}};
    std::size_t at = 0;
    while (at < loaded.buffer.size()) {
        const ssize_t n = ::read(fd, loaded.buffer.data() + at, loaded.buffer.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return orvane::fail(std::strerror(error));
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    loaded.data = {loaded.buffer.data(), at};
    return loaded;
}

int extract(const fs::path& target, const std::vector<std::string>& archives) {
    std::atomic<bool> running = true;
    std::atomic<long> peak = 0;
    std::thread sampler;
    if (const char* m = std::getenv("ORVANE_BENCH_MEMORY"); m && *m == '1') {
        sampler = std::thread([&] {
            while (running) {
                peak = std::max(peak.load(), anon_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    std::atomic<long> archives_kib = 0;
    for (const auto& path : archives) {
        threads.emplace_back([&, path] {
            auto archive = load(path);
            if (!archive) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), archive.error().c_str());
                ++failures;
                return;
            }
            archives_kib += static_cast<long>((archive->data.size() + 4095) / 4096 * 4);
            auto result = orvane::unzip_bytes_to_dir(std::span<const unsigned char>(archive->data), target);
            if (!result) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), result.error().c_str());
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    running = false;
    if (sampler.joinable()) {
        sampler.join();
        std::printf("peak anonymous memory: %ld KiB\n", std::max(0L, peak.load() - archives_kib.load()));
    }
    return failures ? 1 : 0;
}

int pack(const std::string& method_name, int level, const fs::path& folder, const fs::path& archive) {
    static const std::map<std::string, orvane::zipwrite::Method> methods = {
        {"stored", orvane::zipwrite::Method::stored}, {"deflate", orvane::zipwrite::Method::deflate},
        {"bzip2", orvane::zipwrite::Method::bzip2},   {"lzma", orvane::zipwrite::Method::lzma},
        {"zstd", orvane::zipwrite::Method::zstd},     {"xz", orvane::zipwrite::Method::xz}};
    auto method = methods.find(method_name);
    if (method == methods.end()) return 2;
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(folder)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<orvane::zipwrite::Entry> entries;
    for (const auto& p : paths) {
        std::string name = fs::relative(p, folder).generic_string();
        if (fs::is_directory(p)) {
            entries.push_back({name + "/", "", orvane::zipwrite::Method::stored});
            continue;
        }
        std::ifstream in(p, std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        entries.push_back({name, data.str(), method->second});
    }
    std::ofstream(archive, std::ios::binary) << orvane::zipwrite::write_zip(entries, {.level = level});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "extract") return extract(args[1], {args.begin() + 2, args.end()});
    if (args.size() == 5 && args[0] == "pack") return pack(args[1], std::atoi(args[2].c_str()), args[3], args[4]);
    std::fprintf(stderr, "usage: orvane-extract-bench extract TARGET ARCHIVE... | pack METHOD LEVEL FOLDER ARCHIVE\n");
    return 2;
}
