/*
 * Builds an OpenSSL server context from a certificate file and a key file, and turns a failure
 * into a one-line message. Load sets the protocol limits and the passphrase callback first, then
 * reads the certificate, then the key, since the key is compared with the certificate already
 * loaded. The resulting TlsContext owns the OpenSSL context and releases it when the last holder
 * lets go.
 */
#include "line_view/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestrane::line_view {

namespace {

// OpenSSL's own reason for the last failure, as one line.
std::string OpenSslReason() {
    const unsigned long code = ERR_get_error();
    // What is left in the queue is dropped, or a later failure would be reported with this one's
    // entries.
    ERR_clear_error();
    if (code == 0) return "unknown reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

Result<std::shared_ptr<const TlsContext>> TlsContext::Load(const std::string& certFile, const std::string& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return Fail("TLS cannot start: " + OpenSslReason());
    // Owned from here on, so the error returns below free the context.
    std::shared_ptr<const TlsContext> held(new TlsContext(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // A key under a passphrase is refused rather than asked for on a
    // terminal that a service does not have.
    SSL_CTX_set_default_passwd_cb(context, [](char*, int, int, void*) { return 0; });
    if (SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1) {
        return Fail("--tls-cert " + certFile + ": not a PEM certificate that can be read (" + OpenSslReason() + ")");
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            ERR_clear_error();
            return Fail("--tls-key " + keyFile + ": the key is not the certificate's");
        }
        return Fail("--tls-key " + keyFile + ": not a PEM private key that can be read without a passphrase (" +
                    OpenSslReason() + ")");
    }
    // A key of another type than the certificate's can load without being compared, so the pair is
    // checked once more.
    if (SSL_CTX_check_private_key(context) != 1) {
        return Fail("--tls-key " + keyFile + ": the key is not the certificate's (" + OpenSslReason() + ")");
    }
    return held;
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace kestrane::line_view
