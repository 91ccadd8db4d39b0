#include "api/agent_certificate.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "http/openssl_error.h"
#include "common/sha256.h"
#include "platform/owner_only_files.h"

namespace brimol {
namespace {

constexpr int kSerialBits = 120;               // serial numbers stay below 2^120
constexpr int64_t kBackdateSeconds = 60 * 60;  // a phone whose clock runs an hour behind still accepts a new pair
constexpr int kValidityYears = 30;             // never renewed: outlives the computer it runs on
constexpr char kCurve[] = "P-256";
constexpr char kCommonNamePrefix[] = "Brimol Agent ";
constexpr char kOrganisation[] = "Kelmso";
constexpr size_t kShortFingerprintDigits = 16;

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// Refuses to prompt for the password of an encrypted key: the agent runs
// unattended, so such a key fails to load instead of waiting at a terminal.
int noPassword(char*, int, int, void*) { return -1; }

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Sets `time` to the UTC moment given by its fields, as UTCTime up to 2049
// and GeneralizedTime from 2050 on (RFC 5280). Goes through text rather
// than time_t, which ends in 2038 where it has 32 bits.
bool setTime(ASN1_TIME* time, int year, int month, int day, int hour, int minute, int second) {
  const std::string text = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", year, month, day, hour, minute, second);
  return ASN1_TIME_set_string_X509(time, text.c_str()) == 1;
}

bool setValidity(X509* cert, const Instant& createdAt) {
  const Instant::Civil from = createdAt.plus(std::chrono::seconds(-kBackdateSeconds)).utc().civil();
  Instant::Civil until = createdAt.utc().civil();
  until.year += kValidityYears;
  if (until.month == 2 && until.day == 29 && !isLeapYear(until.year)) {
    until.month = 3;
    until.day = 1;
  }
  return setTime(X509_getm_notBefore(cert), from.year, from.month, from.day, from.hour, from.minute, from.second) &&
         setTime(X509_getm_notAfter(cert), until.year, until.month, until.day, until.hour, until.minute, until.second);
}

bool addExtension(X509* cert, int nid, const char* value) {
  // No configuration and no context: the values name everything themselves,
  // and without a context OpenSSL adds no key identifiers of its own.
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

Result<PrivateKeyPtr> generateKey() {
  KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_CTX_set_group_name(context.get(), kCurve) != 1 ||
      EVP_PKEY_generate(context.get(), &key) != 1) {
    return openSslError("generate the agent key");
  }
  return PrivateKeyPtr(key);
}

Result<X509Ptr> makeCertificate(EVP_PKEY* key, const std::string& name, const Instant& createdAt) {
  X509Ptr cert(X509_new());
  BignumPtr serial(BN_new());
  if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return openSslError("make the agent certificate");
  }
  const std::string commonName = kCommonNamePrefix + name;
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // Organisation before common name: the usual order, from the general to
  // the particular.
  if (X509_NAME_add_entry_by_NID(subject, NID_organizationName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 || !setValidity(cert.get(), createdAt) ||
      X509_set_pubkey(cert.get(), key) != 1 ||
      // Critical as RFC 5280 recommends for key usage; an end entity may
      // mark its basic constraints either way.
      !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,DNS:brimol-agent") ||
      X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
    return openSslError("make the agent certificate");
  }
  return cert;
}

// What `write` put into a memory BIO, or nothing when it failed.
template <class Write>
Result<std::string> pemText(const char* what, Write write) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || !write(out.get())) return openSslError(what);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Makes a new pair and writes it. Write failures are left for the load that
// follows to find, which reports the file that is missing or wrong.
Status createPair(const std::string& certPath, const std::string& keyPath, const std::string& name,
                  const Instant& createdAt) {
  Result<PrivateKeyPtr> key = generateKey();
  if (!key) return key.error();
  Result<X509Ptr> cert = makeCertificate(key->get(), name, createdAt);
  if (!cert) return cert.error();
  Result<std::string> certText =
      pemText("encode the agent certificate", [&](BIO* out) { return PEM_write_bio_X509(out, cert->get()) == 1; });
  if (!certText) return certText.error();
  // The "traditional" form of an EC key is SEC 1 ("EC PRIVATE KEY"), with
  // the named curve and the public key.
  Result<std::string> keyText = pemText("encode the agent key", [&](BIO* out) {
    return PEM_write_bio_PrivateKey_traditional(out, key->get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (!keyText) return keyText.error();
  (void)writeFileAtomically(certPath, *certText);
  (void)writeFileAtomically(keyPath, *keyText);
  return {};
}

// True when the last error on the queue says the PEM reader found no further
// block: the normal end of a file of certificates.
bool endOfPemBlocks() {
  const unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

Result<X509ChainPtr> loadChain(const std::string& path) {
  BioPtr in(BIO_new_file(path.c_str(), "r"));
  if (!in) return openSslError(path);
  X509ChainPtr chain(sk_X509_new_null());
  if (!chain) return openSslError(path);
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr)) {
    if (sk_X509_push(chain.get(), cert) <= 0) {
      X509_free(cert);
      return openSslError(path);
    }
  }
  if (sk_X509_num(chain.get()) == 0 || !endOfPemBlocks()) return openSslError(path);
  ERR_clear_error();
  return chain;
}

Result<PrivateKeyPtr> loadKey(const std::string& path) {
  BioPtr in(BIO_new_file(path.c_str(), "r"));
  if (!in) return openSslError(path);
  PrivateKeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, noPassword, nullptr));
  if (!key) return openSslError(path);
  return key;
}

Result<std::string> fingerprintOf(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return openSslError("encode the agent certificate");
  std::string fingerprint = sha256Hex(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(size)));
  OPENSSL_free(der);
  return fingerprint;
}

