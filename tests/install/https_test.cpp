// An addition over HTTPS, through a certificate authority that the test
// makes with the openssl command; and the same server refused when only the
// system's authorities are trusted.

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/install/loopback_server.hpp"
#include "tests/install/run_support.hpp"
#include "tools/zipwrite/zip_writer.hpp"

namespace orvane::testing {
namespace {

// A CA and a server certificate for 127.0.0.1 signed by it, in `dir`.
bool make_certificates(const std::filesystem::path& dir) {
    write_file(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // Single quotes keep a temporary path that contains spaces as one shell word.
    const std::string d = "'" + dir.string() + "'";
    // -nodes leaves the keys unencrypted, so no command asks for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "(cd " + d + " && " +
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Orvane Test Authority' && " +
        "openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf)";
    // All output is discarded; success is read only from the shell's exit status, which is zero
    // only when every `&&` step succeeded.
    return std::system((script + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(AddProductOverHttps, TrustsTheGivenAuthorityAndNothingElse) {
    TempDir certs;
    ASSERT_TRUE(make_certificates(certs.path()));
    LoopbackServer server((certs / "server.pem").string(), (certs / "server.key").string());
    const std::string part = zipwrite::write_zip({{.name = "CoverImage.jpg", .data = "cover"}, {.name = "secure.txt", .data = "over TLS"}});
    server.http().Get("/parts/1.zip", [&](const httplib::Request&, httplib::Response& res) { res.set_content(part, "application/zip"); });
    server.http().Get("/api/download-info", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"message", ""}, {"urls", {server.url("/parts/1.zip")}}, {"file_name", "Secure.zip"},
                                       {"product_name", "Secure"}, {"product_key", "secure"}, {"download_count", 0},
                                       {"tag", "sdk"}, {"specs", ""}, {"description", ""}, {"release_date", ""}}
                            .dump(),
                        "application/json");
    });
    server.start();
    Installation inst;
    const auto library = inst.root / "Library";
    const std::string info_url = server.url("/api/download-info");

    // The test's ca.pem is passed as the trusted authority for this addition.
    auto trusted = add_product(inst.services(info_url, (certs / "ca.pem").string()), {"k", "tls", library.string()});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(read_file(library / "Secure" / "secure.txt"), "over TLS");
    EXPECT_EQ(inst.events.of("tls").back().payload["status"], 200);

    // Without a CA file the same server must fail verification. The error must mention the
    // certificate and match the last event's message, and the target folder must never be created.
    auto untrusted = add_product(inst.services(info_url), {"k", "no-tls", (inst.root / "Other").string()});
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    EXPECT_EQ(inst.events.of("no-tls").back().payload["message"], untrusted.error());
    EXPECT_FALSE(std::filesystem::exists(inst.root / "Other"));
}

}  // namespace
}  // namespace orvane::testing
