/*
 * Keeps the parsers in a map behind one lock, held only for the map operation itself. A lookup
 * hands out a shared pointer, so a parser in use survives its removal or replacement here.
 */
#include "Quorvane/midi/ParserRegistry.h"

#include "Quorvane/midi/MessageParser.h"

namespace qv {

void ParserRegistry::setParser(std::shared_ptr<MessageParser> parser, std::uint32_t endpoint) {
    std::lock_guard guard(lock_);
    parsers_[endpoint] = std::move(parser);
}

std::shared_ptr<MessageParser> ParserRegistry::parser(std::uint32_t endpoint) {
    std::lock_guard guard(lock_);
    auto it = parsers_.find(endpoint);
    return it == parsers_.end() ? nullptr : it->second;
}

void ParserRegistry::removeParser(std::uint32_t endpoint) {
    std::lock_guard guard(lock_);
    parsers_.erase(endpoint);
}

void ParserRegistry::removeAllParsers() {
    std::lock_guard guard(lock_);
    parsers_.clear();
}

}  // namespace qv
