#include "QuorvaneCore/EndpointChannelState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "QuorvaneCore/ChordData.h"
#include "platform/log/SystemLog.h"

namespace qv {
namespace {

const SystemLog& dashboardLog() {
    static const SystemLog log("com.velmorra.quorvane.core", "Dashboard");
    return log;
}

clock::HostTime ticksFor(double seconds) {
    const auto tb = clock::timebase();
    const auto nanos = static_cast<std::uint64_t>(seconds * 1e9);
    return nanos * tb.denom / tb.numer;
}

struct ScaleProfile {
    const char* name;
    std::array<double, 12> weights;
};

// The first two rows are the Krumhansl-Kessler major and minor key profiles.
constexpr std::array<ScaleProfile, 17> kScaleProfiles{{
    {"Major", {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88}},
    {"Minor", {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17}},
    {"Harm Min", {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 2.29, 4.50}},
    {"Melodic Min", {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 2.39, 3.66, 2.29, 4.50}},
    {"Dorian", {6.33, 2.23, 3.48, 5.19, 2.33, 4.38, 2.52, 5.19, 2.39, 3.66, 4.09, 2.29}},
    {"Phrygian", {6.33, 4.09, 2.23, 3.48, 2.33, 4.38, 2.52, 5.19, 3.66, 2.39, 3.66, 2.29}},
    {"Lydian", {6.35, 2.23, 3.48, 2.33, 4.38, 2.29, 4.52, 5.19, 2.39, 3.66, 2.29, 2.88}},
    {"Mixolydian", {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 4.09, 2.29}},
    {"Locrian", {6.33, 3.48, 2.23, 3.48, 2.33, 4.38, 4.52, 2.52, 3.66, 2.39, 3.66, 2.29}},
    {"Maj Pent", {6.35, 0.5, 3.48, 0.5, 4.38, 0.5, 0.5, 5.19, 0.5, 3.66, 0.5, 0.5}},
    {"Min Pent", {6.33, 0.5, 0.5, 5.38, 0.5, 3.53, 0.5, 4.75, 0.5, 0.5, 3.34, 0.5}},
    {"Blues", {6.33, 0.5, 0.5, 5.38, 0.5, 3.53, 3.0, 4.75, 0.5, 0.5, 3.34, 0.5}},
    {"Whole Tone", {5.5, 0.3, 5.0, 0.3, 5.0, 0.3, 5.0, 0.3, 5.0, 0.3, 5.0, 0.3}},
    {"Hungarian", {6.5, 0.5, 3.8, 5.0, 0.5, 0.5, 4.8, 5.0, 3.5, 0.5, 0.5, 4.5}},
    {"Phryg Dom", {6.5, 4.0, 0.5, 0.5, 4.5, 4.0, 0.5, 5.0, 3.8, 0.5, 3.5, 0.5}},
    {"Dim WH", {5.5, 2.0, 4.5, 2.0, 4.5, 2.0, 4.5, 2.0, 4.5, 2.0, 4.5, 2.0}},
    {"Dim HW", {5.5, 4.5, 2.0, 4.5, 2.0, 4.5, 2.0, 4.5, 2.0, 4.5, 2.0, 4.5}},
}};

// The same weights in hundredths, the unit every weight is given in, with
// four zeros after them so that sixteen can be read at once.
constexpr std::array<std::array<std::int16_t, 16>, kScaleProfiles.size()> kScaleHundredths = [] {
    std::array<std::array<std::int16_t, 16>, kScaleProfiles.size()> out{};
    for (std::size_t t = 0; t < kScaleProfiles.size(); ++t) {
        for (std::size_t k = 0; k < 12; ++k)
            out[t][k] = static_cast<std::int16_t>(kScaleProfiles[t].weights[k] * 100.0 + 0.5);
    }
    return out;
}();
static_assert(
    [] {
        for (std::size_t t = 0; t < kScaleProfiles.size(); ++t) {
            for (std::size_t k = 0; k < 12; ++k) {
                if (kScaleHundredths[t][k] / 100.0 != kScaleProfiles[t].weights[k]) return false;
            }
        }
        return true;
    }(),
    "every scale weight is a whole number of hundredths");

// The weight of the note at place i of count recent notes, oldest first.
double placeWeight(std::size_t i, std::size_t count) {
    return 0.3 + 0.7 * static_cast<double>(i) / static_cast<double>(count - 1);
}

// The whole-number histogram, twice over and then zeros, and the sums of
// each key of one scale: sums[root] = sum over k of weights[k] * classes[root + k].
using WholeClasses = std::array<std::int16_t, 32>;

void keySums(const std::array<std::int16_t, 16>& weights, const WholeClasses& classes, std::array<int, 12>& sums) {
#if defined(__SSE2__)
    // Eight products a step, summed in pairs: each key is two steps, and four
    // keys' lanes are folded together into one row of sums.
    const auto load = [](const std::int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const __m128i low = load(weights.data());
    const __m128i high = load(weights.data() + 8);
    for (std::size_t root = 0; root < 12; root += 4) {
        __m128i lanes[4];
        for (std::size_t j = 0; j < 4; ++j) {
            const std::int16_t* at = classes.data() + root + j;
            lanes[j] = _mm_add_epi32(_mm_madd_epi16(load(at), low), _mm_madd_epi16(load(at + 8), high));
        }
        const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(lanes[0], lanes[1]), _mm_unpackhi_epi32(lanes[0], lanes[1]));
        const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(lanes[2], lanes[3]), _mm_unpackhi_epi32(lanes[2], lanes[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data() + root),
                         _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)));
    }
#else
    for (std::size_t root = 0; root < 12; ++root) {
        int sum = 0;
        for (std::size_t k = 0; k < 12; ++k) sum += weights[k] * classes[root + k];
        sums[root] = sum;
    }
#endif
}

