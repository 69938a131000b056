/*
 * Makes a self-signed X.509 certificate with OpenSSL from a fresh P-256 key and writes the
 * certificate and the key to the two paths as PEM. Once the key exists, both objects are freed on
 * every path, and the result is true only when signing and both writes succeeded.
 */
#include "SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

bool writeSelfSignedCertificate(const std::filesystem::path &certificateFile, const std::filesystem::path &keyFile)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        return false;
    X509 *cert = X509_new();
    // The value 2 stands for X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one minute in the past until one hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    // The issuer is the same name as the subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0;

    if (BIO *out = ok ? BIO_new_file(certificateFile.c_str(), "w") : nullptr) {
        ok = PEM_write_bio_X509(out, cert) == 1;
        BIO_free(out);
    } else {
        ok = false;
    }
    // The key file is written only when signing and the certificate write succeeded; otherwise ok
    // stays false.
    if (BIO *out = ok ? BIO_new_file(keyFile.c_str(), "w") : nullptr) {
        ok = PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        BIO_free(out);
    } else {
        ok = false;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}
