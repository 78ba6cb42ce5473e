#include "platform/text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace qv::text {
namespace {

// Calls `visit(end)` with the byte offset after each cluster until it returns false.
template <typename Visit>
void forEachBoundary(std::string_view text, Visit visit) {
    if (text.empty()) return;
    // Creating a break iterator loads rules; each thread keeps one.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !iterator) {
        utext_close(ut);
        // Without ICU's rules every byte stands alone rather than losing text.
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (!visit(i)) return;
        }
        return;
    }
    iterator->setText(ut, status);
    iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        if (!visit(static_cast<std::size_t>(end))) break;
    }
    // The iterator keeps its own shallow clone; it is reset before the next use.
    utext_close(ut);
}

}  // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    std::size_t start = 0;
    forEachBoundary(text, [&](std::size_t end) {
        clusters.push_back(text.substr(start, end - start));
        start = end;
        return true;
    });
    return clusters;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachBoundary(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    if (count == 0) return text.substr(0, 0);
    std::size_t seen = 0;
    std::size_t cut = text.size();
    forEachBoundary(text, [&](std::size_t end) {
        if (++seen < count) return true;
        cut = end;
        return false;
    });
    return text.substr(0, cut);
}

}  // namespace qv::text
