// Test helper: an HTTP/1.1 server on 127.0.0.1 and an ephemeral port, one
// connection at a time. Each request (head and Content-Length body) is kept;
// it is answered with the next canned reply (the last one repeats), or held
// open without an answer for a silent reply.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::http::testing {

// The constructor starts one thread that runs serve(), and tests talk to it through requests() and
// waitForRequests(). The mutex guards the recorded requests. The destructor stops the thread
// through a pipe, so a server can be destroyed even while it holds a silent connection open.
class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool silent = false;  // read the request, never answer
    };
    struct Request {
        std::string head;  // request line and headers, CRLF-separated
        std::string body;
        std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
        // The value of the first header of that name (as the client wrote it), or "".
        std::string header(const std::string& name) const {
            // The leading CRLF ties the match to the start of a header line, so the request line
            // is never searched as a header.
            const auto at = head.find("\r\n" + name + ": ");
            if (at == std::string::npos) return {};
            // The 4 covers the CRLF before the name and the ": " after it.
            const auto start = at + name.size() + 4;
            // The last header has no CRLF after it in `head`; find() then gives npos and substr()
            // runs to the end.
            return head.substr(start, head.find("\r\n", start) - start);
        }
    };

    explicit LocalHttpServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
        // A proxy from the environment must not stand between a test and its server.
        ::setenv("no_proxy", "127.0.0.1", 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which asks the system for a free one; getsockname() below reads back
        // which it chose.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        [[maybe_unused]] int piped = ::pipe2(stopPipe_, O_CLOEXEC);
        // Started last, because serve() uses the listening socket and the pipe at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpServer() {
        char c = 0;
        // Nobody reads this byte, so the pipe stays readable and each later poll in serve() sees
        // the stop as well.
        [[maybe_unused]] auto n = ::write(stopPipe_[1], &c, 1);
        // Joined before the descriptors are closed, since the thread may still be polling them.
        thread_.join();
        ::close(listenFd_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can go through it while the server
        // records more.
        return requests_;
    }
    // Blocks until `count` requests have been read (at most 10 s).
    bool waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return received_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
    }

    // A port on which nothing listens: bound, then released.
    static int closedPort() {
        ::setenv("no_proxy", "127.0.0.1", 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        // The port was bound but never listened on, so a connection to it is refused unless
        // another process takes it in the meantime.
        return ntohs(addr.sin_port);
    }

private:
    // True when `fd` has data, a waiting connection or a hang-up to read. False after 10 s, on a
    // poll error or once the destructor has written to the pipe; a stop wins even when `fd` is
    // ready too.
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
            // npos keeps the read loop going until the head is complete and the real total is
            // known.
            std::size_t needed = std::string::npos;
            std::size_t headEnd = std::string::npos;
            char buffer[4096];
            while (data.size() < needed && waitReadable(conn)) {
                const ssize_t n = ::read(conn, buffer, sizeof buffer);
                if (n <= 0) break;
                data.append(buffer, static_cast<std::size_t>(n));
                // Searches all the data so far, so a blank line split between two reads is still
                // found; once found, it is not looked for again.
                if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    std::size_t length = 0;
                    const auto at = data.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ". The position check ignores the same
                    // text inside a body, and without the header the body counts as empty.
                    if (at != std::string::npos && at < headEnd) length = std::stoul(data.substr(at + 16));
                    // With a head of 100 bytes and a length of 15, the request is complete at 100
                    // + 4 + 15 = 119 bytes.
                    needed = headEnd + 4 + length;
                }
            }
            Reply reply;
            {
                // The request is recorded before any answer goes out, so a test that has its reply
                // also finds the request.
                std::lock_guard lock(mutex_);
                Request r;
                r.head = data.substr(0, headEnd == std::string::npos ? data.size() : headEnd);
                if (headEnd != std::string::npos) r.body = data.substr(headEnd + 4);
                requests_.push_back(std::move(r));
                if (!replies_.empty()) {
                    // With two replies, the third request has next_ at 2 and gets min(2, 1) = 1,
                    // the last one. With no replies at all, the default 200 with an empty body is
                    // sent.
                    reply = replies_[std::min(next_, replies_.size() - 1)];
                    ++next_;
                }
            }
            received_.notify_all();
            if (reply.silent) {
                char c;
                // Discards what arrives until the client closes, the server is stopped or 10 s
                // pass without data.
                while (waitReadable(conn) && ::read(conn, &c, 1) > 0) {
                }
            } else {
                const std::string answer =
                    "HTTP/1.1 " + std::to_string(reply.status) +
                    " Reply\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + reply.body;
                [[maybe_unused]] auto n = ::write(conn, answer.data(), answer.size());
            }
            ::close(conn);
        }
    }

    std::vector<Reply> replies_;
    // Used only by the server thread, like replies_ once that thread has started.
    std::size_t next_ = 0;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable received_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace qv::http::testing
