/*
 * Turns each overridden painter call into a string appended to one list, calls_, in call order.
 * Nothing is drawn and no graphics state is kept, so a transform, opacity or clip is written down
 * but not applied to the coordinates that follow. Stroke and text options are written as words
 * only for the values tested for. The first word of an entry matters: drawingCalls() picks entries
 * by it, while text() joins them all.
 */
#include "platform/ui/RecordingPainter.h"

#include "platform/ui/LayerDump.h"

namespace qv::ui {

namespace {
std::string rect(Rect r) {
    return dumpNumber(r.minX()) + ' ' + dumpNumber(r.minY()) + ' ' + dumpNumber(r.size.width) + ' ' +
           dumpNumber(r.size.height);
}
std::string point(Point p) {
    return dumpNumber(p.x) + ' ' + dumpNumber(p.y);
}
// rfind() from position 0 can only match at the start, so this is a prefix test: "fill" covers
// both fillRect and fillPath, while clipRect and clipPath match none. A new drawing call needs its
// first word covered here, or drawingCalls() leaves it out.
bool isDrawing(const std::string& call) {
    for (const char* prefix : {"fill", "stroke", "text", "symbol", "gradient"}) {
        if (call.rfind(prefix, 0) == 0) return true;
    }
    return false;
}
}  // namespace

void RecordingPainter::save() {
    calls_.push_back("save");
}
void RecordingPainter::restore() {
    calls_.push_back("restore");
}

void RecordingPainter::concat(const AffineTransform& t) {
    // The comparison is exact: a matrix even slightly off the identity is recorded as concat with
    // six numbers. The identity itself becomes a translate with two zero offsets.
    if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1) {
        calls_.push_back("translate " + point({t.tx, t.ty}));
        return;
    }
    calls_.push_back("concat " + dumpNumber(t.a) + ' ' + dumpNumber(t.b) + ' ' + dumpNumber(t.c) + ' ' +
                     dumpNumber(t.d) + ' ' + dumpNumber(t.tx) + ' ' + dumpNumber(t.ty));
}

void RecordingPainter::multiplyOpacity(double opacity) {
    calls_.push_back("opacity " + dumpNumber(opacity));
}
void RecordingPainter::clipRect(Rect r) {
    calls_.push_back("clipRect " + rect(r));
}
void RecordingPainter::clipPath(const Path& p) {
    calls_.push_back("clipPath " + p.describe());
}
void RecordingPainter::fillRect(Rect r, Color c) {
    calls_.push_back("fillRect " + rect(r) + ' ' + dumpColor(c));
}

void RecordingPainter::fillPath(const Path& p, Color c) {
    calls_.push_back("fillPath " + p.describe() + ' ' + dumpColor(c));
}

void RecordingPainter::strokePath(const Path& p, const StrokeStyle& s) {
    std::string call = "strokePath " + p.describe() + ' ' + dumpColor(s.color) + " width=" + dumpNumber(s.width);
    if (s.cap == LineCap::round) call += " cap=round";
    if (s.cap == LineCap::square) call += " cap=square";
    if (s.join == LineJoin::round) call += " join=round";
    if (s.join == LineJoin::bevel) call += " join=bevel";
    if (!s.dash.empty()) {
        call += " dash=[";
        for (std::size_t i = 0; i < s.dash.size(); ++i) {
            // The space goes before all but the first length, so dashes of 4 and 2 give dash=[4
            // 2].
            if (i) call += ' ';
            call += dumpNumber(s.dash[i]);
        }
        call += ']';
    }
    calls_.push_back(call);
}

void RecordingPainter::fillLinearGradient(const Path& p, Point start, Point end,
                                          const std::vector<GradientStop>& stops) {
    std::string call = "gradient " + p.describe() + " from " + point(start) + " to " + point(end) + " [";
    // Stops keep the order given, unsorted; with none, the list is an empty pair of brackets.
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (i) call += ", ";
        call += dumpNumber(stops[i].location);
        call += ' ';
        call += dumpColor(stops[i].color);
    }
    calls_.push_back(call + ']');
}

void RecordingPainter::drawText(const std::string& utf8, Rect r, const Font& font, Color color, const TextOptions& o) {
    // The string goes between the quotes as it is, without escaping.
    std::string call = "text \"" + utf8 + "\" " + rect(r) + ' ' + dumpNumber(font.size) + ' ' +
                       fontWeightName(font.weight) + ' ' + dumpColor(color);
    if (font.design == FontDesign::monospaced) call += " monospaced";
    if (font.design == FontDesign::monospacedDigit) call += " monospacedDigit";
    if (o.alignment == TextAlignment::center) call += " center";
    if (o.alignment == TextAlignment::right) call += " right";
    if (o.truncation == Truncation::head) call += " truncate=head";
    if (o.truncation == Truncation::middle) call += " truncate=middle";
    if (o.truncation == Truncation::tail) call += " truncate=tail";
    if (o.wrapped) call += " wrapped";
    if (o.verticallyCentered) call += " vcenter";
    calls_.push_back(call);
}

void RecordingPainter::drawSymbol(const std::string& name, Rect r, Color color) {
    calls_.push_back("symbol " + name + ' ' + rect(r) + ' ' + dumpColor(color));
}

std::vector<std::string> RecordingPainter::drawingCalls() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) {
        if (isDrawing(c)) out.push_back(c);
    }
    return out;
}

std::string RecordingPainter::text() const {
    std::string out;
    // A line break follows each call, the last included; with no calls the result is empty.
    for (const auto& c : calls_) out += c + '\n';
    return out;
}

}  // namespace qv::ui
