// The extraction benchmark's tool.
//   orvane-extract-bench extract TARGET ARCHIVE...
//       Extracts the archives into TARGET, all at once, one thread each, as
//       the downloader does with the parts of a product. Each archive is
//       mapped and handed over as a buffer.
//   orvane-extract-bench pack METHOD LEVEL FOLDER ARCHIVE
//       Writes FOLDER's files into ARCHIVE with our writer (stored, deflate,
//       bzip2, lzma, zstd, xz), for the methods the stock tools do not write.
// With ORVANE_BENCH_MEMORY=1, `extract` prints the peak of its anonymous
// memory (heap and stacks, sampled every 2 ms): what it uses beyond the
// mapped archive and output files, which the kernel counts as RSS too.

#include <fcntl.h>
#include <sys/mman.h>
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
    for (const auto& path : archives) {
        threads.emplace_back([&, path] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
                ++failures;
                return;
            }
            void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            ::close(fd);
            if (map == MAP_FAILED) {
                ++failures;
                return;
            }
            auto result = orvane::unzip_bytes_to_dir(
                std::span<const unsigned char>(static_cast<const unsigned char*>(map), static_cast<std::size_t>(st.st_size)), target);
            ::munmap(map, static_cast<std::size_t>(st.st_size));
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
        std::printf("peak anonymous memory: %ld KiB\n", peak.load());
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