// Each scale's sum and the inverse root of its spread, in hundredths.
struct ScaleWhole {
    std::int64_t sum = 0;
    double inverseRootSpread = 0.0;
};

const std::array<ScaleWhole, kScaleProfiles.size()>& scaleWholes() {
    static const auto wholes = [] {
        std::array<ScaleWhole, kScaleProfiles.size()> out{};
        for (std::size_t t = 0; t < kScaleProfiles.size(); ++t) {
            std::int64_t squares = 0;
            for (std::size_t k = 0; k < 12; ++k) {
                out[t].sum += kScaleHundredths[t][k];
                squares += std::int64_t{kScaleHundredths[t][k]} * kScaleHundredths[t][k];
            }
            out[t].inverseRootSpread = 1.0 / std::sqrt(static_cast<double>(12 * squares - out[t].sum * out[t].sum));
        }
        return out;
    }();
    return wholes;
}

}  // namespace

const std::vector<EndpointChannelState::ScaleTemplate>& EndpointChannelState::scaleTemplates() {
    static const std::vector<ScaleTemplate> templates = [] {
        std::vector<ScaleTemplate> out;
        out.reserve(kScaleProfiles.size());
        for (const auto& profile : kScaleProfiles) {
            ScaleTemplate t{profile.name, profile.weights, 0, 0.0, 0.0};
            double squares = 0.0;
            for (double w : profile.weights) {
                if (w > 1.0) ++t.tones;
                t.sum += w;
                squares += w * w;
            }
            t.spread = 12.0 * squares - t.sum * t.sum;
            out.push_back(std::move(t));
        }
        return out;
    }();
    return templates;
}

std::uint8_t EndpointChannelState::PitchClassState::maxPressure() const {
    std::uint8_t m = 0;
    for (const auto& [note, e] : noteExpression) m = std::max(m, e.pressure);
    return m;
}

std::uint8_t EndpointChannelState::PitchClassState::maxSlide() const {
    std::uint8_t m = 0;
    for (const auto& [note, e] : noteExpression) m = std::max(m, e.slide);
    return m;
}

