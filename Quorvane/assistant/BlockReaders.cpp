/*
 * Reads the body of a block whose lines open with the labels low, high, on or off. One reader
 * gathers the text of each section, the other takes just the channels given in the parentheses of
 * low and high. Both work on trimmed, non-empty lines.
 */
#include "Quorvane/assistant/BlockReaders.h"

#include <algorithm>

#include "Quorvane/assistant/DSLText.h"
#include "Quorvane/assistant/ParamReadings.h"
#include "platform/text/Graphemes.h"

namespace qv::dsl {
namespace {

bool isLabel(std::string_view text) {
    return text == "low" || text == "high" || text == "on" || text == "off";
}

// Without a parenthesis the find gives npos and the whole text is taken, so "low" and "low(ch: 2)"
// both yield "low".
std::string sectionName(std::string_view before) {
    const auto paren = before.find('(');
    return trim(before.substr(0, paren));
}

std::vector<std::string> trimmedLines(std::string_view body) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto feed = body.find('\n', start);
        // On the last line feed is npos; the oversized count is cut to the end of the body by
        // substr.
        auto line = trim(body.substr(start, feed - start));
        if (!line.empty()) lines.push_back(std::move(line));
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

}  // namespace

std::optional<std::size_t> sectionHeaderColon(std::string_view line) {
    // Depth keeps colons inside parentheses from ending the header: in "low(ch: 2): arp" the first
    // is at depth 1 and is skipped, the second is at depth 0 and is returned.
    long depth = 0;
    for (const auto c : text::graphemeClusters(line)) {
        if (c == "(") {
            ++depth;
        } else if (c == ")") {
            --depth;
        } else if (c == ":" && depth == 0) {
            // Clusters are views into the line, so the pointer difference is a byte offset fit for
            // substr.
            const auto at = static_cast<std::size_t>(c.data() - line.data());
            if (isLabel(sectionName(line.substr(0, at)))) return at;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parseSections(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> sections;
    std::optional<std::pair<std::string, std::string>> open;
    auto store = [&] {
        if (!open) return;
        // A repeated label keeps its first position but takes the later text.
        auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == open->first; });
        if (it == sections.end()) {
            sections.push_back(std::move(*open));
        } else {
            it->second = std::move(open->second);
        }
        // Moving from the pair leaves the optional engaged, so it has to be cleared explicitly.
        open.reset();
    };
    for (const auto& line : trimmedLines(body)) {
        // A header closes the section before it. Other lines join the open section after a space,
        // and those ahead of the first header are dropped.
        if (const auto colon = sectionHeaderColon(line)) {
            store();
            open = std::pair{sectionName(std::string_view(line).substr(0, *colon)),
                             trim(std::string_view(line).substr(*colon + 1))};
        } else if (open) {
            open->second += " ";
            open->second += line;
        }
    }
    // No header follows the last section, so it is stored here.
    store();
    return sections;
}

std::map<std::string, std::int64_t> parseSplitSectionChannels(std::string_view body) {
    std::map<std::string, std::int64_t> channels;
    for (const auto& line : trimmedLines(body)) {
        for (const std::string_view name : {"low", "high"}) {
            const std::string opener = std::string(name) + "(";
            if (!line.starts_with(opener)) continue;
            // The label's length is also the index of its opening parenthesis: 3 for "low(".
            const auto close = matchingBracketIndex(line, name.size());
            if (!close) continue;
            const auto params = parseParams(std::string_view(line).substr(opener.size(), *close - opener.size()));
            const auto ch = std::find_if(params.begin(), params.end(), [](const Param& p) { return p.key == "ch"; });
            if (ch == params.end()) continue;
            // An unreadable channel adds no entry; a later line with the same label overwrites the
            // earlier channel.
            if (const auto channel = readChannel(ch->value)) channels[std::string(name)] = *channel;
        }
    }
    return channels;
}

}  // namespace qv::dsl
