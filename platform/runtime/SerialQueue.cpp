#include "platform/runtime/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace qv::runtime {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), loop_(RunLoop::create()) {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    thread_ = std::thread([&, loop = loop_, name = label_.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        loop->runOnce(0);  // binds the loop to this thread before anyone asks
        {
            // Notify under the lock: the constructor frees m and cv once it sees started.
            std::lock_guard lock(m);
            started = true;
            cv.notify_one();
        }
        loop->run();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
}

SerialQueue::~SerialQueue() {
    loop_->stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::sync(const Block& block) {
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    loop_->post([&] {
        block();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    // A stopped queue drops the block; don't wait forever for it.
    while (!done && !loop_->isStopped()) cv.wait_for(lock, std::chrono::milliseconds(50));
}

}  // namespace qv::runtime
