// The WinHTTP client under wine against the stand-in, from tools/suites/32-wine-net.sh:
// the shared cases with the stand-in's test root in the prefix's Root store and the
// production host names leading to the stand-in (the suite's own hosts file); then,
// with the root taken out again, the case that needs it missing.

#include "../../http_client_e2e_cases.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/windows/http/winhttp_client.h"

namespace zv {

std::unique_ptr<HttpClientFactory> make_e2e_factory(EnvLookup env, Registry* registry) {
  return std::make_unique<WinHttpFactory>(registry, std::move(env));
}

namespace {

// Whether the Root store holds a certificate named "Zorvelin Test Root CA".
bool test_root_installed() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return false;
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                    L"Zorvelin Test Root CA", nullptr);
  const bool installed = found != nullptr;
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(store, 0);
  return installed;
}

TEST_F(HttpClientE2e, TheTestRootIsInstalled) { EXPECT_TRUE(test_root_installed()); }

// Run on its own, after the suite has taken the test root out of the store.
TEST_F(HttpClientE2e, WithoutTheRootTheServerIsNotTrusted) {
  ASSERT_FALSE(test_root_installed()) << "run this case only with the test root removed";
  auto http = client();
  ASSERT_TRUE(http);
  for (const std::string url : {kApi + "/api/version/latest", std::string("https://download.zorvelin.com/files/x")}) {
    auto response = http->send(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(http_error_text(response.error()), "error sending request for url (" + url + ")");
  }
  EXPECT_TRUE(request_log().empty());
  // Plain HTTP needs no root.
  EXPECT_TRUE(http->send(get("http://download.zorvelin.com/redirect/302/0")));
}

}  // namespace
}  // namespace zv