std::int16_t EndpointChannelState::PitchClassState::avgBend() const {
    if (noteExpression.empty()) return 0;
    long sum = 0;
    for (const auto& [note, e] : noteExpression) sum += e.pitchBend;
    return static_cast<std::int16_t>(sum / static_cast<long>(noteExpression.size()));
}

EndpointChannelState::EndpointChannelState(DashboardKey key) : key_(std::move(key)) {}

std::shared_ptr<EndpointChannelState> EndpointChannelState::create(DashboardKey key) {
    return std::make_shared<EndpointChannelState>(std::move(key));
}

void EndpointChannelState::processVoice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, int sourceChannel) {
    switch (status >> 4) {
        case 0x8:
            noteOff(d1, d2, sourceChannel);
            break;
        case 0x9:
            if (d2 != 0) {
                noteOn(d1, d2, sourceChannel);
            } else {
                noteOff(d1, d2, sourceChannel);
            }
            break;
        case 0xA:
            polyAftertouch = d2;
            appendSample(d2 / 127.0, polyAftertouchHistory);
            break;
        case 0xB:
            controlChange(d1, d2, sourceChannel);
            break;
        case 0xD:
            channelPressure = d1;
            appendSample(d1 / 127.0, channelPressureHistory);
            if (auto* e = expressionForChannel(sourceChannel)) e->pressure = d1;
            break;
        case 0xE: {
            const int v = d1 + 128 * d2;
            pitchBend = static_cast<std::int16_t>(v - 8192);
            appendSample(v / 16383.0, pitchBendHistory);
            if (auto* e = expressionForChannel(sourceChannel)) e->pitchBend = static_cast<std::int16_t>(v - 8192);
            break;
        }
        default:
            break;  // program change and anything else
    }
}

EndpointChannelState::NoteExpression* EndpointChannelState::expressionForChannel(int sourceChannel) {
    if (!inMPEContext(sourceChannel)) return nullptr;
    const auto it = mpeChannelNote.find(sourceChannel);
    if (it == mpeChannelNote.end()) return nullptr;
    const std::uint8_t note = it->second;
    return &pitchClasses[note % 12].noteExpression[note];
}

void EndpointChannelState::noteOn(std::uint8_t note, std::uint8_t velocity, int sourceChannel) {
    auto& pc = pitchClasses[note % 12];
    pc.heldOctaves.insert(note / 12);
    pc.maxVelocity = std::max(pc.maxVelocity, velocity);
    pc.lastNoteOnTime = clock::hostTimeNow();
    if (inMPEContext(sourceChannel)) {
        mpeChannelNote[sourceChannel] = note;
        pc.noteExpression[note] = NoteExpression{};
    }
    recentNotes.push_back(note);
    if (recentNotes.size() > maxRecentNotes) recentNotes.erase(recentNotes.begin());

    chordDirty = true;
    scaleDirty = true;
    updateChord();
    updateScale();
    chordDirty = false;
    scaleDirty = false;
    const double t = clock::mediaTimeNow();
    lastChordRun = t;
    lastScaleRun = t;
}

void EndpointChannelState::noteOff(std::uint8_t note, std::uint8_t velocity, int sourceChannel) {
    auto& pc = pitchClasses[note % 12];
    // Falling silent, the class held at most this octave: its release reuses
    // the last one's storage, which each note-off of a busy stream would
    // otherwise allocate anew.
    const int octave = note / 12;
    const bool heldHere = pc.heldOctaves.erase(octave) > 0;
    if (inMPEContext(sourceChannel)) {
        mpeChannelNote.erase(sourceChannel);
        pc.noteExpression.erase(note);
    }
    if (pc.heldOctaves.empty()) {
        pc.releaseOctaves.clear();
        if (heldHere) pc.releaseOctaves.push_back(octave);
        pc.releaseTime = clock::hostTimeNow();
        pc.releaseVelocity = velocity;
        pc.maxVelocity = 0;
        pc.noteExpression.clear();
    }
    chordDirty = true;
    updateChord();
    chordDirty = false;
    lastChordRun = clock::mediaTimeNow();
}

