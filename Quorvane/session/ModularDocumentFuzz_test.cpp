// Random damage to a rich document: the reader must never crash and every
// failure must carry a message. Fixed seed, so a failure reproduces.
#include <gtest/gtest.h>

#include <random>

#include "Quorvane/session/ModularDocument.h"
#include "Quorvane/session/testing/SampleDocuments.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using Doc = ModularDocument;

// Replaces one randomly chosen value anywhere in the tree with a value of
// another kind, or deletes it.
void mutateTree(json::Json& root, std::mt19937& rng) {
    std::vector<json::Json*> all;
    std::vector<std::pair<json::Json*, std::string>> members;
    auto walk = [&](auto&& self, json::Json& v) -> void {
        all.push_back(&v);
        if (v.is_object()) {
            for (auto& [k, child] : v.items()) {
                members.emplace_back(&v, k);
                self(self, child);
            }
        } else if (v.is_array()) {
            for (auto& child : v) self(self, child);
        }
    };
    walk(walk, root);
    const json::Json replacements[] = {nullptr,
                                       true,
                                       -1,
                                       65536,
                                       4294967296LL,
                                       1.5,
                                       -1e308,
                                       "",
                                       "zz",
                                       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                       json::Json::array(),
                                       json::Json::object()};
    if (rng() % 3 == 0 && !members.empty()) {
        auto& [owner, key] = members[rng() % members.size()];
        owner->erase(key);
        return;
    }
    *all[rng() % all.size()] = replacements[rng() % std::size(replacements)];
}

void mutateText(std::string& text, std::mt19937& rng) {
    const char alphabet[] = "{}[]\",:0123456789.-eE+ntrufalse\\u00=/ \x80\xff";
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
            case 0:
                text[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
                break;
            case 1:
                text.erase(at, 1 + rng() % 8);
                break;
            default:
                text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
                break;
        }
    }
}

// Decodes `count` damaged copies of a rich document; every failure carries a
// message and whatever reads writes again and reads back the same. Returns
// the failures and successes seen.
std::pair<int, int> decodeDamaged(bool damageTree, unsigned seed, int count) {
    const std::string original = Doc::encode(testing::richDocument(6)).valueOr("");
    EXPECT_FALSE(original.empty());
    const auto tree = *json::parse(original);
    std::mt19937 rng(seed);
    int failures = 0;
    int successes = 0;
    for (int i = 0; i < count; ++i) {
        std::string text;
        if (damageTree) {
            auto t = tree;
            for (unsigned n = 1 + rng() % 3; n > 0; --n) mutateTree(t, rng);
            text = json::dump(t);
        } else {
            text = original;
            mutateText(text, rng);
        }
        auto d = Doc::decode(text);
        if (!d.ok()) {
            ++failures;
            EXPECT_FALSE(d.error().message.empty()) << text;
            continue;
        }
        ++successes;
        auto again = Doc::encode(*d);
        if (!again.ok()) {
            ADD_FAILURE() << again.error().message;
            break;
        }
        auto back = Doc::decode(*again);
        if (!back.ok()) {
            ADD_FAILURE() << back.error().message;
            break;
        }
        EXPECT_EQ(*back, *d);
    }
    return {failures, successes};
}

// Batches of 500 damaged copies, each with its own seed, so that every test
// stays well inside the per-test time limit of a sanitizer build on a slow,
// busy machine (2,000 trees took 30 s on one loaded core there).
class DamagedTrees : public ::testing::TestWithParam<unsigned> {};
class DamagedTexts : public ::testing::TestWithParam<unsigned> {};

TEST_P(DamagedTrees, FailCleanlyOrReadBack) {
    const auto [failures, successes] = decodeDamaged(true, GetParam(), 500);
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

TEST_P(DamagedTexts, FailCleanlyOrReadBack) {
    const auto [failures, successes] = decodeDamaged(false, GetParam(), 500);
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

INSTANTIATE_TEST_SUITE_P(ModularDocumentFuzz, DamagedTrees,
                         ::testing::Values(20240611u, 20240621u, 20240631u, 20240641u));
INSTANTIATE_TEST_SUITE_P(ModularDocumentFuzz, DamagedTexts,
                         ::testing::Values(20240612u, 20240622u, 20240632u, 20240642u));

}  // namespace
}  // namespace qv
