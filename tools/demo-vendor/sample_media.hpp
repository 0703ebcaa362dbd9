#pragma once
// Generated sample content for the demo catalog: cover pictures, short audio
// files and presets. Everything is deterministic so that a product's parts
// are the same bytes on every start.

#include <cstdint>
#include <string>

namespace orvane::demo {

// A baseline JPEG of `size`×`size` pixels: a diagonal gradient between two
// colours derived from `seed`, with a few rings, so each product looks apart.
[[nodiscard]] std::string cover_jpeg(std::uint32_t seed, int size = 192);

// A 16-bit stereo 44.1 kHz PCM WAV file: a decaying tone of `frequency` Hz
// with a little noise, `milliseconds` long.
[[nodiscard]] std::string tone_wav(double frequency, int milliseconds, std::uint32_t seed);

// A small XML preset, as the products' plug-ins and boosters ship them.
[[nodiscard]] std::string preset_xml(const std::string& product, const std::string& preset, std::uint32_t seed);

}  // namespace orvane::demo
