// The pure pieces of an addition: the strict DownloadInfo reader, the key's
// encoding, body decoding, the size text, stored cover names, reason phrases.

#include <gtest/gtest.h>

#include "install/download_files.hpp"
#include "install/download_info.hpp"
#include "install/product_record.hpp"
#include "install/text_decode.hpp"

namespace orvane {
namespace {

// A complete answer with `download_count` written as `count`, and `extra`
// put in front of the closing brace.
std::string answer(const std::string& count = "7", const std::string& extra = "") {
    // The members come in a fixed order with download_count between product_key and tag, so the
    // strict-reader test can erase `"download_count":7,` and still leave well-formed JSON with
    // only that member absent.
    return R"({"message":"ok","urls":["http://h/1.zip","http://h/2.zip"],"file_name":"Drums.zip",)"
           R"("product_name":"Drums","product_key":"drums-1","download_count":)" +
           count + R"(,"tag":"sdk","specs":"24-bit","description":"Kicks","release_date":"2024-01-02")" + extra + "}";
}

TEST(DownloadInfoReader, ReadsEveryMember) {
    auto info = parse_download_info(answer());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (DownloadInfo{.message = "ok",
                                   .urls = {"http://h/1.zip", "http://h/2.zip"},
                                   .file_name = "Drums.zip",
                                   .product_name = "Drums",
                                   .product_key = "drums-1",
                                   .download_count = 7,
                                   .tag = "sdk",
                                   .specs = "24-bit",
                                   .description = "Kicks",
                                   .release_date = "2024-01-02"}));
}

TEST(DownloadInfoReader, RefusesWhatIsNotAStrictRecord) {
    const std::string full = answer();
    std::string without_count = full;
    // 19 is the length of `"download_count":7,` with the default count; the expected error then
    // points at the closing brace, which is the last column, without_count.size().
    without_count.erase(without_count.find(R"("download_count":7,)"), 19);
    // Each case pairs a text with the start of the error it must produce. Columns count from 1, so
    // in `full + " x"` the brace is at column full.size(), the space at +1 and the stray `x` at
    // +2.
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"missing download_count", without_count,
         "missing field `download_count` at line 1 column " + std::to_string(without_count.size())},
        {"negative count", answer("-1"), "invalid value: integer `-1`, expected u32 at line 1 column"},
        {"fractional count", answer("1.5"), "invalid type: floating point `1.5`, expected u32 at line 1 column"},
        {"count above u32", answer("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {"count as text", answer("\"7\""), "invalid type: string \"7\", expected u32"},
        {"duplicate member", answer("7", R"(,"specs":"again")"), "duplicate field `specs` at line 1 column"},
        {"trailing text", full + " x", "trailing characters at line 1 column " + std::to_string(full.size() + 2)},
        {"second object", full + "{}", "trailing characters"},
        {"number in urls", R"({"urls":[1]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {"urls not a list", R"({"urls":"a"})", "invalid type: string \"a\", expected a sequence"},
        {"not an object", "[1]", "invalid type: sequence, expected struct DownloadInfo"},
        {"cut short", full.substr(0, 40), "EOF while parsing"},
        {"empty body", "", "EOF while parsing a value"},
        {"not JSON", "<html>", "expected value at line 1 column 1"},
    };
    // Only the start of each error is compared, because several cases leave out the column number
    // that follows the message.
    for (const auto& c : cases) {
        auto info = parse_download_info(c.text);
        ASSERT_FALSE(info) << c.what;
        EXPECT_TRUE(info.error().starts_with(c.error)) << c.what << ": " << info.error();
    }
    // A null where a string belongs, on its own.
    std::string with_null = full;
    // Replaces the five characters of `"sdk"`, the tag value, so that a null is the only thing
    // wrong with the record.
    with_null.replace(with_null.find(R"("sdk")"), 5, "null");
    auto info = parse_download_info(with_null);
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with("invalid type: null, expected a string")) << info.error();
}

TEST(DownloadInfoReader, ErrorsNameLineAndColumnOnLaterLines) {
    const std::string text = "{\n  \"message\": \"ok\",\n  \"download_count\": -1\n}";
    auto info = parse_download_info(text);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "invalid value: integer `-1`, expected u32 at line 3 column 22");
}

TEST(DownloadInfoReader, AcceptsExtraMembersWhitespaceEmptyUrlsAndTheCountsBounds) {
    for (const std::string& text : {
             // Unknown members may repeat and hold any JSON, unlike the duplicate `specs` refused
             // above. Whitespace around the record, a count of 0 or of 4294967295 (the largest
             // u32), empty strings and an empty url list are all accepted.
             answer("7", R"(,"extra":{"nested":[1,2.5,null,true,{"x":"y"}]},"extra":"twice is fine for unknown members")"),
             " \r\n\t" + answer("0") + " \n\t\r ",
             answer("4294967295"),
             std::string(R"({"message":"","urls":[],"file_name":"","product_name":"","product_key":"","download_count":0,)"
                         R"("tag":"","specs":"","description":"","release_date":""})"),
         }) {
        auto info = parse_download_info(text);
        EXPECT_TRUE(info) << text << "\n" << info.error();
    }
    // Checks the value as well as acceptance, so the upper bound must come through exactly and not
    // be cut to a narrower type.
    EXPECT_EQ(parse_download_info(answer("4294967295"))->download_count, 4294967295u);
}

TEST(DownloadInfoReader, DecodesStringEscapes) {
    std::string text = answer();
    text.replace(text.find(R"("Drums")"), 7, R"("Dr\u00fcms \ud83e\udd41 \"A\"\/B\\C\n")");
    auto info = parse_download_info(text);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->product_name, "Drüms 🥁 \"A\"/B\\C\n");
}

