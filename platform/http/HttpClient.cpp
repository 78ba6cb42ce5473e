/*
 * Sends HTTP requests through libcurl in two ways: perform() blocks its caller for one transfer,
 * while HttpClient queues requests for a thread of its own that runs them together on a multi
 * handle. Both share the same steps: configure() checks the request and sets up the handle, the
 * curl callbacks fill the Transfer, and finish() turns curl's code into a response or an error.
 * Completions are posted to the callback loop if one was given, and otherwise run on the client's
 * thread.
 */
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/runtime/RunLoop.h"

namespace qv::http {
namespace {

void initCurlOnce() {
    // curl_global_init is not thread-safe; every entry point passes here first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts keep bytes above 127 from turning negative, which tolower does not accept.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// RFC 9110 token characters: what a method or header name may hold. Anything
// else (spaces, CR, LF, ':') could smuggle extra request lines or headers.
bool isToken(const std::string& text) {
    // all_of is true for an empty range, so empty text needs its own refusal.
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

Error makeError(HttpErrorCode code, std::string message) {
    return Error{std::move(message), static_cast<int>(code)};
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request in flight: the curl handle and everything it points into.
struct Transfer {
    // curl gets plain pointers to the body, errorBuffer and the Transfer itself, so a Transfer
    // must stay at one address while its handle is in use. run() therefore moves the unique_ptr,
    // not the object.
    HttpRequest request;
    HttpCompletion completion;
    HttpResponse response;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headerList;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the body stays within the limit. With a limit of 10 and 8 bytes
    // held, a block of 4 would give 12 and is refused, while a block of 2 is kept.
    if (t.response.body.size() + bytes > t.request.maxResponseBytes) {
        t.tooLarge = true;
        return 0;  // curl stops the transfer with a write error
    }
    t.response.body.append(data, bytes);
    return bytes;
}

// Gets one header line per call. "Content-Type: text/html" with its line end is stored as the name
// "Content-Type" and the value "text/html". Each path returns the full byte count, even for lines
// it skips, since any other number makes curl stop the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (after 100 Continue or a proxy's CONNECT answer): keep the last answer's headers only.
        t.response.headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Headers past the first 256 are dropped, and the transfer goes on.
    if (t.response.headers.size() < 256) {
        t.response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return bytes;
}

// A nonzero answer makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which finish()
// reports as cancelled. Either flag pointer may be null.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<Transfer*>(user);
    const bool clientCancelled = t.cancel && t.cancel->load();
    const bool requestCancelled = t.request.cancelFlag && t.request.cancelFlag->load();
    return clientCancelled || requestCancelled ? 1 : 0;
}

// Sets up the handle; fails for a request that must not be sent as it stands.
Status configure(Transfer& t) {
    const HttpRequest& r = t.request;
    if (!isToken(r.method)) return makeError(HttpErrorCode::invalidRequest, "Invalid HTTP method \"" + r.method + "\"");
    if (r.url.empty() || hasLineBreak(r.url)) return makeError(HttpErrorCode::invalidRequest, "Invalid URL");
    // Zero has to be refused too, because curl takes a time-out of 0 as no limit.
    if (r.timeout.count() <= 0) return makeError(HttpErrorCode::invalidRequest, "The time-out must be positive");
    curl_slist* list = nullptr;
    // Without this curl waits for "100 Continue" before sending larger bodies.
    list = curl_slist_append(list, "Expect:");
    t.headerList.reset(list);
    for (const auto& h : r.headers) {
        if (!isToken(h.name) || hasLineBreak(h.value)) {
            return makeError(HttpErrorCode::invalidRequest, "Invalid HTTP header \"" + h.name + "\"");
        }
        list = curl_slist_append(t.headerList.release(), (h.name + ": " + h.value).c_str());
        t.headerList.reset(list);
    }

    t.easy.reset(curl_easy_init());
    if (!t.easy) return makeError(HttpErrorCode::transferFailed, "Could not start an HTTP transfer");
    CURL* e = t.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary answer with its 3xx status.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quorvane");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // curl leaves progress calls off by default, and without them onProgress() would not run and
    // nothing could be cancelled.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    if (r.method == "GET" && r.body.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        // Keeps curl from waiting for a body that a HEAD answer does not have. A body in the
        // request is not sent.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // The explicit size lets the body hold zero bytes. POSTFIELDS keeps only the pointer, so
        // the body must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        // POSTFIELDS alone would send a POST; this puts in the real method, such as PUT. A GET
        // with a body comes this way too.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    return Status::success();
}

HttpResult finish(Transfer& t, CURLcode code) {
    // Says that an answer arrived, whatever its status: a 404 is returned as a response, not an
    // error.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        t.response.status = status;
        return std::move(t.response);
    }
    const std::string detail = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(code));
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return makeError(HttpErrorCode::timedOut,
                             "The request timed out after " + std::to_string(t.request.timeout.count()) + " ms");
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return makeError(HttpErrorCode::connectionFailed, "Could not connect to the server: " + detail);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return makeError(HttpErrorCode::tlsFailed, "The secure connection failed: " + detail);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return makeError(HttpErrorCode::invalidRequest, "Invalid URL: " + detail);
        case CURLE_ABORTED_BY_CALLBACK:
            return makeError(HttpErrorCode::cancelled, "The request was cancelled");
        default:
            // The stop made by onBody() arrives as curl's write error, which has no case of its
            // own, so the flag tells it from other failures.
            if (t.tooLarge) {
                return makeError(HttpErrorCode::responseTooLarge,
                                 "The answer is larger than " + std::to_string(t.request.maxResponseBytes) + " bytes");
            }
            return makeError(HttpErrorCode::transferFailed, "The request failed: " + detail);
    }
}

}  // namespace

