// Whether a file carries a valid Authenticode signature of a publisher we
// trust: the system's verification (signature, file digest, certificate
// chain; WinVerifyTrust) and then the signer's certificate, compared by its
// SHA-256 fingerprint with the trusted ones. A file changed after signing,
// an unsigned file and a valid signature of anyone else are all refused.
//
// The caller passes an open handle on the file so that what is checked is
// what it goes on to use: it keeps the handle open (without sharing write or
// delete access) until it is done with the file.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PublisherCheck {
  bool trusted = false;
  std::string reason;         // why not, for the log; empty when trusted
  std::string signer_sha256;  // lower-case hex; empty when no signer was found
};

PublisherCheck CheckPublisher(HANDLE file, const std::wstring& path, const std::vector<std::string>& trusted_sha256);

// "AB:cd 01" and "abcd01" are the same fingerprint: hex digits only, lower case.
std::string NormalizeFingerprint(std::string_view text);

}  // namespace platform
