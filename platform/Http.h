#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Whom an https exchange trusts. Both empty: the system's certificate store (libcurl's default).
// Set, they replace it, as curl's --cacert and --capath do.
struct TlsTrust {
    std::string caFile;       // PEM file of the certificate authorities to trust
    std::string caDirectory;  // folder of hashed CA certificates (c_rehash)
};

// The trust the curl tool would use when not told otherwise: CURL_CA_BUNDLE; else SSL_CERT_FILE and
// SSL_CERT_DIR. A CA file given in the settings comes first (it wins over the environment). getenv
// is passed in so that main reads the environment and tests do not.
TlsTrust tlsTrust(const std::string& configuredCaFile, const std::function<const char*(const char*)>& getenv);

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with POST
    // Longest time without progress (connecting, or no byte received) before the exchange fails.
    std::chrono::milliseconds stallTimeout{60000};
    // Longest time for the whole exchange, however steadily bytes arrive: a service that trickles
    // a byte now and then cannot hold a request for ever.
    std::chrono::milliseconds totalTimeout{600000};
    // A plain (not streamed) body larger than this ends the exchange with an error.
    std::size_t maxBodyBytes = 64u << 20;
    TlsTrust trust;
};

struct HttpResponse {
    std::optional<std::string> transportError;  // set when the exchange failed; a readable description
    bool cancelled = false;                      // the chunk handler asked to stop
    long status = 0;                             // HTTP status, 0 when none was received
    bool bodyReceived = false;                   // at least one body byte arrived
    std::string body;                            // the whole body; stays empty when streamed
    bool untrustedCertificate = false;           // transportError is about the server's certificate
};

// The exchange's error when a reused connection closed after the request went out and before any
// reply: the request is not sent again on a new connection behind the caller's back.
inline constexpr std::string_view kClosedBeforeReply =
    "the connection closed before any reply; the request was not sent again";

// Receives the body as it arrives; returning false cancels the transfer at once.
using ChunkHandler = std::function<bool(std::string_view chunk)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // POSTs the request and blocks until the exchange has ended. Exactly one result on every path.
    // Once Ctrl-C has been caught (Interrupt.h), the exchange ends with the error "interrupted".
    // With a chunk handler, body bytes go to it (on the calling thread) and are not kept in `body`.
    virtual HttpResponse post(const HttpRequest& request, const ChunkHandler& onChunk = {}) = 0;
};

// The libcurl client shared by the whole process. It keeps its connections open between exchanges
// (HTTP keep-alive), so a run talks to each service over one connection; a connection the service
// has closed meanwhile is replaced without the caller noticing, as long as nothing of the request
// went out on it (else kClosedBeforeReply: a request is sent once per call). An exchange that failed (cancelled,
// timed out, interrupted, cut off) closes its connection, so the next one starts clean. Exchanges
// from several threads at once each get their own connection.
HttpClient& sharedHttpClient();

// Whether the text parses as an absolute URL with a scheme and a host.
bool isValidUrl(const std::string& url);

// The host of a URL, when the text parses as a URL that has one.
std::optional<std::string> urlHost(const std::string& url);

}  // namespace platform
