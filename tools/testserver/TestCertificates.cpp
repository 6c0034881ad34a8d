/*
 * Builds a small chain of certificates in memory with OpenSSL: a self-signed authority first, then
 * two server certificates signed with its key. One helper makes all three, and whether it is given
 * an issuer decides between authority and server extensions. The results sit in move-only owners
 * that free certificate and key together, so a failure halfway needs no extra cleanup. Errors are
 * returned as text drawn from OpenSSL's error queue.
 */
#include "tools/testserver/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

namespace tervan::testserver {

// Leaves the source with null pointers, so its destructor frees nothing and each object has one
// owner.
CertificateAndKey::CertificateAndKey(CertificateAndKey&& other) noexcept
    : certificate(std::exchange(other.certificate, nullptr)), key(std::exchange(other.key, nullptr))
{
}

CertificateAndKey& CertificateAndKey::operator=(CertificateAndKey&& other) noexcept
{
    // Without this test a self-move would free the pair and then keep pointers to it.
    if (this != &other) {
        X509_free(certificate);
        EVP_PKEY_free(key);
        certificate = std::exchange(other.certificate, nullptr);
        key = std::exchange(other.key, nullptr);
    }
    return *this;
}

CertificateAndKey::~CertificateAndKey()
{
    // Both free functions accept null, which covers empty, moved-from and half-built objects.
    X509_free(certificate);
    EVP_PKEY_free(key);
}

std::string CertificateAndKey::CertificatePem() const
{
    if (!certificate)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    std::string pem;
    // The text is copied out before BIO_free, because data points into memory that belongs to the
    // BIO. A failed write gives an empty string.
    if (PEM_write_bio_X509(bio, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (length > 0)
            pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return pem;
}

namespace {

// Adds the oldest queued OpenSSL error to the text and clears the rest, so that a later failure
// does not report a leftover.
std::string OpenSslError(const char* what)
{
    std::string text = what;
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

// Adds one extension from its textual form. The issuer is needed for values derived from it, such
// as the authority key identifier.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension made here has to be freed whether or not this
    // succeeds.
    const bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// A random serial of up to 127 bits keeps certificates from separate runs apart although their
// issuer name is the same.
bool RandomSerial(X509* certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7F; // keep the serial positive
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!number)
        return false;
    const bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return ok;
}

// issuer == nullptr makes a self-signed authority.
bool MakeCertificate(CertificateAndKey& out, const char* commonName, const CertificateAndKey* issuer,
                     const char* subjectAltName, std::string* error)
{
    // The key is stored in out at once, so out owns it on all the failure paths below.
    out.key = EVP_EC_gen("P-256");
    if (!out.key) {
        if (error)
            *error = OpenSslError("key generation failed");
        return false;
    }
    out.certificate = X509_new();
    X509* cert = out.certificate;
    X509_NAME* name = X509_get_subject_name(cert);
    // Version value 2 means X.509 v3, which extensions require. Validity starts an hour in the
    // past to tolerate a clock that differs a little, and ends after 7 * 24 * 3600 = 604800
    // seconds.
    const bool built = cert && X509_set_version(cert, 2) == 1 && RandomSerial(cert)
        && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr
        && X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr
        && X509_set_pubkey(cert, out.key) == 1
        && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("Tervan test"), -1, -1, 0)
            == 1
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0)
            == 1
        && X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->certificate) : name) == 1;
    if (!built) {
        if (error)
            *error = OpenSslError("certificate fields could not be set");
        return false;
    }
    X509* signer = issuer ? issuer->certificate : cert;
    // The subject key identifier comes first: it hashes the public key set above, and in a
    // self-signed certificate the authority key identifier is then taken from it.
    bool extensions = AddExtension(cert, signer, NID_subject_key_identifier, "hash")
        && AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (issuer) {
        // Server certificates may not sign others; clients match the host they connect to against
        // the alternative names.
        extensions = extensions && AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE")
            && AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment")
            && AddExtension(cert, signer, NID_ext_key_usage, "serverAuth")
            && AddExtension(cert, signer, NID_subject_alt_name, subjectAltName);
    } else {
        extensions = extensions && AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE")
            && AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (!extensions) {
        if (error)
            *error = OpenSslError("certificate extensions could not be set");
        return false;
    }
    // Signing has to come last, since the signature covers all fields and extensions set before.
    if (X509_sign(cert, issuer ? issuer->key : out.key, EVP_sha256()) == 0) {
        if (error)
            *error = OpenSslError("signing failed");
        return false;
    }
    return true;
}

} // namespace

// The authority must be complete before the other two, which need its name, key identifier and
// private key. On failure the pointer frees whatever was already made.
std::unique_ptr<TestCertificates> TestCertificates::Create(std::string* error)
{
    auto result = std::unique_ptr<TestCertificates>(new TestCertificates);
    if (!MakeCertificate(result->authority_, "Tervan test authority", nullptr, nullptr, error))
        return nullptr;
    if (!MakeCertificate(result->server_, "localhost", &result->authority_,
                         "DNS:localhost,IP:127.0.0.1", error))
        return nullptr;
    if (!MakeCertificate(result->wrongHost_, "wrong-host.invalid", &result->authority_,
                         "DNS:wrong-host.invalid", error))
        return nullptr;
    return result;
}

} // namespace tervan::testserver