HttpRequest HttpRequest::json(std::string method, std::string url, std::string jsonBody) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(jsonBody);
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    return r;
}

// Returns the first match if a header is repeated. A missing header and an empty value look the
// same to the caller.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (equalsIgnoringCase(h.name, name)) return h.value;
    }
    return {};
}

HttpResult perform(const HttpRequest& request) {
    initCurlOnce();
    // Lives on the stack until the blocking call is over, so curl's pointers into it hold. Its
    // cancel pointer stays null, which leaves the request's own cancelFlag.
    Transfer t;
    t.request = request;
    if (Status s = configure(t); !s) return s.error();
    const CURLcode code = curl_easy_perform(t.easy.get());
    return finish(t, code);
}

// The client's thread drives every transfer through one curl multi handle;
// send() and the destructor wake its poll.
struct HttpClient::Impl {
    std::shared_ptr<runtime::RunLoop> callbackLoop;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> cancel{false};
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;
    bool stopping = false;
    std::thread thread;

    // Without a loop, a slow completion holds up the other transfers, as it runs on their thread.
    // With one, alive is read when the task runs, not when it is posted, so destroying the client
    // on the loop's thread silences completions still waiting there. The task shares ownership of
    // the flag because the Impl may be gone by then.
    void deliver(Transfer& t, HttpResult result) {
        if (!t.completion) return;
        if (!callbackLoop) {
            if (!cancel.load()) t.completion(std::move(result));
            return;
        }
        callbackLoop->post([flag = alive, completion = std::move(t.completion), result = std::move(result)]() mutable {
            if (flag->load()) completion(std::move(result));
        });
    }

    void run() {
        std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
        while (true) {
            std::vector<std::unique_ptr<Transfer>> fresh;
            {
                // The queue is swapped out under the lock and worked on outside it, so send()
                // waits only briefly. Requests still queued when stopping is set are not started.
                std::lock_guard lock(mutex);
                if (stopping) break;
                fresh.swap(incoming);
            }
            for (auto& t : fresh) {
                t->cancel = &cancel;
                if (Status s = configure(*t); !s) {
                    deliver(*t, s.error());
                    continue;
                }
                CURL* easy = t->easy.get();
                curl_multi_add_handle(multi, easy);
                active.emplace(easy, std::move(t));
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto found = active.find(msg->easy_handle);
                // Read before the handle is removed, because the removal invalidates msg.
                const CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi, msg->easy_handle);
                if (found == active.end()) continue;
                std::unique_ptr<Transfer> t = std::move(found->second);
                active.erase(found);
                deliver(*t, finish(*t, code));
            }
            // Sleeps until there is network activity, a wakeup or 1000 ms have passed. A wakeup
            // sent before the poll begins makes it return at once, so a request queued since the
            // swap is not left waiting. The limit matters for a request's cancelFlag, which wakes
            // nothing when it is set.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // The handles must leave the multi handle before active is destroyed and cleans them up.
        // Their completions are not called.
        for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
    }
};

HttpClient::HttpClient(std::shared_ptr<runtime::RunLoop> callbackLoop) : impl_(std::make_unique<Impl>()) {
    initCurlOnce();
    impl_->callbackLoop = std::move(callbackLoop);
    impl_->multi = curl_multi_init();
    // Started last, since run() uses what is set above. The raw pointer holds because the
    // destructor joins the thread before impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
    // The two flags come first, to hold back completions and abort transfers under way. The wakeup
    // then ends the poll early, and the multi handle is cleaned up only after join(), because the
    // thread uses it until then.
    impl_->alive->store(false);
    impl_->cancel.store(true);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    curl_multi_wakeup(impl_->multi);
    impl_->thread.join();
    curl_multi_cleanup(impl_->multi);
}

void HttpClient::send(HttpRequest request, HttpCompletion completion) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->completion = std::move(completion);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping) return;
        impl_->incoming.push_back(std::move(t));
    }
    curl_multi_wakeup(impl_->multi);
}

}  // namespace qv::http