void EndpointChannelState::controlChange(std::uint8_t cc, std::uint8_t value, int sourceChannel) {
    if (cc == 1) {
        modWheel = value;
        appendSample(value / 127.0, modWheelHistory);
    } else if (cc == 64) {
        sustainOn = value > 63;
    } else if (cc == 74) {
        if (auto* e = expressionForChannel(sourceChannel)) e->slide = value;
    }
    updateControllerSlot(cc, value);
}

void EndpointChannelState::appendSample(double value, History& history) {
    const clock::HostTime t = clock::hostTimeNow();
    history.push_back({t, value});
    ++chartGeneration;
    const clock::HostTime window = ticksFor(chartWindowSeconds);
    const clock::HostTime cutoff = t >= window ? t - window : 0;
    // The newest sample always stays, however old, until another arrives.
    std::size_t drop = 0;
    while (history.size() - drop >= 2 && history[drop].time < cutoff) ++drop;
    if (history.size() - drop > maxSamples) drop = history.size() - maxSamples;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
}

void EndpointChannelState::updateControllerSlot(int cc, std::uint8_t value) {
    const clock::HostTime t = clock::hostTimeNow();
    for (std::size_t i = 0; i < ccSlots.size(); ++i) {
        if (ccSlots[i].ccNumber == cc) {
            ccSlots[i].value = value;
            ccSlots[i].lastActivity = t;
            appendSample(value / 127.0, ccSlotHistory[i]);
            return;
        }
    }
    const int color = nextColorIndex;
    nextColorIndex = (nextColorIndex + 1) % ccColorCount;

    std::size_t target = ccSlots.size();
    for (std::size_t i = 0; i < ccSlots.size() && target == ccSlots.size(); ++i) {
        if (ccSlots[i].isEmpty()) target = i;
    }
    if (target == ccSlots.size()) {
        // All in use: the least recently active slot, lowest index among equals.
        target = 0;
        for (std::size_t i = 1; i < ccSlots.size(); ++i) {
            if (ccSlots[i].lastActivity < ccSlots[target].lastActivity) target = i;
        }
    }
    ccSlots[target] = CCSlot{cc, value, t, color};
    ccSlotHistory[target] = History{{t, value / 127.0}};
}

void EndpointChannelState::updateChord() {
    std::vector<int> pcs;
    int bass = -1;
    for (int pc = 0; pc < 12; ++pc) {
        const auto& held = pitchClasses[pc].heldOctaves;
        if (held.empty()) continue;
        pcs.push_back(pc);
        const int lowest = *held.begin() * 12 + pc;
        if (bass < 0 || lowest < bass) bass = lowest;
    }
    if (pcs.size() < 2) {
        detectedChord.clear();
        return;
    }
    if (auto name = ChordData::detectChordName(pcs, bass)) {
        detectedChord = std::move(*name);
        return;
    }
    const auto& names = ChordData::noteNames();
    std::string joined;
    for (int pc : pcs) {
        if (!joined.empty()) joined += ' ';
        joined += names[static_cast<std::size_t>(pc)];
    }
    detectedChord = std::move(joined);
}

void EndpointChannelState::clearScale() {
    detectedScale.clear();
    pendingScale.clear();
    currentScaleScore = 0.0;
    switchCount = 0;
}

