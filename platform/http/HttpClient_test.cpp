#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/RunLoop.h"

namespace qv::http {
namespace {

// A proxy from the environment must not stand between a test and its server.
void bypassProxies() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
}

// One-connection-at-a-time HTTP server on 127.0.0.1 and an ephemeral port.
// It reads a request (headers and Content-Length body), remembers it, and
// answers with the canned reply, or holds the connection silently.
class TestServer {
public:
    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        bool silent = false;  // accept, read, never answer
    };

    static Reply silentReply() {
        Reply r;
        r.silent = true;
        return r;
    }

    explicit TestServer(Reply reply) : reply_(std::move(reply)) {
        bypassProxies();
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listenFd_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::pipe2(stopPipe_, O_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~TestServer() {
        char c = 0;
        [[maybe_unused]] auto n = ::write(stopPipe_[1], &c, 1);
        thread_.join();
        ::close(listenFd_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }

    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The last request as received (head and body); read after the reply arrived.
    std::string lastRequest() {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }
    // Blocks until a whole request has been read (at most 10 s).
    bool waitForRequest() {
        std::unique_lock lock(mutex_);
        return received_.wait_for(lock, std::chrono::seconds(10), [&] { return !lastRequest_.empty(); });
    }

private:
    // Waits for fd or the stop pipe; false when stopping.
    bool waitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0) return false;
        return !(fds[1].revents & POLLIN);
    }

    void serve() {
        while (waitReadable(listenFd_)) {
            const int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            std::string data;
            size_t needed = std::string::npos;
            char buffer[4096];
            while (data.size() < needed && waitReadable(conn)) {
                const ssize_t n = ::read(conn, buffer, sizeof buffer);
                if (n <= 0) break;
                data.append(buffer, static_cast<size_t>(n));
                const auto headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos && needed == std::string::npos) {
                    size_t length = 0;
                    const auto at = data.find("Content-Length: ");
                    if (at != std::string::npos && at < headEnd) length = std::stoul(data.substr(at + 16));
                    needed = headEnd + 4 + length;
                }
            }
            {
                std::lock_guard lock(mutex_);
                lastRequest_ = data;
            }
            received_.notify_all();
            if (reply_.silent) {
                // Hold the connection until the client gives up or the test ends.
                char c;
                while (waitReadable(conn) && ::read(conn, &c, 1) > 0) {
                }
            } else {
                const std::string answer =
                    "HTTP/1.1 " + std::to_string(reply_.status) + " " + reply_.reason +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply_.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + reply_.body;
                [[maybe_unused]] auto n = ::write(conn, answer.data(), answer.size());
            }
            ::close(conn);
        }
    }

    Reply reply_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable received_;
    std::string lastRequest_;
    std::thread thread_;
};

