// A 1024-bit RSA key pair for tests of the telemetry session key: the public
// half as PEM (what the client is built with) and a decryption with the
// private half (what the collector does). A fixed pair, made once with
// `openssl genrsa -traditional 1024`: the installer's OpenSSL is built
// without key encoders (it never writes a key), so a test program on Windows
// could not write a fresh one out as PEM. It guards nothing.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <string>

namespace test_support {

struct RsaKeyPair {
  std::string public_pem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCcelPJX8gYZoVz4KefqX6XrmEL\n"
    "w1UuNl/HWZ/ruHX4/aORNuVhSctB4daVs6+hz376MMtKMgGyRieLmdL0En7ytmNN\n"
    "oszRUy6qpnsl5h/U2/g6OIzcLtKgu91xZfj64R33uoE6/hz4J2ROonqv68sZh2+R\n"
    "C43iANRFVvqpliKCwQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
  EVP_PKEY* key = nullptr;

  RsaKeyPair() {
    static const char kPrivatePem[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXAIBAAKBgQCcelPJX8gYZoVz4KefqX6XrmELw1UuNl/HWZ/ruHX4/aORNuVh\n"
    "SctB4daVs6+hz376MMtKMgGyRieLmdL0En7ytmNNoszRUy6qpnsl5h/U2/g6OIzc\n"
    "LtKgu91xZfj64R33uoE6/hz4J2ROonqv68sZh2+RC43iANRFVvqpliKCwQIDAQAB\n"
    "AoGAKn62HmwapTXCbFPIcf3P2VWMGWu0yFYP8M2QNq3jq/kF4Lvt01v9DSlN413n\n"
    "BqSZMUzrCH1IJKgUuT7PIWWcf9T7ZwXqrowATWgklm3YrzAvjY3kvIT7U7BfFWId\n"
    "uSBGgO6t46KdjnIZ+we3IcBzAavvnk12W05qeBUXKrG+UgECQQDLR0lPMT1rjSU+\n"
    "ux12bcMLBrD1W65gtvDU/o+TJFAimEwhWyXTpftO9Xq2baTsTB59E1oHg6IloTxP\n"
    "AXZq2MDRAkEAxQ+0VaeJzDQZUfkvcEFCGpsYIPRx/NQTYif0XHdbWLhXQ6tbYSm7\n"
    "dlvwsZfwZPKCHjhH+RH6DkO2j8tnzNSe8QJBAI8eAGomE8UuGaPh32tq+eBAdMQ6\n"
    "KTpkcoizNOh2r4i7yxXM84Pgn1/HCv93kJ7hNLIAtukFb1qo+ynwsKunMZECQCVp\n"
    "V9kzF2wXL/9qCWGMYhpe+3O2NLXFJXDrGO89EbCEPrzwGUcW/yn3RnjQ2aiwiZdn\n"
    "I/LbQNfYbx5ZhXlTnGECQBPS21dPjbetbYmft+awRgdWMazxyXuMS6erzr44L66Q\n"
    "duYbuKjCueHTY9HRiOdR9PAeIU8Nk8LwD7SFYstpaIg=\n"
    "-----END RSA PRIVATE KEY-----\n";
    BIO* bio = BIO_new_mem_buf(kPrivatePem, -1);
    key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) throw std::runtime_error("the test key pair could not be read");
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
