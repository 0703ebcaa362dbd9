/*
 * Generates the demo catalog's sample files from a seed alone: a square JPEG cover through
 * libjpeg, a PCM WAV tone written byte by byte, and an XML preset. All three draw their variation
 * from Lcg, whose unsigned 32-bit arithmetic wraps the same way on every platform, so one seed
 * always gives the same bytes. put_le writes the WAV header fields and samples least significant
 * byte first.
 */
#include "tools/demo-vendor/sample_media.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace orvane::demo {

namespace {

// A small linear congruential generator: the same numbers on every platform.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Keeps the top 24 bits of the next state and divides by 2^24, giving a value in [0, 1); a
    // state of 0xFFFFFFFF gives 16777215/16777216, just under 1.
    double unit() { return (next() >> 8) / double(1u << 24); }
};

// Appends the low `bytes` bytes of `value`, least significant first: 0x12345678 with 4 bytes
// appends 78 56 34 12.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string cover_jpeg(std::uint32_t seed, int size) {
    Lcg rng{seed * 2654435761u + 1};
    // The start channels fall in 30..229 and the end channels in 0..119.
    const int from[3] = {int(rng.next() % 200) + 30, int(rng.next() % 200) + 30, int(rng.next() % 200) + 30};
    const int to[3] = {int(rng.next() % 120), int(rng.next() % 120), int(rng.next() % 120)};
    const double ring_x = size * (0.3 + 0.4 * rng.unit());
    const double ring_y = size * (0.3 + 0.4 * rng.unit());

    std::vector<unsigned char> row(static_cast<std::size_t>(size) * 3);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // libjpeg allocates the output buffer and sets `length` when compression finishes; the bytes
    // are copied into the string before the buffer is released with free.
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(size);
    cinfo.image_height = static_cast<JDIMENSION>(size);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // t runs along the diagonal from 0 at the top-left to just under 1 at the
            // bottom-right, and the ring term scales each channel by 0.75 to 1.0. With a start
            // channel of 200, an end of 100 and t = 0.5, the base is 150, drawn as 112 to 150
            // across a ring.
            const double t = double(x + y) / (2.0 * size);
            const double d = std::hypot(x - ring_x, y - ring_y);
            const double ring = 0.5 + 0.5 * std::cos(d / 6.0);
            for (int c = 0; c < 3; ++c) {
                const double base = from[c] * (1 - t) + to[c] * t;
                row[static_cast<std::size_t>(x) * 3 + c] = static_cast<unsigned char>(std::clamp(base * (0.75 + 0.25 * ring), 0.0, 255.0));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

std::string tone_wav(double frequency, int milliseconds, std::uint32_t seed) {
    constexpr std::uint32_t rate = 44100;
    // The frame count is computed in 32 bits. For example, 500 ms gives 22050 frames and 88200
    // data bytes, so the RIFF size field is 88236: the 44-byte header less the 8 bytes of the RIFF
    // tag and size, plus the data.
    const std::uint32_t frames = rate * static_cast<std::uint32_t>(milliseconds) / 1000;
    const std::uint32_t data_bytes = frames * 4;
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);         // PCM
    put_le(out, 2, 2);         // stereo
    put_le(out, rate, 4);
    put_le(out, rate * 4, 4);  // bytes per second
    put_le(out, 4, 2);         // block align
    put_le(out, 16, 2);        // bits per sample
    out += "data";
    put_le(out, data_bytes, 4);
    Lcg rng{seed};
    constexpr double pi = 3.14159265358979323846;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double envelope = std::exp(-3.0 * t);
        const double tone = std::sin(2 * pi * frequency * t) + 0.3 * std::sin(2 * pi * frequency * 2.01 * t);
        const double noise = (rng.unit() - 0.5) * 0.05;
        const double left = (tone * 0.6 + noise) * envelope;
        const double right = (tone * 0.55 - noise) * envelope;
        // Each sample is clamped to [-1, 1] and scaled to at most ±32000, then its 16-bit
        // two's-complement pattern is written: -1.0 becomes -32000, written as 00 83.
        put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(left, -1.0, 1.0) * 32000)), 2);
        put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(right, -1.0, 1.0) * 32000)), 2);
    }
    return out;
}

std::string preset_xml(const std::string& product, const std::string& preset, std::uint32_t seed) {
    Lcg rng{seed};
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset product=\"" + product + "\" name=\"" + preset + "\">\n";
    static const char* const names[] = {"drive", "tone", "mix", "attack", "release", "width", "depth", "output"};
    for (const char* name : names) {
        char line[96];
        // Each value is the next draw in [0, 1), printed with three decimals in the fixed order of
        // `names`, so the same seed yields the same preset.
        std::snprintf(line, sizeof line, "  <param id=\"%s\" value=\"%.3f\"/>\n", name, rng.unit());
        out += line;
    }
    out += "</preset>\n";
    return out;
}

}  // namespace orvane::demo
