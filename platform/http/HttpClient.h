// HttpClient: JSON requests over HTTP(S) through libcurl. A request carries a
// method, URL, headers, body and a time-out; the answer is the status and the
// body, or a readable error whose code says what failed (a time-out is told
// apart from a refused connection). TLS peers are always verified; proxies
// come from the environment as curl reads them (http_proxy, https_proxy,
// no_proxy). Nothing here logs, so headers that carry keys never reach a log.
//
// Two ways to send: perform() blocks the calling thread; an HttpClient runs
// requests concurrently on one background thread of its own and hands each
// result to a completion, on the client's thread or on a given run loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"

namespace qv::runtime {
class RunLoop;
}

namespace qv::http {

// Error::code of a failed request.
enum class HttpErrorCode {
    invalidRequest = 1,    // bad URL, unsupported scheme or method
    timedOut = 2,          // no complete answer within the time-out
    connectionFailed = 3,  // refused, unreachable, or the name did not resolve
    tlsFailed = 4,         // certificate or handshake rejected
    responseTooLarge = 5,  // the body passed HttpRequest::maxResponseBytes
    cancelled = 6,         // the client was destroyed, or the request's cancel flag set, while it ran
    transferFailed = 7,    // anything else curl reports
};

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    std::chrono::milliseconds timeout{30000};
    // Answers longer than this fail instead of filling memory.
    std::size_t maxResponseBytes = 16 * 1024 * 1024;
    // Set from any thread to end the transfer with `cancelled`; curl looks at
    // it from its progress callback, so the request stops within about a second.
    std::shared_ptr<const std::atomic<bool>> cancelFlag;

    // A request whose body is JSON text and which asks for JSON back.
    static HttpRequest json(std::string method, std::string url, std::string jsonBody = {});
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<HttpHeader> headers;
    bool isSuccess() const { return status >= 200 && status < 300; }
    // The first header of that name, compared case-insensitively; empty when absent.
    std::string header(const std::string& name) const;
};

using HttpResult = Result<HttpResponse>;
using HttpCompletion = std::function<void(HttpResult)>;

// The error code of a failed result as the enum.
inline HttpErrorCode errorCode(const Error& error) {
    return static_cast<HttpErrorCode>(error.code);
}

// Sends `request` and waits for the answer on the calling thread. Any status
// the server sends is a success here; only transport failures are errors.
HttpResult perform(const HttpRequest& request);

class HttpClient {
public:
    // Completions run on `callbackLoop` when one is given, else on the client's
    // own thread (keep them short there: other transfers wait).
    explicit HttpClient(std::shared_ptr<runtime::RunLoop> callbackLoop = nullptr);
    // Aborts running transfers and drops queued ones; their completions are
    // not called once this returns.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts `request` on the client's thread; safe from any thread.
    void send(HttpRequest request, HttpCompletion completion);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::http
