/*
 * Both tags start the same way: the name is upper-cased, split into words of grapheme clusters,
 * and reduced to a list of letters plus the digits of one word. They differ only in the letters,
 * taken from a single chosen word or one from each word. withDigits then fits the letters into
 * what the digits leave of four places. Words and parts are views into the upper-cased string, so
 * that string has to outlive them until join copies the text out.
 */
#include "kestrul/core/AbbreviatedDeviceName.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"

namespace qv::kestrul {
namespace {

// Words that name the kind of device rather than the device.
bool isStopWord(const std::string& word) {
    // Compared as whole upper-cased words, so USB is skipped but USB2 is not.
    static constexpr std::array<std::string_view, 18> kStopWords = {
        "MIDI",     "USB",    "AUDIO",   "DEVICE", "PORT", "IN",      "OUT",  "INTERFACE", "CONTROLLER",
        "KEYBOARD", "DRIVER", "VIRTUAL", "IAC",    "BUS",  "THROUGH", "THRU", "INPUT",     "OUTPUT"};
    return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

bool isVowel(std::string_view c) {
    // Only these five plain capitals count; Y, accented vowels and other scripts stay in the
    // skeleton.
    return c == "A" || c == "E" || c == "I" || c == "O" || c == "U";
}

struct Character {
    std::string_view text;
    bool letter = false;
    bool digit = false;
};

using Word = std::vector<Character>;

// The limit counts clusters, not bytes, so a cut never splits a multi-byte character.
std::string join(const std::vector<std::string_view>& parts, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < limit; ++i) out += parts[i];
    return out;
}

// Words of the upper-cased name: runs of letters and digits; everything else
// separates. They point into `upper`.
std::vector<Word> wordsOf(const std::string& upper) {
    std::vector<Word> words;
    Word current;
    for (std::string_view cluster : text::graphemeClusters(upper)) {
        Character c{cluster, text::isLetter(cluster), text::hasNumericValue(cluster)};
        if (!c.letter && !c.digit) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from vector has no guaranteed content, so it is emptied before the next word
            // starts.
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

bool hasLetter(const Word& w) {
    return std::any_of(w.begin(), w.end(), [](auto& c) { return c.letter; });
}
bool hasDigit(const Word& w) {
    return std::any_of(w.begin(), w.end(), [](auto& c) { return c.digit; });
}

// The digits of the first word that has any.
std::vector<std::string_view> firstDigits(const std::vector<Word>& words) {
    std::vector<std::string_view> digits;
    if (auto it = std::find_if(words.begin(), words.end(), hasDigit); it != words.end())
        for (const auto& c : *it)
            if (c.digit) digits.push_back(c.text);
    return digits;
}

// `letters` cut to leave room for the digits, then the digits whole.
std::string withDigits(const std::vector<std::string_view>& letters, const std::vector<std::string_view>& digits) {
    if (digits.empty()) return join(letters, 4);
    // Sizes are unsigned, so five digits would wrap 4 - 5 to a huge room; from four digits on, no
    // letters are kept.
    const std::size_t room = digits.size() >= 4 ? 0 : 4 - digits.size();
    return join(letters, room) + join(digits, digits.size());
}

}  // namespace

std::string abbreviatedDeviceName(std::string_view name) {
    const std::string upper = text::upperCasedRoot(name);
    const std::vector<Word> words = wordsOf(upper);
    auto spelled = [](const Word& w) {
        std::string s;
        for (const auto& c : w) s += c.text;
        return s;
    };

    const Word* chosen = nullptr;
    for (const auto& w : words) {
        if (hasLetter(w) && !isStopWord(spelled(w))) {
            chosen = &w;
            break;
        }
    }
    // With nothing but stop words, the first word holding a letter serves: "MIDI Keyboard" picks
    // MIDI and gives MD.
    if (chosen == nullptr) {
        if (auto it = std::find_if(words.begin(), words.end(), hasLetter); it != words.end()) chosen = &*it;
    }

    std::vector<std::string_view> skeleton;
    if (chosen != nullptr) {
        for (const auto& c : *chosen) {
            if (!c.letter) continue;
            // The first letter stays even if it is a vowel: ORGAN gives O, R, G, N.
            if (skeleton.empty() || !isVowel(c.text)) skeleton.push_back(c.text);
        }
    }
    // The digits may come from another word than the letters: "Lumen MK3 MIDI" joins LMN with the
    // 3 of MK3.
    return withDigits(skeleton, firstDigits(words));
}

std::string initialledDeviceName(std::string_view name) {
    const std::string upper = text::upperCasedRoot(name);
    const std::vector<Word> words = wordsOf(upper);
    std::vector<std::string_view> initials;
    for (const auto& w : words)
        for (const auto& c : w)
            if (c.letter) {
                initials.push_back(c.text);
                // One letter per word, even behind a digit; a word of digits alone adds none, so
                // "Granite Step 37" gives GS37.
                break;
            }
    return withDigits(initials, firstDigits(words));
}

}  // namespace qv::kestrul
