/*
 * Turns the system's verdict on an open file into a PublisherCheck. CheckPublisher starts from an
 * untrusted result, lets WinVerifyTrust judge the signature, then hashes the signer's certificate
 * and looks for it in the caller's list. Only passing both steps sets trusted; a refusal leaves
 * its reason for the log.
 */
#include "platform/authenticode_win.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cctype>

#include <openssl/sha.h>

#include "base/md5.h"

namespace platform {
namespace {

std::string DescribeTrustResult(LONG result) {
  // Both sides are cast to DWORD because LONG is signed and these codes have the top bit set.
  switch (static_cast<DWORD>(result)) {
    case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
      return "the file is not signed";
    case static_cast<DWORD>(TRUST_E_BAD_DIGEST):
      return "the file was changed after it was signed";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "the signature's certificate chain ends in an untrusted root";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "the signing certificate has expired";
    case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST):
      return "the signing certificate is distrusted";
    default: {
      char text[64];
      snprintf(text, sizeof text, "signature not valid (0x%08lX)", static_cast<unsigned long>(result));
      return text;
    }
  }
}

}  // namespace

std::string NormalizeFingerprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The casts matter: isxdigit and tolower are undefined for negative char values. Letters a to
    // f in a label survive too, so "sha256:AB" becomes "a256ab"; entries must hold the bare
    // fingerprint.
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

PublisherCheck CheckPublisher(HANDLE file, const std::wstring& path, const std::vector<std::string>& trusted_sha256) {
  PublisherCheck check;
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;  // the open file is what gets hashed, not whatever the path names now

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  // Keeps the provider's data alive in hWVTStateData, from which the signer is read below, until
  // the closing call.
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (result != ERROR_SUCCESS) {
    check.reason = DescribeTrustResult(result);
  } else if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    // Element 0 of the chain is the signer's own certificate; the issuers follow it.
    if (signer && signer->csCertChain > 0 && signer->pasCertChain[0].pCert) {
      const CERT_CONTEXT* leaf = signer->pasCertChain[0].pCert;
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(leaf->pbCertEncoded, leaf->cbCertEncoded, digest);
      check.signer_sha256 = base::HexLower(digest, sizeof digest);
    }
  }
  // Runs after a failed verification as well, so the early returns must stay below it. The
  // certificate belongs to this state, which is why its digest is taken before.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (result != ERROR_SUCCESS) return check;
  // An empty fingerprint must not reach the comparison: a list entry without hex digits normalizes
  // to the same empty string and would match.
  if (check.signer_sha256.empty()) {
    check.reason = "the signer's certificate could not be read";
    return check;
  }
  // An empty list matches no one, so each signer is then refused.
  const bool known = std::any_of(trusted_sha256.begin(), trusted_sha256.end(), [&](const std::string& f) {
    return NormalizeFingerprint(f) == check.signer_sha256;
  });
  if (!known) {
    check.reason = "signed by another publisher (certificate sha256 " + check.signer_sha256 + ")";
    return check;
  }
  check.trusted = true;
  return check;
}

}  // namespace platform
