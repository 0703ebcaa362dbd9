// Writes the seed corpus: one small archive per method and per feature the
// reader handles. Usage: fuzz_make_seeds <folder>

#include <fstream>
#include <string>
#include <vector>

#include "tools/zipwrite/zip_writer.hpp"

using namespace orvane::zipwrite;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::string text;
    for (int i = 0; i < 200; ++i) text += "kick " + std::to_string(i % 17) + " velocity 0.8\n";
    auto save = [&](const std::string& name, const std::string& zip) {
        std::ofstream(dir + "/" + name + ".zip", std::ios::binary) << zip;
    };
    const std::vector<std::pair<std::string, Method>> methods = {
        {"stored", Method::stored}, {"deflate", Method::deflate}, {"bzip2", Method::bzip2},
        {"lzma", Method::lzma},     {"zstd", Method::zstd},       {"xz", Method::xz}};
    for (const auto& [name, m] : methods) save(name, write_zip({{"dir/", ""}, {"dir/" + name + ".txt", text, m}}));
    Entry no_marker{"a.txt", text, Method::lzma};
    no_marker.lzma_end_marker = false;
    save("lzma-no-end-marker", write_zip({no_marker}));
    save("zip64", write_zip({{"a.txt", text}, {"b/", ""}}, {.zip64 = true}));
    save("descriptor", write_zip({{"a.txt", text}, {"b.txt", "x", Method::stored}}, {.data_descriptor = true}));
    save("comment", write_zip({{"a.txt", "x"}}, {.comment = "comment"}));
    Entry cp437{"caf\x82.txt", "x", Method::stored};
    cp437.utf8_name = false;
    Entry unicode{"raw", "y", Method::stored};
    unicode.extra = unicode_path_extra("\xc3\xa9t\xc3\xa9.txt", crc32_of("raw"));
    save("names", write_zip({cp437, unicode, {"a/../b.txt", "z"}, {"link", "target", Method::stored, 0120777}}));
    save("empty", write_zip({}));
    return 0;
}
