// enc_hmac: signs packages with HMAC-SHA256 and checks the signature of
// received ones, so that a package changed on the way, or made by anyone
// without the secret, is refused before anything is applied.
//
// Parameters: the key id, up to 10 letters, digits or "_" (may be empty).
// It is written, visibly, into the envelope and names the secret; the
// secret itself never travels. The engine hands it to the library as the
// transfer parameters: the value it holds under HMAC_KEY_<KEY ID> (HMAC_KEY
// without a key id). Secrets of fewer than 16 characters are refused.
//
// Encoded form: the input unchanged, then the 32-byte HMAC-SHA256 of
// "Tandor enc_hmac 1", a zero byte, the key id, a zero byte and the input.
// Decoding checks the signature in constant time before it writes anything.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>

#include "PluginSupport.h"

using namespace tandor::plugin;

namespace {

constexpr size_t kTagSize = 32;
constexpr size_t kMaxKeyId = 10;
constexpr size_t kMinSecret = 16;
constexpr char kDomain[] = "Tandor enc_hmac 1";

std::string KeyValueName(const std::string& keyId) {
  std::string name = "HMAC_KEY";
  if (!keyId.empty()) name += "_";
  for (const char c : keyId) name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

void CheckKeyId(const std::string& keyId) {
  bool plain = keyId.size() <= kMaxKeyId;
  for (const char c : keyId)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_');
  if (!plain)
    throw std::runtime_error("Bad key id \"" + keyId + "\" (up to 10 letters, digits or \"_\")");
}

void CheckSecret(const std::string& keyId, const std::string& secret) {
  if (secret.empty())
    throw std::runtime_error("No secret for key \"" + keyId + "\" (the value " +
                             KeyValueName(keyId) + ")");
  if (secret.size() < kMinSecret)
    throw std::runtime_error("The secret for key \"" + keyId + "\" (the value " +
                             KeyValueName(keyId) + ") is shorter than 16 characters");
}

// HMAC-SHA256 over the domain text, the key id and the data fed to Update.
class TMac {
 public:
  TMac(const std::string& secret, const std::string& keyId) {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac_) throw std::runtime_error("HMAC is not available in libcrypto");
    ctx_ = EVP_MAC_CTX_new(mac_);
    if (!ctx_) throw std::runtime_error("Out of memory");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    if (!EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                      params))
      throw std::runtime_error("HMAC initialisation failed");
    Update(kDomain, sizeof kDomain);  // with its zero byte
    Update(keyId.data(), keyId.size());
    Update("", 1);
  }
  ~TMac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  TMac(const TMac&) = delete;
  TMac& operator=(const TMac&) = delete;

  void Update(const void* data, size_t n) {
    if (n && !EVP_MAC_update(ctx_, static_cast<const unsigned char*>(data), n))
      throw std::runtime_error("HMAC computation failed");
  }
  void Final(unsigned char (&tag)[kTagSize]) {
    size_t n = 0;
    if (!EVP_MAC_final(ctx_, tag, &n, kTagSize) || n != kTagSize)
      throw std::runtime_error("HMAC computation failed");
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

void Sign(const std::string& keyId, const std::string& secret, TandorStream* input,
          TandorStream* output) {
  TMac mac(secret, keyId);
  unsigned char buf[65536];
  for (;;) {
    const int64_t n = StreamRead(input, buf, sizeof buf);
    if (n == 0) break;
    mac.Update(buf, static_cast<size_t>(n));
    StreamWrite(output, buf, n);
  }
  unsigned char tag[kTagSize];
  mac.Final(tag);
  StreamWrite(output, tag, kTagSize);
}

void ReadExact(TandorStream* s, unsigned char* buf, int64_t n) {
  while (n > 0) {
    const int64_t got = StreamRead(s, buf, n);
    if (got == 0) throw std::runtime_error("The package ends too early");
    buf += got;
    n -= got;
  }
}

// Reads the data twice: once for the signature, and only when it matches
// once more into the output.
void Verify(const std::string& keyId, const std::string& secret, TandorStream* input,
            TandorStream* output) {
  const int64_t start = input->seek(input->context, 0, 1);
  const int64_t size = input->size(input->context);
  if (start < 0 || size < 0) throw std::runtime_error("Cannot read the package stream");
  if (size - start < static_cast<int64_t>(kTagSize))
    throw std::runtime_error("The package carries no signature");
  const int64_t dataSize = size - start - static_cast<int64_t>(kTagSize);

  TMac mac(secret, keyId);
  unsigned char buf[65536];
  for (int64_t left = dataSize; left > 0;) {
    const int64_t n = std::min<int64_t>(left, sizeof buf);
    ReadExact(input, buf, n);
    mac.Update(buf, static_cast<size_t>(n));
    left -= n;
  }
  unsigned char expected[kTagSize], carried[kTagSize];
  mac.Final(expected);
  ReadExact(input, carried, kTagSize);
  if (CRYPTO_memcmp(expected, carried, kTagSize) != 0)
    throw std::runtime_error(
        "Bad signature: the package was changed, or signed with another "
        "secret than the one of key \"" +
        keyId + "\"");

  if (input->seek(input->context, start, 0) != start)
    throw std::runtime_error("Cannot read the package stream");
  for (int64_t left = dataSize; left > 0;) {
    const int64_t n = std::min<int64_t>(left, sizeof buf);
    ReadExact(input, buf, n);
    StreamWrite(output, buf, n);
    left -= n;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint8_t EncProcess(
    int32_t encode, const char* encParams, TandorStream* input, TandorStream* output,
    const char* transferParams, char* errBuf, int32_t errBufSize) {
  // The secret lives in this buffer only; cleared on every way out.
  std::string secret = transferParams ? transferParams : "";
  struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{secret};
  try {
    if (!input || !output) throw std::runtime_error("No stream");
    const std::string keyId = encParams ? encParams : "";
    CheckKeyId(keyId);
    CheckSecret(keyId, secret);
    if (encode)
      Sign(keyId, secret, input, output);
    else
      Verify(keyId, secret, input, output);
    return 1;
  } catch (const std::exception& e) {
    CopyText(e.what(), errBuf, errBufSize);
  } catch (...) {
    CopyText("Unknown error", errBuf, errBufSize);
  }
  return 0;
}