EndpointChannelState::ScaleFit EndpointChannelState::fitScale(std::span<const std::uint8_t> notes) {
    ScaleFit fit;
    const std::size_t n = notes.size();
    if (n < 2) return fit;
    auto& h = fit.histogram;
    std::array<bool, 12> present{};
    int lowest = notes.front();
    // A note's weight depends on its place and the count alone: up to the
    // recent notes' count they are worked out once.
    static const auto placeWeights = [] {
        std::array<std::array<double, maxRecentNotes>, maxRecentNotes + 1> out{};
        for (std::size_t count = 2; count <= maxRecentNotes; ++count) {
            for (std::size_t i = 0; i < count; ++i) out[count][i] = placeWeight(i, count);
        }
        return out;
    }();
    for (std::size_t i = 0; i < n; ++i) {
        const int m = notes[i];
        h[m % 12] += n <= maxRecentNotes ? placeWeights[n][i] : placeWeight(i, n);
        present[m % 12] = true;
        lowest = std::min(lowest, m);
    }
    h[lowest % 12] += 2.5;
    h[static_cast<std::size_t>(std::max_element(h.begin(), h.end()) - h.begin())] += 1.0;

    fit.distinct = static_cast<int>(std::count(present.begin(), present.end(), true));
    double sumH = 0.0;
    double squaresH = 0.0;
    for (double v : h) {
        sumH += v;
        squaresH += v * v;
    }
    const double spreadH = 12.0 * squaresH - sumH * sumH;

    // Every note-on runs this, so the twelve keys of each scale are ranked in
    // integers: the weights are given in hundredths and each note adds
    // (3(n-1) + 7i) / (10(n-1)) to its class, so hundredths times 10(n-1)
    // times the histogram are whole numbers and their sums are exact. Within
    // a scale the keys share the divisor and the bonus, so the key with the
    // largest exact sum is the one whose correlation is largest; two sums
    // that differ differ by at least 1/(1000(n-1)) of the histogram's units,
    // far more than the doubles' rounding, so their correlations compare the
    // same way as doubles. Only the keys tied at the top are correlated in
    // doubles, each term taken in the order of k rising from the root as
    // before, so the best one and its value are the same to the bit. A list
    // longer than the recent notes could outgrow 16 bits: all its keys are
    // correlated in doubles.
    const bool whole = n <= maxRecentNotes;
    WholeClasses exact{};
    if (whole) {
        const int scaled = static_cast<int>(n - 1);
        std::array<int, 12> classes{};
        for (std::size_t i = 0; i < n; ++i) classes[notes[i] % 12] += 3 * scaled + 7 * static_cast<int>(i);
        classes[static_cast<std::size_t>(lowest % 12)] += 25 * scaled;
        classes[static_cast<std::size_t>(std::max_element(h.begin(), h.end()) - h.begin())] += 10 * scaled;
        for (std::size_t p = 0; p < 24; ++p) exact[p] = static_cast<std::int16_t>(classes[p % 12]);
    }
    std::array<double, 24> doubled{};
    for (std::size_t p = 0; p < 24; ++p) doubled[p] = h[p % 12];
    const auto dotOf = [&](const ScaleTemplate& tpl, std::size_t root) {
        double dot = 0.0;
        for (std::size_t k = 0; k < 12; ++k) dot += tpl.weights[k] * doubled[root + k];
        return dot;
    };

    const auto& templates = scaleTemplates();
    const auto bonusOf = [&](const ScaleTemplate& tpl) {
        const int d = std::abs(fit.distinct - tpl.tones);
        return d == 0 ? 0.03 : d == 1 ? 0.01 : 0.0;
    };
    std::array<std::array<int, 12>, kScaleProfiles.size()> sums{};
    std::array<int, kScaleProfiles.size()> tops{};
    // The scales to correlate in doubles: in whole numbers each scale's best
    // key scores N / sqrt(Sp * Sh), exact but for the rounding of that one
    // quotient. A scale whose score with its bonus lies more than 1e-7 below
    // the best cannot hold the best correlation in doubles, whose rounding is
    // a million times smaller.
    std::array<bool, kScaleProfiles.size()> wanted;
    wanted.fill(true);
    if (whole) {
        std::int64_t sumW = 0, squaresW = 0;
        for (std::size_t p = 0; p < 12; ++p) {
            sumW += exact[p];
            squaresW += std::int64_t{exact[p]} * exact[p];
        }
        const std::int64_t spreadW = 12 * squaresW - sumW * sumW;
        std::array<double, kScaleProfiles.size()> scores{};
        double bestScore = -std::numeric_limits<double>::infinity();
        const bool ranked = spreadW > 0 && spreadH > 0;
        const double inverseRootSpreadW = ranked ? 1.0 / std::sqrt(static_cast<double>(spreadW)) : 0.0;
        for (std::size_t t = 0; t < templates.size(); ++t) {
            keySums(kScaleHundredths[t], exact, sums[t]);
            tops[t] = *std::max_element(sums[t].begin(), sums[t].end());
            if (!ranked) continue;
            const ScaleWhole& w = scaleWholes()[t];
            scores[t] = static_cast<double>(12 * std::int64_t{tops[t]} - w.sum * sumW) * w.inverseRootSpread *
                            inverseRootSpreadW +
                        bonusOf(templates[t]);
            bestScore = std::max(bestScore, scores[t]);
        }
        if (ranked) {
            for (std::size_t t = 0; t < templates.size(); ++t) wanted[t] = !(scores[t] < bestScore - 1e-7);
        }
    }
    for (std::size_t t = 0; t < templates.size(); ++t) {
        if (!wanted[t]) continue;
        const ScaleTemplate& tpl = templates[t];
        const double s = tpl.spread * spreadH;
        // Without a spread every key scores its bonus alone and the first holds.
        const int top = s > 0 ? tops[t] : sums[t][0];
        const double norm = s > 0 ? std::sqrt(s) : 0.0;
        for (std::size_t root = 0; root < 12; ++root) {
            if (sums[t][root] != top) continue;
            double r = 0.0;
            if (s > 0) r = (12.0 * dotOf(tpl, root) - tpl.sum * sumH) / norm;
            if (const double bonus = bonusOf(tpl); bonus != 0) r += bonus;
            if (r > fit.best) {
                fit.best = r;
                fit.templateIndex = static_cast<int>(t);
                fit.root = static_cast<int>(root);
            }
            if (!(s > 0)) break;
        }
    }
    return fit;
}

