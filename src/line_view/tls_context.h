#pragma once

#include <memory>
#include <string>

#include "base/result.h"

struct ssl_ctx_st;

namespace kestrane::line_view {

// The view's certificate and key, as OpenSSL holds them for every
// connection: TLS 1.2 and later, the key checked against the certificate.
class TlsContext {
public:
    // CERT may hold the chain (the certificate first, then the factory CA's
    // intermediates), in PEM.
    static Result<std::shared_ptr<const TlsContext>> Load(const std::string& certFile, const std::string& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* Context() const { return context_; }

private:
    explicit TlsContext(ssl_ctx_st* context) : context_(context) {}
    ssl_ctx_st* context_;
};

}  // namespace kestrane::line_view
