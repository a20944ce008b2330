#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kpf {

using Point = std::pair<double, double>;

// A standalone SVG document built element by element. Attributes are passed as written in
// SVG ("fill=\"none\" stroke=\"#000\""); text content is escaped here.
class SvgWriter {
public:
    SvgWriter(double width, double height);

    void Rect(double x, double y, double width, double height, std::string_view attributes);
    void Line(double x1, double y1, double x2, double y2, std::string_view attributes);
    void Polyline(std::span<const Point> points, std::string_view attributes);
    void Polygon(std::span<const Point> points, std::string_view attributes);
    void Circle(double cx, double cy, double r, std::string_view attributes);
    void Text(double x, double y, std::string_view text, std::string_view attributes = {});
    void Open(std::string_view element, std::string_view attributes = {});
    void Close(std::string_view element);
    // The document, closed.
    std::string Finish() const;

    // A coordinate as SVG text: two decimals at most.
    static std::string Number(double v);

private:
    void Points(std::span<const Point> points);
    void Append(std::initializer_list<std::string_view> pieces);
    std::string body_;
    double width_;
    double height_;
};

} // namespace kpf