EndpointChannelState::ScaleFit EndpointChannelState::sharedFit(std::span<const std::uint8_t> notes) {
    // A note-on that leaves the recent notes as they were (one note repeated
    // once 24 are kept) asks for the fit it had. And a message routed between
    // two watched endpoints is seen at its source and again at each
    // destination that receives it, so their states ask for the fit of the
    // same notes, the destination's up to a drain (1/30 s) later: the last 64
    // fits, made by any state of this thread, cover that at up to about 1,900
    // note-ons a second. The fit depends on the notes alone.
    struct Kept {
        std::array<std::uint8_t, maxRecentNotes> notes{};
        std::size_t count = 0;
        ScaleFit fit;
    };
    constexpr std::size_t kKept = 64;
    thread_local std::array<Kept, kKept> kept{};
    thread_local std::size_t next = 0;
    const auto same = [&](const Kept& k) {
        // The newest note first: it tells most lists apart at once.
        return k.count == notes.size() && k.count > 0 && k.notes[k.count - 1] == notes.back() &&
               std::equal(notes.begin(), notes.end(), k.notes.begin());
    };
    for (const Kept& k : kept)
        if (same(k)) return k.fit;
    Kept& slot = kept[next];
    next = (next + 1) % kKept;
    slot.fit = fitScale(notes);
    // A longer list is fitted every time: none longer is kept.
    slot.count = notes.size() <= maxRecentNotes ? notes.size() : 0;
    std::copy_n(notes.begin(), slot.count, slot.notes.begin());
    return slot.fit;
}

