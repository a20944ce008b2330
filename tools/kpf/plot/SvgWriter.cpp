/*
 * Builds SVG markup as text. The drawing methods append their elements to body_ in call order, so
 * later shapes paint over earlier ones, and Finish wraps the body in the XML header, the svg
 * element and a white background. Coordinates and sizes pass through Number. Only the text
 * argument of Text is escaped, so attribute strings must already be valid markup.
 */
#include "plot/SvgWriter.h"

#include <cmath>
#include <cstdio>

namespace kpf {

SvgWriter::SvgWriter(double width, double height) : width_(width), height_(height) {}

std::string SvgWriter::Number(double v) {
    // SVG has no notation for NaN or infinity, so such values become 0.
    if (!std::isfinite(v)) v = 0.0;
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string out = text;
    // The format leaves a decimal point in the string, which stops the loop before it can eat
    // whole digits: 100.00 becomes "100." and then "100", while 12.50 becomes "12.5".
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.') out.pop_back();
    // Small negatives such as -0.001 print as -0.00 and arrive here as "-0".
    if (out == "-0") out = "0";
    return out;
}

// Pieces appended one by one: GCC 12 misreads chains of "literal" + std::string (-Wrestrict).
void SvgWriter::Append(std::initializer_list<std::string_view> pieces) {
    // The views may point into temporary strings returned by Number; those live until the caller's
    // statement ends, and the text is copied here before that.
    for (const std::string_view piece : pieces)
        body_ += piece;
}

void SvgWriter::Rect(double x, double y, double width, double height, std::string_view attributes) {
    Append({"<rect x=\"", Number(x), "\" y=\"", Number(y), "\" width=\"", Number(width),
            "\" height=\"", Number(height), "\" ", attributes, "/>\n"});
}

void SvgWriter::Line(double x1, double y1, double x2, double y2, std::string_view attributes) {
    Append({"<line x1=\"", Number(x1), "\" y1=\"", Number(y1), "\" x2=\"", Number(x2), "\" y2=\"",
            Number(y2), "\" ", attributes, "/>\n"});
}

void SvgWriter::Points(std::span<const Point> points) {
    // The spaces at both ends keep the list apart from the element name and from the attributes
    // that follow. An empty span gives an empty list.
    body_ += " points=\"";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i != 0) body_ += ' ';
        Append({Number(points[i].first), ",", Number(points[i].second)});
    }
    body_ += "\" ";
}

void SvgWriter::Polyline(std::span<const Point> points, std::string_view attributes) {
    body_ += "<polyline";
    Points(points);
    Append({attributes, "/>\n"});
}

void SvgWriter::Polygon(std::span<const Point> points, std::string_view attributes) {
    body_ += "<polygon";
    Points(points);
    Append({attributes, "/>\n"});
}

void SvgWriter::Circle(double cx, double cy, double r, std::string_view attributes) {
    Append({"<circle cx=\"", Number(cx), "\" cy=\"", Number(cy), "\" r=\"", Number(r), "\" ",
            attributes, "/>\n"});
}

void SvgWriter::Text(double x, double y, std::string_view text, std::string_view attributes) {
    Append({"<text x=\"", Number(x), "\" y=\"", Number(y), "\""});
    if (!attributes.empty()) Append({" ", attributes});
    body_ += ">";
    // Quotes need no escape in element content. Bytes from 0x80 up pass unchanged, so UTF-8
    // survives; without the unsigned cast they would be negative where char is signed, and turn
    // into '?'.
    for (const char c : text) {
        switch (c) {
        case '<':
            body_ += "&lt;";
            break;
        case '>':
            body_ += "&gt;";
            break;
        case '&':
            body_ += "&amp;";
            break;
        default:
            // Control characters are not allowed in XML text.
            if (static_cast<unsigned char>(c) < 0x20)
                body_ += '?';
            else
                body_ += c;
        }
    }
    body_ += "</text>\n";
}

// Nothing keeps track of open elements: the caller has to match this with Close, innermost first,
// before calling Finish.
void SvgWriter::Open(std::string_view element, std::string_view attributes) {
    Append({"<", element});
    if (!attributes.empty()) Append({" ", attributes});
    body_ += ">\n";
}

void SvgWriter::Close(std::string_view element) {
    Append({"</", element, ">\n"});
}

std::string SvgWriter::Finish() const {
    // Named strings, because the views in the list below must stay valid for the whole loop.
    const std::string w = Number(width_);
    const std::string h = Number(height_);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (const std::string_view piece :
         {std::string_view("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""),
          std::string_view(w), std::string_view("\" height=\""), std::string_view(h),
          std::string_view("\" viewBox=\"0 0 "), std::string_view(w), std::string_view(" "),
          std::string_view(h),
          std::string_view("\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
                           "font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" "
                           "fill=\"#ffffff\"/>\n"),
          std::string_view(body_), std::string_view("</svg>\n")})
        out += piece;
    return out;
}

} // namespace kpf