Result<AgentCertificate> loadPair(const std::string& certPath, const std::string& keyPath) {
  Result<X509ChainPtr> chain = loadChain(certPath);
  if (!chain) return chain.error();
  Result<PrivateKeyPtr> key = loadKey(keyPath);
  if (!key) return key.error();
  AgentCertificate loaded{std::move(*chain), std::move(*key), ""};
  if (X509_check_private_key(loaded.certificate(), loaded.key.get()) != 1) {
    return openSslError(keyPath + " does not belong to " + certPath);
  }
  Result<std::string> fingerprint = fingerprintOf(loaded.certificate());
  if (!fingerprint) return fingerprint.error();
  loaded.fingerprint = std::move(*fingerprint);
  return loaded;
}

std::string firstDigits(std::string_view fingerprint) {
  return std::string(fingerprint.substr(0, kShortFingerprintDigits));
}

}  // namespace

Result<AgentCertificate> loadOrCreateCert(const std::string& dir, const std::string& name, const Clock& clock) {
  ERR_clear_error();  // so that an error reported here is one of ours
  const std::string certPath = joinPath(dir, kCertificateFileName);
  const std::string keyPath = joinPath(dir, kPrivateKeyFileName);
  // Whatever keeps agent.crt from being seen, not only its absence, makes a
  // new pair; an existing one is never touched, so a damaged pair is
  // reported rather than silently replaced with a new fingerprint.
  std::error_code statusError;
  const std::filesystem::file_status certStatus = std::filesystem::status(certPath, statusError);
  if (statusError || certStatus.type() == std::filesystem::file_type::not_found) {
    if (Status made = createPair(certPath, keyPath, name, clock.now()); !made) return made.error();
  }
  return loadPair(certPath, keyPath);
}

std::string securityCode(std::string_view fingerprint) {
  std::string code = firstDigits(fingerprint);
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return code;
}

std::string mdnsFingerprint(std::string_view fingerprint) {
  std::string code = firstDigits(fingerprint);
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code;
}

}  // namespace brimol
