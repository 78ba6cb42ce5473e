/*
 * Runs perform() and HttpClient against real loopback sockets. Nearly every test starts a
 * LocalHttpServer with canned replies, sends it a request and checks the result, and one also
 * checks the bytes the server recorded. The first tests call perform() and block the test's own
 * thread. The later ones go through an HttpClient, whose completions arrive on its thread or on a
 * run loop, and the last one sets a cancel flag from a helper thread. Time-out, abort and cancel
 * are all produced by a reply that never comes.
 */
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/RunLoop.h"

namespace qv::http {
namespace {

using testing::LocalHttpServer;
using Reply = LocalHttpServer::Reply;

// The third field makes the server hold the connection without answering, so the 200 and the empty
// body are never sent.
const Reply kSilent{200, "", true};

std::string urlOf(const LocalHttpServer& server, const std::string& path = "/") {
    return server.baseURL() + path;
}

TEST(HttpClient, JsonPostSendsMethodHeadersAndBodyAndReturnsTheReply) {
    LocalHttpServer server({{200, R"({"reply":"hello"})"}});
    HttpRequest request = HttpRequest::json("POST", urlOf(server, "/v1/chat"), R"({"prompt":"hi"})");
    request.headers.push_back({"Authorization", "Bearer test-key"});
    const HttpResult result = perform(request);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->isSuccess());
    EXPECT_EQ(result->body, R"({"reply":"hello"})");
    // The server writes "Content-Type", so this lower-case lookup passes only if header() ignores
    // case.
    EXPECT_EQ(result->header("content-type"), "application/json");

