#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tervan::testserver {

// A certificate with its private key, both owned.
struct CertificateAndKey {
    CertificateAndKey() = default;
    CertificateAndKey(CertificateAndKey&&) noexcept;
    CertificateAndKey& operator=(CertificateAndKey&&) noexcept;
    CertificateAndKey(const CertificateAndKey&) = delete;
    CertificateAndKey& operator=(const CertificateAndKey&) = delete;
    ~CertificateAndKey();

    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;

    bool IsValid() const { return certificate != nullptr && key != nullptr; }
    std::string CertificatePem() const;
};

// A throw-away certificate authority made at run time: nothing is read from
// or trusted on the machine, and every key lives only as long as the object.
class TestCertificates {
public:
    // Makes the CA, a server certificate for 127.0.0.1 / localhost and one for
    // a host name that never matches a loopback address.
    static std::unique_ptr<TestCertificates> Create(std::string* error = nullptr);

    const CertificateAndKey& Authority() const { return authority_; }
    const CertificateAndKey& Server() const { return server_; }
    const CertificateAndKey& WrongHostServer() const { return wrongHost_; }

    std::string AuthorityPem() const { return authority_.CertificatePem(); }

private:
    CertificateAndKey authority_;
    CertificateAndKey server_;
    CertificateAndKey wrongHost_;
};

} // namespace tervan::testserver