void EndpointChannelState::updateScale() {
    const std::size_t n = recentNotes.size();
    if (n < 7) {
        if (!detectedScale.empty()) {
            dashboardLog().debug("[SCALE] Cleared (too few notes: " + std::to_string(n) + ")");
            clearScale();
        }
        return;
    }

    const ScaleFit fit = sharedFit(recentNotes);
    scaleHistogram = fit.histogram;
    const double best = fit.best;
    const int distinct = fit.distinct;
    const ScaleTemplate* bestTemplate =
        fit.templateIndex < 0 ? nullptr : &scaleTemplates()[static_cast<std::size_t>(fit.templateIndex)];
    const int bestRoot = fit.root;

    if (!(best > 0.4) || bestTemplate == nullptr) {
        if (!detectedScale.empty()) {
            dashboardLog().debug("[SCALE] Cleared (low correlation)");
            clearScale();
        }
        return;
    }

    const std::string candidate = ChordData::noteNames()[static_cast<std::size_t>(bestRoot)] + " " + bestTemplate->name;
    if (!detectedScale.empty()) {
        if (candidate == detectedScale) {
            currentScaleScore = best;
            switchCount = 0;
            pendingScale.clear();
            return;
        }
        if (candidate != pendingScale) {
            pendingScale = candidate;
            switchCount = 1;
            return;
        }
        ++switchCount;
        if (switchCount < 3) return;
    }

    // Accepted often in a busy stream: the line is made only when it is kept.
    if (SystemLog::minimumLevel() <= LogLevel::debug) {
        char score[32];
        std::snprintf(score, sizeof score, "%.3f", best);
        dashboardLog().debug("[SCALE] " + candidate + " (r=" + score + ") notes=" + std::to_string(n) +
                             " pcs=" + std::to_string(distinct));
    }
    detectedScale = candidate;
    currentScaleScore = best;
    switchCount = 0;
    pendingScale.clear();
}

void EndpointChannelState::flushDetection() {
    const double t = clock::mediaTimeNow();
    if (chordDirty && t - lastChordRun >= chordRefreshSeconds) {
        chordDirty = false;
        lastChordRun = t;
        updateChord();
    }
    if (scaleDirty && t - lastScaleRun >= scaleRefreshSeconds) {
        scaleDirty = false;
        lastScaleRun = t;
        updateScale();
    }
}

void EndpointChannelState::releaseStuckNotes() {
    const clock::HostTime now = clock::hostTimeNow();
    const clock::HostTime limit = ticksFor(stuckNoteSeconds);
    bool released = false;
    for (int pc = 0; pc < 12; ++pc) {
        auto& state = pitchClasses[pc];
        // now > lastNoteOnTime first, so a clock that moved backwards cannot wrap around.
        if (state.heldOctaves.empty() || state.lastNoteOnTime == 0 || now <= state.lastNoteOnTime ||
            now - state.lastNoteOnTime <= limit) {
            continue;
        }
        state.heldOctaves.clear();
        state.releaseTime = now;
        state.maxVelocity = 0;
        state.noteExpression.clear();
        std::erase_if(mpeChannelNote, [pc](const auto& entry) { return entry.second % 12 == pc; });
        released = true;
    }
    if (released) {
        chordDirty = true;
        updateChord();
        chordDirty = false;
        lastChordRun = clock::mediaTimeNow();
    }
}

bool EndpointChannelState::hasActivity() const {
    for (const auto& pc : pitchClasses) {
        if (pc.releaseTime != 0 || !pc.heldOctaves.empty()) return true;
    }
    if (pitchBend != 0 || modWheel != 0 || channelPressure != 0 || polyAftertouch != 0 || sustainOn) return true;
    if (!pitchBendHistory.empty() || !modWheelHistory.empty() || !channelPressureHistory.empty() ||
        !polyAftertouchHistory.empty()) {
        return true;
    }
    return std::any_of(ccSlots.begin(), ccSlots.end(), [](const CCSlot& s) { return !s.isEmpty(); });
}

}  // namespace qv
