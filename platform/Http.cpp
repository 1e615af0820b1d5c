#include "platform/Http.h"

#include <curl/curl.h>

#include "platform/Interrupt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <strings.h>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

void initializeCurlOnce() {
    // A function-local static runs once even when the first requests come from several threads.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;
}

// The state of one exchange, seen by libcurl's callbacks.
struct Exchange {
    Exchange(const HttpRequest& request, const ChunkHandler& onChunk, HttpResponse& response)
        : request(request), onChunk(onChunk), response(response) {}
    const HttpRequest& request;
    const ChunkHandler& onChunk;
    HttpResponse& response;
    bool tooLarge = false;
    bool stalled = false;
    bool overran = false;  // the total time-out passed
    bool interrupted = false;
    std::exception_ptr handlerError;
    std::size_t bodySent = 0;  // how much of the request body libcurl has taken
    curl_off_t lastDown = 0, lastUp = 0;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastProgress = started;
};

// The body goes out through a read callback, not as a buffer libcurl may send again: see onSeek.
std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* userData) {
    auto& exchange = *static_cast<Exchange*>(userData);
    const std::string_view rest = std::string_view(exchange.request.body).substr(exchange.bodySent);
    const std::size_t length = std::min(rest.size(), size * count);
    std::memcpy(buffer, rest.data(), length);
    exchange.bodySent += length;
    return length;
}

// libcurl asks to rewind the body when a reused kept-alive connection dies after the request went
// out but before any reply byte, so as to send it again on a new connection, unseen. The service
// may well have received and billed it: once any of the body has gone, the rewind is refused and
// the exchange fails with its cause, so that each request is sent once and a new attempt is the
// caller's, seen on the console and in the trace.
int onSeek(void* userData, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<Exchange*>(userData);
    if (origin != SEEK_SET || offset != 0 || exchange.bodySent != 0) return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* userData) {
    auto& exchange = *static_cast<Exchange*>(userData);
    const std::size_t length = size * count;
    if (length == 0) return 0;
    exchange.response.bodyReceived = true;
    exchange.lastProgress = std::chrono::steady_clock::now();
    if (exchange.onChunk) {
        try {
            if (!exchange.onChunk(std::string_view(data, length))) {
                exchange.response.cancelled = true;
                return 0;
            }
        } catch (...) {
            exchange.handlerError = std::current_exception();
            return 0;
        }
        return length;
    }
    if (exchange.response.body.size() + length > exchange.request.maxBodyBytes) {
        exchange.tooLarge = true;
        return 0;
    }
    exchange.response.body.append(data, length);
    return length;
}

// Called often while bytes move and about once a second while they do not: ends an exchange
// that has made no progress for the stall time-out, or that has lasted the total time-out.
int onProgress(void* userData, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(userData);
    // Ctrl-C in a program that catches it: the user is not kept waiting for the reply.
    if (interruptRequested()) {
        exchange.interrupted = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - exchange.started >= exchange.request.totalTimeout) {
        exchange.overran = true;
        return 1;
    }
    if (downloaded != exchange.lastDown || uploaded != exchange.lastUp) {
        exchange.lastDown = downloaded;
        exchange.lastUp = uploaded;
        exchange.lastProgress = now;
        return 0;
    }
    if (now - exchange.lastProgress >= exchange.request.stallTimeout) {
        exchange.stalled = true;
        return 1;
    }
    return 0;
}