// A port on which nothing listens: bound, then released.
int closedPort() {
    bypassProxies();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(HttpClient, JsonPostSendsMethodHeadersAndBodyAndReturnsTheReply) {
    TestServer server({200, "OK", R"({"reply":"hello"})"});
    HttpRequest request = HttpRequest::json("POST", server.url("/v1/chat"), R"({"prompt":"hi"})");
    request.headers.push_back({"Authorization", "Bearer test-key"});
    const HttpResult result = perform(request);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->isSuccess());
    EXPECT_EQ(result->body, R"({"reply":"hello"})");
    EXPECT_EQ(result->header("content-type"), "application/json");

    const std::string seen = server.lastRequest();
    EXPECT_TRUE(seen.starts_with("POST /v1/chat HTTP/1.1\r\n")) << seen;
    EXPECT_NE(seen.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(seen.find("Authorization: Bearer test-key\r\n"), std::string::npos);
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
    EXPECT_TRUE(seen.ends_with("\r\n\r\n{\"prompt\":\"hi\"}")) << seen;
}

TEST(HttpClient, NonSuccessStatusIsAnAnswerWithItsBody) {
    TestServer server({429, "Too Many Requests", R"({"error":"slow down"})"});
    const HttpResult result = perform(HttpRequest::json("POST", server.url(), "{}"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, 429);
    EXPECT_FALSE(result->isSuccess());
    EXPECT_EQ(result->body, R"({"error":"slow down"})");
}

TEST(HttpClient, SilentServerIsReportedAsATimeOut) {
    TestServer server(TestServer::silentReply());
    HttpRequest request = HttpRequest::json("GET", server.url());
    request.timeout = std::chrono::milliseconds(150);
    const HttpResult result = perform(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::timedOut);
    EXPECT_EQ(result.error().message, "The request timed out after 150 ms");
}

TEST(HttpClient, RefusedConnectionIsAReadableError) {
    const int port = closedPort();
    const HttpResult result = perform(HttpRequest::json("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::connectionFailed);
    EXPECT_TRUE(result.error().message.starts_with("Could not connect to the server: ")) << result.error().message;
    EXPECT_NE(result.error().message.find(std::to_string(port)), std::string::npos) << result.error().message;
}

TEST(HttpClient, RequestsThatCouldSmuggleLinesOrUseOtherSchemesAreRefused) {
    HttpRequest badMethod = HttpRequest::json("GET / HTTP/1.1\r\nX:", "http://127.0.0.1:1/");
    HttpRequest badHeader = HttpRequest::json("GET", "http://127.0.0.1:1/");
    badHeader.headers.push_back({"X-Test", "a\r\nInjected: yes"});
    HttpRequest fileScheme = HttpRequest::json("GET", "file:///etc/passwd");
    HttpRequest noUrl;
    for (const HttpRequest& r : {badMethod, badHeader, fileScheme, noUrl}) {
        const HttpResult result = perform(r);
        ASSERT_FALSE(result.ok()) << r.url;
        EXPECT_EQ(errorCode(result.error()), HttpErrorCode::invalidRequest) << result.error().message;
    }
}

TEST(HttpClient, AnswerLargerThanTheLimitFails) {
    TestServer server({200, "OK", std::string(10000, 'x')});
    HttpRequest request = HttpRequest::json("GET", server.url());
    request.maxResponseBytes = 1000;
    const HttpResult result = perform(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::responseTooLarge);
}

TEST(HttpClient, BackgroundRequestsCompleteOnTheClientThread) {
    TestServer ok({201, "Created", R"({"id":1})"});
    TestServer silent(TestServer::silentReply());
    HttpClient client;
    std::promise<HttpResult> first;
    std::promise<HttpResult> second;
    const auto caller = std::this_thread::get_id();
    std::thread::id completionThread;
    HttpRequest slow = HttpRequest::json("GET", silent.url());
    slow.timeout = std::chrono::milliseconds(150);
    // The slow request goes first: the quick one must not wait behind it.
    client.send(slow, [&](HttpResult r) { second.set_value(std::move(r)); });
    client.send(HttpRequest::json("POST", ok.url(), "{}"), [&](HttpResult r) {
        completionThread = std::this_thread::get_id();
        first.set_value(std::move(r));
    });
    auto firstFuture = first.get_future();
    auto secondFuture = second.get_future();
    const HttpResult quick = firstFuture.get();
    EXPECT_EQ(secondFuture.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(quick.ok()) << quick.error().message;
    EXPECT_EQ(quick->status, 201);
    EXPECT_NE(completionThread, caller);
    const HttpResult timedOut = secondFuture.get();
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(errorCode(timedOut.error()), HttpErrorCode::timedOut);
}

TEST(HttpClient, CompletionRunsOnTheGivenRunLoop) {
    TestServer server({200, "OK", "[]"});
    auto loop = runtime::RunLoop::create();
    HttpClient client(loop);
    std::optional<HttpResult> result;
    std::thread::id completionThread;
    client.send(HttpRequest::json("GET", server.url()), [&](HttpResult r) {
        completionThread = std::this_thread::get_id();
        result = std::move(r);
    });
    for (int i = 0; i < 100 && !result; ++i) loop->runOnce(0.1);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(result->value().body, "[]");
    EXPECT_EQ(completionThread, std::this_thread::get_id());
}

TEST(HttpClient, DestroyingTheClientAbortsARunningRequestWithoutCallingBack) {
    TestServer silent(TestServer::silentReply());
    bool called = false;
    {
        HttpClient client;
        client.send(HttpRequest::json("GET", silent.url()), [&](HttpResult) { called = true; });
        // Once the request is on the wire, the destructor must not wait for the 30 s time-out.
        ASSERT_TRUE(silent.waitForRequest());
    }
    EXPECT_FALSE(called);
}

TEST(HttpClient, SettingTheCancelFlagEndsABlockingRequest) {
    TestServer silent(TestServer::silentReply());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    HttpRequest request = HttpRequest::json("GET", silent.url());
    request.cancelFlag = flag;
    std::thread canceller([&] {
        if (silent.waitForRequest()) flag->store(true);
    });
    // Without the flag this would wait for the 30 s time-out.
    const HttpResult result = perform(request);
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::cancelled);
}

}  // namespace
}  // namespace qv::http
