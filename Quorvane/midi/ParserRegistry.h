// ParserRegistry: the map from endpoint reference to that endpoint's parser,
// looked up by a receiving thread while the main thread adds and removes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qv {

class MessageParser;

class ParserRegistry {
public:
    ParserRegistry() = default;
    ParserRegistry(const ParserRegistry&) = delete;
    ParserRegistry& operator=(const ParserRegistry&) = delete;

    // Replaces any earlier parser of the endpoint.
    void setParser(std::shared_ptr<MessageParser> parser, std::uint32_t endpoint);
    // Null when the endpoint has none.
    std::shared_ptr<MessageParser> parser(std::uint32_t endpoint);
    void removeParser(std::uint32_t endpoint);
    void removeAllParsers();

private:
    std::map<std::uint32_t, std::shared_ptr<MessageParser>> parsers_;
    std::mutex lock_;
};

}  // namespace qv
