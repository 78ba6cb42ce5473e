/*
 * Turns a layer and everything below it into one string by a depth-first walk. Each step appends
 * one finished line to a shared output string: first the attributes common to layers, then those
 * of the concrete kind found by dynamic_cast. It then recurses into the mask and the sublayers.
 * Numbers and colours pass through the two exported formatters, so a change to either format
 * changes the tree dump as well.
 */
#include "platform/ui/LayerDump.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/ImageLayer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"

namespace qv::ui {

std::string dumpNumber(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    // The cutoff is half of the last printed decimal: -0.0004 would otherwise print as "-0.000"
    // and be trimmed to "-0".
    if (std::abs(v) < 0.0005) v = 0;  // no "-0"
    char buf[48];
    // Fixed notation of a huge double can need over 300 digits, more than buf holds. Below 1e15
    // the longest result is 20 characters with sign and decimals.
    if (std::abs(v) >= 1e15) {
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.3f", v);
    // The point is still there when zeros are trimmed, so it stops the loop: 2.500 gives "2.5",
    // and 10.000 gives "10", not "1".
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string dumpColor(Color c) {
    auto byte = [](double v) {
        // NaN and both infinities become 0, so an infinite channel prints 00, not ff. Finite
        // values are clamped, then rounded: 0.5 * 255 = 127.5 gives 128, printed as 80.
        return static_cast<int>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255));
    };
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
    return buf;
}

namespace {

std::string num(double v) {
    return dumpNumber(v);
}
std::string color(Color c) {
    return dumpColor(c);
}

// A line break becomes a backslash and an n, which keeps a layer on its one line. Backslashes are
// doubled, so a literal backslash before an n stays distinct from it. Other bytes pass through
// unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out + '"';
}

const char* capName(LineCap c) {
    switch (c) {
        case LineCap::butt:
            return "butt";
        case LineCap::round:
            return "round";
        case LineCap::square:
            return "square";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers can warn when a new enumerator is not handled.
    return "butt";
}

const char* joinName(LineJoin j) {
    switch (j) {
        case LineJoin::miter:
            return "miter";
        case LineJoin::round:
            return "round";
        case LineJoin::bevel:
            return "bevel";
    }
    return "miter";
}

const char* alignName(TextAlignment a) {
    switch (a) {
        case TextAlignment::left:
            return "left";
        case TextAlignment::center:
            return "center";
        case TextAlignment::right:
            return "right";
    }
    return "left";
}

const char* truncName(Truncation t) {
    switch (t) {
        case Truncation::none:
            return "none";
        case Truncation::head:
            return "head";
        case Truncation::middle:
            return "middle";
        case Truncation::tail:
            return "tail";
    }
    return "none";
}

const char* designName(FontDesign d) {
    switch (d) {
        case FontDesign::system:
            return "system";
        case FontDesign::monospaced:
            return "monospaced";
        case FontDesign::monospacedDigit:
            return "monospacedDigit";
    }
    return "system";
}

// Appends to out and never clears it, so the order of calls is the order of lines. The prefix sits
// between the indent and the type name.
void dumpOne(const Layer& layer, int depth, const char* prefix, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += prefix;
    out += layer.typeName();
    if (!layer.name().empty()) out += ' ' + quoted(layer.name());
    const Rect f = layer.frame();
    out += " frame=(" + num(f.minX()) + ' ' + num(f.minY()) + ' ' + num(f.size.width) + ' ' + num(f.size.height) + ')';
    const Rect b = layer.bounds();
    // Only the origin of the bounds is printed; their size is not.
    if (b.origin != Point{}) out += " boundsOrigin=(" + num(b.minX()) + ' ' + num(b.minY()) + ')';
    if (layer.anchorPoint() != Point{0.5, 0.5}) {
        out += " anchor=(" + num(layer.anchorPoint().x) + ' ' + num(layer.anchorPoint().y) + ')';
    }
    if (!layer.transform().isIdentity()) {
        const auto& t = layer.transform();
        out += " transform=(" + num(t.a) + ' ' + num(t.b) + ' ' + num(t.c) + ' ' + num(t.d) + ' ' + num(t.tx) + ' ' +
               num(t.ty) + ')';
    }
    if (layer.zPosition() != 0) out += " z=" + num(layer.zPosition());
    if (!layer.backgroundColor().isClear()) out += " bg=" + color(layer.backgroundColor());
    if (layer.borderWidth() > 0) out += " border=" + num(layer.borderWidth()) + ' ' + color(layer.borderColor());
    if (layer.cornerRadius() > 0) out += " radius=" + num(layer.cornerRadius());
    // These tests compare the exact value, not the printed one: an opacity of 0.9999 differs from
    // 1 and so appears as "opacity=1".
    if (layer.opacity() != 1) out += " opacity=" + num(layer.opacity());
    if (layer.isHidden()) out += " hidden";
    if (layer.masksToBounds()) out += " masksToBounds";
    if (const auto& s = layer.symbolContents()) out += " symbol=" + quoted(s->name) + ' ' + color(s->tint);

    if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) {
        out += " path=" + quoted(shape->path().describe());
        out += " fill=" + (shape->fillColor().isClear() ? std::string("none") : color(shape->fillColor()));
        // A clear stroke hides width, cap, join and dashes too, even if they are set.
        if (!shape->strokeColor().isClear()) {
            out += " stroke=" + color(shape->strokeColor()) + " lineWidth=" + num(shape->lineWidth());
            // The std::string is needed because two C strings cannot be joined with +.
            if (shape->lineCap() != LineCap::butt) out += std::string(" cap=") + capName(shape->lineCap());
            if (shape->lineJoin() != LineJoin::miter) out += std::string(" join=") + joinName(shape->lineJoin());
            if (!shape->lineDashPattern().empty()) {
                out += " dash=[";
                for (std::size_t i = 0; i < shape->lineDashPattern().size(); ++i) {
                    if (i) out += ' ';
                    out += num(shape->lineDashPattern()[i]);
                }
                out += ']';
                // The phase is printed only along with a pattern.
                if (shape->lineDashPhase() != 0) out += " dashPhase=" + num(shape->lineDashPhase());
            }
        }
    }
    if (const auto* text = dynamic_cast<const TextLayer*>(&layer)) {
        const Font& font = text->font();
        out += " text=" + quoted(text->string());
        out +=
            std::string(" font=") + designName(font.design) + ' ' + num(font.size) + ' ' + fontWeightName(font.weight);
        if (font.italic) out += " italic";
        out += " color=" + color(text->foregroundColor());
        if (text->alignment() != TextAlignment::left) out += std::string(" align=") + alignName(text->alignment());
        if (text->truncation() != Truncation::none) out += std::string(" truncation=") + truncName(text->truncation());
        if (text->isWrapped()) out += " wrapped";
    }
    if (const auto* image = dynamic_cast<const ImageLayer*>(&layer)) {
        // Only the pixel size is recorded, so two different images of equal size give the same
        // text.
        if (image->contents())
            out += " contents=" + std::to_string(image->contents()->width()) + 'x' +
                   std::to_string(image->contents()->height());
        if (image->contentsScale() != 1) out += " contentsScale=" + num(image->contentsScale());
    }
    // The line must end before the recursion, since children append to the same string.
    out += '\n';
    // The mask shares the sublayers' depth, so its prefix and its place before them tell it apart.
    if (layer.mask()) dumpOne(*layer.mask(), depth + 1, "mask: ", out);
    // Sublayers come in stored order; zPosition does not sort them here.
    for (const auto& s : layer.sublayers()) dumpOne(*s, depth + 1, "", out);
}

}  // namespace

std::string dumpLayerTree(const Layer& root) {
    std::string out;
    dumpOne(root, 0, "", out);
    return out;
}

}  // namespace qv::ui
