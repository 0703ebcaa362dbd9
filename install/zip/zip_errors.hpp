/*
 * Holds plain reason texts as string views, plus two helpers that turn a reason into a full
 * message by prefixing "invalid Zip archive: " or "unsupported Zip archive: ". The bare constants
 * carry no prefix of their own; the helpers add it, and corrupt_stream already applies invalid
 * itself.
 */
#pragma once
// Every error text of the ZIP reader, in one list, so that no message is
// spelled twice. Texts reach the page as they stand.

#include <string>
#include <string_view>

namespace orvane::zip::errors {

// Builds a new string on each call; for example, invalid(bad_local_header) yields "invalid Zip
// archive: Invalid local file header".
inline std::string invalid(std::string_view reason) { return "invalid Zip archive: " + std::string(reason); }
inline std::string unsupported(std::string_view reason) { return "unsupported Zip archive: " + std::string(reason); }

// Opening the archive.
inline constexpr std::string_view no_end_record = "Could not find the end of central directory record";
inline constexpr std::string_view bad_zip64_locator = "Invalid ZIP64 end of central directory locator";
inline constexpr std::string_view bad_zip64_end = "Invalid ZIP64 end of central directory record";
inline constexpr std::string_view directory_outside = "Central directory lies outside the archive";
inline constexpr std::string_view bad_central_header = "Invalid central directory file header";
inline constexpr std::string_view entry_count_mismatch = "Central directory does not hold the announced number of entries";
inline constexpr std::string_view bad_zip64_extra = "Invalid ZIP64 extra field";
inline constexpr std::string_view bad_unicode_path = "Invalid Unicode path extra field";
inline constexpr std::string_view unicode_path_crc = "Unicode path extra field does not match the entry name";
inline constexpr std::string_view bad_utf8_name = "Entry name is not valid UTF-8";
inline constexpr std::string_view overlapping_entries = "Entries overlap each other or the central directory";
inline constexpr std::string_view multi_disk = "Support for multi-disk files is not implemented";

// Getting an entry.
inline constexpr std::string_view bad_local_header = "Invalid local file header";
inline constexpr std::string_view local_header_mismatch = "Local file header does not match the central directory";
inline constexpr std::string_view data_outside = "Entry data lies outside the archive";
inline constexpr std::string_view password_required = "Password required to decrypt file";
inline constexpr std::string_view method_not_supported = "Compression method not supported";

// Reading an entry's content.
inline constexpr std::string_view size_mismatch = "Entry data does not match its declared size";
inline constexpr std::string_view decoder_memory = "Entry needs more decoder memory than allowed";
// The result already carries the invalid prefix, so passing it through invalid again would repeat
// that prefix; corrupt_stream("LZMA") gives "invalid Zip archive: Corrupt LZMA data".
inline std::string corrupt_stream(std::string_view method_name) { return invalid("Corrupt " + std::string(method_name) + " data"); }
// Like the other views here, this text has no prefix until it is passed to invalid or unsupported.
inline constexpr std::string_view invalid_checksum = "Invalid checksum";

}  // namespace orvane::zip::errors
