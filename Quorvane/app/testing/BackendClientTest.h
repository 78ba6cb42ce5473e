// What the tests of the back end's clients (the update check, the version
// gate) start from: a folder of their own with a defaults file, a run loop for
// the replies and an HTTP client.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/runtime/RunLoop.h"

namespace qv::testing {

class BackendClientTest : public ::testing::Test {
protected:
    explicit BackendClientTest(std::string folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}

    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / (folderPrefix_ + "-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        defaults_ = std::make_shared<Defaults>(dir_.string(), "standard.json");
        loop_ = runtime::RunLoop::create();
        client_ = std::make_shared<http::HttpClient>();
    }
    void TearDown() override {
        // The client's thread goes first: a reply still in flight may post to the loop.
        client_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<runtime::RunLoop> loop_;
    std::shared_ptr<http::HttpClient> client_;

private:
    std::string folderPrefix_;
};

}  // namespace qv::testing