    // No wait is needed: the server stores a request before it answers, and perform() has already
    // returned that answer.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server keeps head and body without the blank line between them. Putting it back lets the
    // last check show that the body follows the head directly and that nothing comes after it.
    const std::string seen = requests[0].head + "\r\n\r\n" + requests[0].body;
    EXPECT_TRUE(seen.starts_with("POST /v1/chat HTTP/1.1\r\n")) << seen;
    // The CRLF in the pattern pins the whole value: an added charset parameter would make this
    // fail.
    EXPECT_NE(seen.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(seen.find("Authorization: Bearer test-key\r\n"), std::string::npos);
    // curl can add "Expect: 100-continue" to a POST and hold the body back for a while; this
    // server never sends that interim reply.
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
    EXPECT_TRUE(seen.ends_with("\r\n\r\n{\"prompt\":\"hi\"}")) << seen;
}

TEST(HttpClient, NonSuccessStatusIsAnAnswerWithItsBody) {
    LocalHttpServer server({{429, R"({"error":"slow down"})"}});
    const HttpResult result = perform(HttpRequest::json("POST", urlOf(server), "{}"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    // 429 lies outside 200 to 299, so ok() is true while isSuccess() is false: the caller has to
    // look at both.
    EXPECT_EQ(result->status, 429);
    EXPECT_FALSE(result->isSuccess());
    EXPECT_EQ(result->body, R"({"error":"slow down"})");
}

TEST(HttpClient, SilentServerIsReportedAsATimeOut) {
    LocalHttpServer server({kSilent});
    HttpRequest request = HttpRequest::json("GET", urlOf(server));
    request.timeout = std::chrono::milliseconds(150);
    const HttpResult result = perform(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::timedOut);
    // The text must quote the request's own limit, here the 150 ms set above, not the 30000 ms
    // default.
    EXPECT_EQ(result.error().message, "The request timed out after 150 ms");
}

TEST(HttpClient, RefusedConnectionIsAReadableError) {
    // There is no server object here; closedPort() also sets no_proxy, so a proxy cannot answer in
    // its place.
    const int port = LocalHttpServer::closedPort();
    const HttpResult result = perform(HttpRequest::json("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::connectionFailed);
    EXPECT_TRUE(result.error().message.starts_with("Could not connect to the server: ")) << result.error().message;
    EXPECT_NE(result.error().message.find(std::to_string(port)), std::string::npos) << result.error().message;
}

TEST(HttpClient, RequestsThatCouldSmuggleLinesOrUseOtherSchemesAreRefused) {
    // Sent as it stands, the CR LF would end the request line early and start a header line of the
    // caller's making.
    HttpRequest badMethod = HttpRequest::json("GET / HTTP/1.1\r\nX:", "http://127.0.0.1:1/");
    HttpRequest badHeader = HttpRequest::json("GET", "http://127.0.0.1:1/");
    badHeader.headers.push_back({"X-Test", "a\r\nInjected: yes"});
    HttpRequest fileScheme = HttpRequest::json("GET", "file:///etc/passwd");
    // The URL stays empty, which must be refused as well.
    HttpRequest noUrl;
    for (const HttpRequest& r : {badMethod, badHeader, fileScheme, noUrl}) {
        const HttpResult result = perform(r);
        ASSERT_FALSE(result.ok()) << r.url;
        // The exact code matters: an attempt to connect that failed would also be an error, but
        // with another code.
        EXPECT_EQ(errorCode(result.error()), HttpErrorCode::invalidRequest) << result.error().message;
    }
}

TEST(HttpClient, AnswerLargerThanTheLimitFails) {
    LocalHttpServer server({{200, std::string(10000, 'x')}});
    HttpRequest request = HttpRequest::json("GET", urlOf(server));
    // The 10000-byte body is ten times this limit, so the transfer must fail, not return the first
    // 1000 bytes.
    request.maxResponseBytes = 1000;
    const HttpResult result = perform(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::responseTooLarge);
}

TEST(HttpClient, BackgroundRequestsCompleteOnTheClientThread) {
    // Two servers are needed because each handles one connection at a time: a silent reply would
    // block the quick request on a shared one.
    LocalHttpServer ok({{201, R"({"id":1})"}});
    LocalHttpServer silent({kSilent});
    HttpClient client;
    std::promise<HttpResult> first;
    std::promise<HttpResult> second;
    const auto caller = std::this_thread::get_id();
    std::thread::id completionThread;
    HttpRequest slow = HttpRequest::json("GET", urlOf(silent));
    slow.timeout = std::chrono::milliseconds(150);
    // The slow request goes first: the quick one must not wait behind it.
    client.send(slow, [&](HttpResult r) { second.set_value(std::move(r)); });
    client.send(HttpRequest::json("POST", urlOf(ok), "{}"), [&](HttpResult r) {
        // Written before set_value(), so the test's thread can read it without a lock once the
        // future's get() has returned.
        completionThread = std::this_thread::get_id();
        first.set_value(std::move(r));
    });
    auto firstFuture = first.get_future();
    auto secondFuture = second.get_future();
    const HttpResult quick = firstFuture.get();
    // A wait of zero only polls. The slow request must still be pending when the quick answer is
    // in, which shows that the two overlapped.
    EXPECT_EQ(secondFuture.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(quick.ok()) << quick.error().message;
    EXPECT_EQ(quick->status, 201);
    EXPECT_NE(completionThread, caller);
    const HttpResult timedOut = secondFuture.get();
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(errorCode(timedOut.error()), HttpErrorCode::timedOut);
}

TEST(HttpClient, CompletionRunsOnTheGivenRunLoop) {
    LocalHttpServer server({{200, "[]"}});
    auto loop = runtime::RunLoop::create();
    HttpClient client(loop);
    std::optional<HttpResult> result;
    std::thread::id completionThread;
    client.send(HttpRequest::json("GET", urlOf(server)), [&](HttpResult r) {
        completionThread = std::this_thread::get_id();
        result = std::move(r);
    });
    // The completion needs this thread to turn the loop. The cap of 100 turns makes a lost
    // completion fail at the next check instead of hanging the test.
    for (int i = 0; i < 100 && !result; ++i) loop->runOnce(0.1);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(result->value().body, "[]");
    EXPECT_EQ(completionThread, std::this_thread::get_id());
}

TEST(HttpClient, DestroyingTheClientAbortsARunningRequestWithoutCallingBack) {
    LocalHttpServer silent({kSilent});
    bool called = false;
    {
        // The inner scope destroys the client while the server still holds the connection, so it
        // is the client that ends the transfer.
        HttpClient client;
        client.send(HttpRequest::json("GET", urlOf(silent)), [&](HttpResult) { called = true; });
        // Once the request is on the wire, the destructor must not wait for the 30 s time-out.
        ASSERT_TRUE(silent.waitForRequests(1));
    }
    EXPECT_FALSE(called);
}

TEST(HttpClient, SettingTheCancelFlagEndsABlockingRequest) {
    LocalHttpServer silent({kSilent});
    auto flag = std::make_shared<std::atomic<bool>>(false);
    HttpRequest request = HttpRequest::json("GET", urlOf(silent));
    request.cancelFlag = flag;
    // perform() blocks this thread, so another one has to set the flag. It waits until the server
    // has read the request, which puts the cancel in the middle of the transfer.
    std::thread canceller([&] {
        if (silent.waitForRequests(1)) flag->store(true);
    });
    // Without the flag this would wait for the 30 s time-out.
    const HttpResult result = perform(request);
    // Joined before the first ASSERT, which may return from the test: destroying a thread that is
    // still joinable terminates the program.
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(errorCode(result.error()), HttpErrorCode::cancelled);
}

}  // namespace
}  // namespace qv::http