TEST(PurchaseKeyEncoding, FormEncodesTheKeyIntoTheQuery) {
    // A space becomes `+`, while `&` and `=` are percent-encoded so that the key cannot split the
    // query. Letters, digits and `*-._` stay as they are, but `~`, `/`, `+` and `é` are escaped,
    // `é` as its two UTF-8 bytes.
    EXPECT_EQ(form_encode("a b&c=d"), "a+b%26c%3Dd");
    EXPECT_EQ(form_encode("AZaz09*-._~/+é"), "AZaz09*-._%7E%2F%2B%C3%A9");
    EXPECT_EQ(download_info_url("http://v/api/download-info", "K 1"), "http://v/api/download-info?key=K+1");
    // A URL that already carries a query gets `&key=` instead of `?key=`, and an empty key still
    // adds the parameter.
    EXPECT_EQ(download_info_url("http://v/api?lang=en", "K"), "http://v/api?lang=en&key=K");
    EXPECT_EQ(download_info_url("http://v/api", ""), "http://v/api?key=");
}

// Hands the string's bytes to decode_body_text as unsigned bytes; tests build the string with an
// explicit length so that embedded NUL bytes survive.
std::string decode(const std::string& bytes, std::string_view content_type) {
    return decode_body_text({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, content_type);
}

TEST(BodyDecoding, FollowsBomThenCharsetThenUtf8) {
    EXPECT_EQ(decode("\xEF\xBB\xBF{}", "application/json"), "{}");
    // The FF FE byte order mark wins over the charset=utf-8 in the header, so these eight bytes
    // read as UTF-16LE `{é}`.
    EXPECT_EQ(decode(std::string("\xFF\xFE{\0\xE9\0}\0", 8), "application/json; charset=utf-8"), "{é}");
    // FE FF selects big-endian UTF-16 even with no content type at all.
    EXPECT_EQ(decode(std::string("\xFE\xFF\0{\0}", 6), ""), "{}");
    // Without a BOM the charset decides, and in ISO-8859-1 the single byte E9 is `é`.
    EXPECT_EQ(decode("caf\xE9", "application/json; charset=ISO-8859-1"), "café");
    // The charset value may be quoted, and windows-1252 maps byte 0x80 to the euro sign.
    EXPECT_EQ(decode("\x80", "text/plain;charset=\"windows-1252\""), "€");
    EXPECT_EQ(decode(std::string("{\0}\0", 4), "application/json; charset=UTF-16LE"), "{}");
    // An unknown charset falls back to UTF-8.
    EXPECT_EQ(decode("caf\xC3\xA9", "application/json; charset=klingon"), "café");
    // Malformed UTF-8 becomes U+FFFD, one per broken sequence.
    EXPECT_EQ(decode("a\xFF" "b\xE2\x82" "c\xC0\xAF", ""), "a\uFFFDb\uFFFDc\uFFFD\uFFFD");
    // ED A0 80 would encode a UTF-16 surrogate, which UTF-8 forbids, so each of its three bytes
    // becomes its own U+FFFD, like the overlong C0 AF above.
    EXPECT_EQ(decode("\xED\xA0\x80", ""), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
}

TEST(SizeText, TwoDecimalsInMegabytesBelowOneGigabyte) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 MB"},           {1, "0.00 MB"},          {1572864, "1.50 MB"},
        {(1ull << 30) - 1, "1024.00 MB"}, {1ull << 30, "1.00 GB"}, {5ull << 30, "5.00 GB"},
    };
    // 1572864 is 1.5 × 1048576, giving 1.50 MB. One byte below 2^30 rounds up to 1024.00 MB but
    // stays in megabytes, because the switch to GB happens exactly at 2^30 bytes.
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(CoverImageName, ReplacesEveryZipLeftToRight) {
    EXPECT_EQ(cover_image_name("Drums.zip"), "Drums.jpg");
    // Every `.zip` is replaced, not only a final extension.
    EXPECT_EQ(cover_image_name("a.zip.zip"), "a.jpg.jpg");
    EXPECT_EQ(cover_image_name("Drums"), "Drums");
    // Scanning left to right, only the first four characters form `.zip`; the trailing `zip` has
    // no dot, so it stays.
    EXPECT_EQ(cover_image_name(".zipzip"), ".jpgzip");
}

TEST(FailedDownloadText, CarriesStatusAndReason) {
    EXPECT_EQ(failed_download_text("http://h/p.zip", 404), "Failed to download http://h/p.zip: HTTP 404 Not Found");
    EXPECT_EQ(failed_download_text("u", 503), "Failed to download u: HTTP 503 Service Unavailable");
    // 599 has no standard reason phrase, so the text ends with `<unknown status code>`.
    EXPECT_EQ(failed_download_text("u", 599), "Failed to download u: HTTP 599 <unknown status code>");
}

TEST(ProductFolder, StaysInsideTheInstallFolder) {
    EXPECT_EQ(product_folder_path("/lib", "Drums").value(), "/lib/Drums");
    // An empty name gives the install folder itself.
    EXPECT_EQ(product_folder_path("/lib", "").value(), "/lib");
    EXPECT_EQ(product_folder_path("/lib", "Kits/Drums").value(), "/lib/Kits/Drums");
    // Absolute names and `..` steps are refused, including `a/..`, which would land back on /lib
    // itself.
    for (const char* refused : {"/etc", "..", "../x", "a/../../x", "a/.."}) EXPECT_FALSE(product_folder_path("/lib", refused)) << refused;
}

}  // namespace
}  // namespace orvane
