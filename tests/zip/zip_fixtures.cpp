/*
 * Builds deterministic test content from a seeded 64-bit linear congruential generator, loads
 * committed fixtures, and reads and patches little-endian fields at fixed ZIP record offsets. The
 * offset helpers start from the 22-byte end record at the very end of the archive and follow its
 * pointer to the central directory. From there they step over variable-length records, so they
 * hold only for archives without a trailing comment.
 */
#include "tests/zip/zip_fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::ziptest {

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed;
    for (auto& c : out) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Each byte is the top 8 bits of the state after one step, and the same seed always gives
        // the same bytes.
        c = static_cast<char>(x >> 56);
    }
    return out;
}

std::string mixed_content(std::size_t size, std::uint64_t seed) {
    std::string out;
    std::uint64_t n = 0;
    while (out.size() < size) {
        out += "sample " + std::to_string(n++ % 977) + " gain=-3dB pan=0.25\n";
        // The counter n++ labels the line with its old value, and the random run uses the new one.
        // The first round writes "sample 0 …" and then 1 random byte from seed + 1, and later runs
        // grow up to 60 bytes.
        out += random_bytes(n % 61, seed + n);
    }
    // The last round usually overshoots, so the text is cut to exactly size.
    out.resize(size);
    return out;
}

std::string deflate64_payload() {
    const std::string block = random_bytes(36000, 7);
    std::string out = block + block + block;
    for (int i = 0; i < 2000; ++i) out += "line " + std::to_string(i) + " of the preset file\n";
    out += std::string(70000, 'z');
    return out;
}

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ORVANE_ZIP_TEST_DATA) + "/" + name, std::ios::binary);
    // Throws so that a missing fixture cannot pass for an empty archive.
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
std::vector<unsigned char> vec(const std::string& s) { return {s.begin(), s.end()}; }

void put16(std::string& zip, std::size_t at, std::uint16_t v) {
    // Writes low byte first, as ZIP stores it; at() throws for an offset past the end instead of
    // writing out of range.
    zip.at(at) = static_cast<char>(v & 0xFF);
    zip.at(at + 1) = static_cast<char>(v >> 8);
}
void put32(std::string& zip, std::size_t at, std::uint32_t v) {
    put16(zip, at, static_cast<std::uint16_t>(v));
    put16(zip, at + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint32_t get32(const std::string& zip, std::size_t at) {
    std::uint32_t v = 0;
    // Builds the value from the highest-addressed byte down, the inverse of put32.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(zip.at(at + i));
    return v;
}

std::size_t end_record(const std::string& zip) { return zip.size() - 22; }
// Offset 16 of the end record holds the start of the central directory.
std::size_t central_directory(const std::string& zip) { return get32(zip, end_record(zip) + 16); }
std::size_t central_record(const std::string& zip, std::size_t index) {
    std::size_t at = central_directory(zip);
    for (std::size_t i = 0; i < index; ++i) {
        const auto lengths = get32(zip, at + 28);
        // Each central record is 46 fixed bytes plus the name and extra lengths packed at offset
        // 28 and the comment length at offset 32.
        at += 46 + (lengths & 0xFFFF) + (lengths >> 16) + (get32(zip, at + 32) & 0xFFFF);
    }
    return at;
}

}  // namespace orvane::ziptest