std::string describe(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    if (errorBuffer[0] != '\0') {
        text += ": ";
        text += errorBuffer;
        while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    return text;
}

long clampedMilliseconds(std::chrono::milliseconds duration) {
    return static_cast<long>(std::clamp<std::int64_t>(duration.count(), 1, std::numeric_limits<long>::max()));
}

// A libcurl handle keeps the connections it opened (its connection cache) and reuses them for the
// next exchange with the same host. Each handle is used by one exchange at a time: it is taken
// from the idle list for the exchange and put back after it, so that one thread going from request
// to request always gets the same handle, and with it the open connection.
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() { initializeCurlOnce(); }

    HttpResponse post(const HttpRequest& request, const ChunkHandler& onChunk) override {
        HttpResponse response;
        CurlPtr handle = takeHandle();
        if (!handle) {
            response.transportError = "could not create an HTTP session";
            return response;
        }
        SlistPtr headers = headerList(request);
        if (!headers) {
            response.transportError = "out of memory";
            return response;
        }

        Exchange exchange(request, onChunk, response);
        char errorBuffer[CURL_ERROR_SIZE] = {};
        setOptions(handle.get(), request, exchange, headers.get(), errorBuffer);
        const CURLcode code = curl_easy_perform(handle.get());
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
        // After a failure the handle is dropped, and its connections closed with it: a cancelled
        // or broken transfer leaves nothing half-read behind for the next exchange.
        if (exchange.handlerError) std::rethrow_exception(exchange.handlerError);
        if (code == CURLE_OK) {
            giveBack(std::move(handle));
            return response;
        }
        response.transportError = failureText(code, request, exchange, response.cancelled, errorBuffer);
        response.untrustedCertificate = code == CURLE_PEER_FAILED_VERIFICATION;
        return response;
    }

private:
    // The request's headers, and "Expect:" unless it names one: large bodies would otherwise wait
    // for a "100 Continue" that many servers never send. Null when memory ran out.
    static SlistPtr headerList(const HttpRequest& request) {
        SlistPtr headers;
        bool expectGiven = false;
        const auto append = [&headers](const std::string& line) {
            curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
            if (!appended) return false;
            headers.release();
            headers.reset(appended);
            return true;
        };
        for (const auto& [name, value] : request.headers) {
            if (!append(name + ": " + value)) return nullptr;
            if (strcasecmp(name.c_str(), "Expect") == 0) expectGiven = true;
        }
        if (!expectGiven && !append("Expect:")) return nullptr;
        return headers;
    }

    static void setOptions(CURL* h, const HttpRequest& request, Exchange& exchange, curl_slist* headers,
                           char* errorBuffer) {
        const long stallMs = clampedMilliseconds(request.stallTimeout);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // HTTP/2 where the server offers it over TLS, and any compression libcurl can undo.
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        if (!request.trust.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.trust.caFile.c_str());
        if (!request.trust.caDirectory.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, request.trust.caDirectory.c_str());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, stallMs);
        // A second guard inside libcurl, in whole seconds: below one byte per second for that long.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (stallMs + 999) / 1000);
        // The progress callback ends the exchange at the total time-out (with its own message);
        // libcurl's limit, a little later, is only the guard should the callback not be called.
        const long totalMs = clampedMilliseconds(request.totalTimeout);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs > std::numeric_limits<long>::max() - 2000 ? totalMs : totalMs + 2000);
    }

    // Why an exchange that libcurl ended with `code` failed, our own reasons first.
    static std::string failureText(CURLcode code, const HttpRequest& request, const Exchange& exchange,
                                   bool cancelled, const char* errorBuffer) {
        const bool overran = exchange.overran ||
                             (code == CURLE_OPERATION_TIMEDOUT &&
                              std::chrono::steady_clock::now() - exchange.started >= request.totalTimeout);
        if (cancelled) return "cancelled by the receiver";
        if (exchange.tooLarge) return "response too large (more than " + std::to_string(request.maxBodyBytes) + " bytes)";
        if (exchange.interrupted) return "interrupted";
        if (exchange.stalled) {
            return "timed out: no data received for " + std::to_string(request.stallTimeout.count()) + " ms";
        }
        if (overran) return "timed out: no complete reply within " + std::to_string(request.totalTimeout.count()) + " ms";
        if (code == CURLE_SEND_FAIL_REWIND) return std::string(kClosedBeforeReply);
        if (code == CURLE_OPERATION_TIMEDOUT) return "timed out: " + describe(code, errorBuffer);
        if (code == CURLE_PEER_FAILED_VERIFICATION) return certificateProblem(errorBuffer);
        if (code == CURLE_SSL_CACERT_BADFILE)
            return "the certificate authority file or folder could not be read: " + std::string(errorBuffer);
        return describe(code, errorBuffer);
    }

    // libcurl's own words for this code speak of "SSH remote keys"; the problem itself is in the
    // error buffer, after a prefix that says nothing to the user.
    static std::string certificateProblem(const char* errorBuffer) {
        std::string_view problem = errorBuffer;
        for (const std::string_view prefix : {"SSL certificate problem: ", "SSL: "}) {
            if (problem.starts_with(prefix)) problem.remove_prefix(prefix.size());
        }
        while (!problem.empty() && problem.back() == '\n') problem.remove_suffix(1);
        std::string text = "the service's TLS certificate was not accepted";
        if (!problem.empty()) text += ": " + std::string(problem);
        return text;
    }

    // Enough for the few threads that may post at once; more idle handles would only hold sockets.
    static constexpr std::size_t kMaxIdleHandles = 4;

    CurlPtr takeHandle() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CurlPtr handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        return CurlPtr(curl_easy_init());
    }

    void giveBack(CurlPtr handle) {
        // Forgets this exchange's options (they point at its buffers and callbacks) but keeps the
        // open connections and the DNS cache.
        curl_easy_reset(handle.get());
        const std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
    }

    std::mutex mutex_;
    std::vector<CurlPtr> idle_;  // most recently used last
};

UrlPtr parseUrl(const std::string& text) {
    UrlPtr url(curl_url());
    if (!url) return nullptr;
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}

}  // namespace

TlsTrust tlsTrust(const std::string& configuredCaFile, const std::function<const char*(const char*)>& getenv) {
    const auto value = [&getenv](const char* name) {
        const char* text = getenv(name);
        return text ? std::string(text) : std::string();
    };
    if (!configuredCaFile.empty()) return {configuredCaFile, {}};
    if (auto bundle = value("CURL_CA_BUNDLE"); !bundle.empty()) return {std::move(bundle), {}};
    return {value("SSL_CERT_FILE"), value("SSL_CERT_DIR")};
}

HttpClient& sharedHttpClient() {
    static CurlHttpClient client;
    return client;
}

std::optional<std::string> urlHost(const std::string& url) {
    const UrlPtr parsed = parseUrl(url);
    if (!parsed) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    const CurlString owned(host);
    if (*host == '\0') return std::nullopt;
    return std::string(host);
}

bool isValidUrl(const std::string& url) {
    return urlHost(url).has_value();
}

}  // namespace platform
