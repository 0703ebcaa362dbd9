#pragma once
// Helpers shared by the ZIP tests: deterministic content, byte patches at
// the records' known places, and the committed fixtures.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/zipwrite/zip_writer.hpp"

namespace orvane::ziptest {

// `size` bytes that compress somewhat: runs of text between random bytes.
std::string mixed_content(std::size_t size, std::uint64_t seed = 1);
// Bytes from a fixed linear congruential generator; incompressible.
std::string random_bytes(std::size_t size, std::uint64_t seed = 1);

// What the committed deflate64 fixture holds (one entry, "payload.bin"):
// a random 36,000-byte block three times (matches 36,000 back, beyond
// deflate's 32 KiB), numbered text lines and a 70,000-byte run of "z".
std::string deflate64_payload();
std::string read_fixture(const std::string& name);

std::span<const unsigned char> bytes(const std::string& s);
std::vector<unsigned char> vec(const std::string& s);

void put16(std::string& zip, std::size_t at, std::uint16_t v);
void put32(std::string& zip, std::size_t at, std::uint32_t v);
std::uint32_t get32(const std::string& zip, std::size_t at);

// Offsets of the records in an archive made by the writer (no comment).
std::size_t end_record(const std::string& zip);
std::size_t central_directory(const std::string& zip);   // of the first entry
std::size_t central_record(const std::string& zip, std::size_t index);

}  // namespace orvane::ziptest
