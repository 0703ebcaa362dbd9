#pragma once
// DownloadInfo: the download-info service's answer, and the request that
// asks for it (get_download_info).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "install/http_client.hpp"

namespace orvane {

struct DownloadInfo {
    std::string message;
    std::vector<std::string> urls;
    std::string file_name;
    std::string product_name;
    std::string product_key;
    std::uint32_t download_count = 0;
    std::string tag;
    std::string specs;
    std::string description;
    std::string release_date;

    bool operator==(const DownloadInfo&) const = default;
};

// Strict reading: every member required, none twice, no nulls, the right
// types (`download_count` a whole number 0..4294967295), other members
// ignored, nothing but whitespace after the object. The error names the
// problem with its line and column, e.g.
// "missing field `download_count` at line 1 column 187".
[[nodiscard]] Result<DownloadInfo> parse_download_info(std::string_view json);

// `url` with the purchase key added as the form-encoded query parameter `key`
// ("?key=…", or "&key=…" when the address already has a query).
[[nodiscard]] std::string download_info_url(std::string_view endpoint, std::string_view purchase_key);

// application/x-www-form-urlencoded: space as "+", A-Z a-z 0-9 * - . _ as
// they are, every other byte as %XX.
[[nodiscard]] std::string form_encode(std::string_view text);

inline constexpr const char* kRefusedMessage = "Download was refused. Please contact the support team.";
inline constexpr const char* kRefusedError = "Download was refused";
inline constexpr const char* kFailedMessage = "Something went wrong, please try again.";
inline constexpr const char* kFailedError = "Something went wrong";

// Sends "done_adding_product" (the payload's members in byte order).
void emit_done_adding_product(EventSink& events, const std::string& download_id, const std::string& message, int status);

// Asks the download-info service for the record of `purchase_key`. The body
// is read whole and decoded before the status is judged. A 401 or another
// status outside 200..299 emits done_adding_product (status 400) itself and
// ends in kRefusedError / kFailedError; every other failure emits nothing.
// `done` runs once on the runtime's task pool.
void get_download_info(const std::shared_ptr<HttpClient>& client, const std::string& endpoint,
                       const std::string& purchase_key, const std::string& download_id, EventSink& events,
                       std::function<void(Result<DownloadInfo>)> done);

}  // namespace orvane
