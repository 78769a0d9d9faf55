// A fresh 1024-bit RSA key pair for tests of the telemetry session key: the
// public half as PEM (what the client is built with) and a decryption with
// the private half (what the collector does).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>

namespace test_support {

struct RsaKeyPair {
  std::string public_pem;
  EVP_PKEY* key = nullptr;

  RsaKeyPair() {
    key = EVP_RSA_gen(1024);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    public_pem.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  ~RsaKeyPair() { EVP_PKEY_free(key); }
  RsaKeyPair(const RsaKeyPair&) = delete;
  RsaKeyPair& operator=(const RsaKeyPair&) = delete;

  // Base64 text -> the plain bytes (PKCS #1 v1.5).
  std::string Decrypt(const std::string& b64) const {
    std::string cipher(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    // EVP_DecodeBlock counts the "=" padding as zero bytes.
    const std::size_t padding = b64.size() - b64.find_last_not_of('=') - 1;
    cipher.resize(static_cast<std::size_t>(n) - padding);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    std::string out(256, '\0');
    std::size_t length = out.size();
    EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
  }
};

}  // namespace test_support
