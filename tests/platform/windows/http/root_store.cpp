// Puts a certificate into the Root store of the local machine, as the wine suites
// need for a prefix of their own:
//   zv_root_store add CERTIFICATE.der
// (wine's crypt32 does not take one out of that store again: the suites delete its
// registry key).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zv_root_store add CERTIFICATE.der\n");
    return 2;
  }
  const std::wstring action = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "cannot read the certificate\n");
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the Root store (%lu)\n", GetLastError());
    return 1;
  }
  const BOOL ok = action == L"add" &&
                  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!ok) std::fprintf(stderr, "%ls failed (%lu)\n", action.c_str(), GetLastError());
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
