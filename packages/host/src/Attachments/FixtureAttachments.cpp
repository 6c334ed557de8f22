#include "Attachments/FixtureAttachments.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "Attachments/ImageCodec.hpp"

namespace nuvik::host::FixtureAttachments {

namespace {

struct Point {
    double x, y;
};

struct Colour {
    double red, green, blue;
};

// Samples per pixel side: edges get 16 levels of coverage.
constexpr int samples = 4;

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Fills where `inside` holds, blending by the share of samples inside; the
// predicate takes points with the origin at the bottom left.
void fill(Bitmap& canvas, const Colour& colour, const std::function<bool(Point)>& inside) {
    const std::array<double, 3> paint{colour.red * 255.0, colour.green * 255.0, colour.blue * 255.0};
    for (int row = 0; row < canvas.height; ++row) {
        for (int column = 0; column < canvas.width; ++column) {
            int hits = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const Point p{column + (sx + 0.5) / samples, canvas.height - row - (sy + 0.5) / samples};
                    if (inside(p)) ++hits;
                }
            if (hits == 0) continue;
            const double share = double(hits) / (samples * samples);
            std::uint8_t* pixel = canvas.at(column, row);
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<std::uint8_t>(std::lround(pixel[c] * (1.0 - share) + paint[std::size_t(c)] * share));
        }
    }
}

// Non-zero winding rule.
bool insidePolygon(const std::vector<Point>& polygon, Point p) {
    int winding = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point a = polygon[i];
        const Point b = polygon[(i + 1) % polygon.size()];
        const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y) {
            if (b.y > p.y && side > 0) ++winding;
        } else if (b.y <= p.y && side < 0) {
            --winding;
        }
    }
    return winding != 0;
}

bool insideRoundedRect(const Shape& s, Point p) {
    if (p.x < s.x || p.x > s.x + s.width || p.y < s.y || p.y > s.y + s.height) return false;
    const double r = std::min({s.radius, s.width / 2, s.height / 2});
    const double cx = std::clamp(p.x, s.x + r, s.x + s.width - r);
    const double cy = std::clamp(p.y, s.y + r, s.y + s.height - r);
    const double dx = p.x - cx;
    const double dy = p.y - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table{
        {90, 40, 180, 160, 14, 0.98, 0.98, 0.97},  // card
        {110, 170, 80, 10, 3, 0.15, 0.17, 0.2},    // title bar
        {110, 135, 140, 22, 6, 0.9, 0.91, 0.92},   // first field
        {110, 105, 140, 22, 6, 0.9, 0.91, 0.92},   // second field
        {110, 62, 140, 28, 8, 0.13, 0.36, 0.62},   // button
        {160, 72, 40, 8, 3, 1, 1, 1},              // button label
    };
    return table;
}

std::vector<std::uint8_t> loginScreenPNG() {
    Bitmap canvas = Bitmap::filled(imageWidth, imageHeight, 3, 0);
    // Dark blue at the top to pale blue at the bottom.
    const Colour top{0.16, 0.27, 0.42};
    const Colour bottom{0.55, 0.7, 0.8};
    for (int row = 0; row < imageHeight; ++row) {
        const double t = (row + 0.5) / imageHeight;
        const std::array<std::uint8_t, 3> colour{channel(top.red + (bottom.red - top.red) * t),
                                                 channel(top.green + (bottom.green - top.green) * t),
                                                 channel(top.blue + (bottom.blue - top.blue) * t)};
        for (int column = 0; column < imageWidth; ++column)
            std::copy(colour.begin(), colour.end(), canvas.at(column, row));
    }
    const std::vector<Point> hills{{0, 0}, {0, 70}, {90, 130}, {160, 80}, {250, 150}, {360, 60}, {360, 0}};
    fill(canvas, {0.2, 0.3, 0.38}, [&](Point p) { return insidePolygon(hills, p); });
    for (const Shape& shape : shapes())
        fill(canvas, {shape.red, shape.green, shape.blue}, [&](Point p) { return insideRoundedRect(shape, p); });
    return ImageCodec::encodePNG(canvas).value_or(std::vector<std::uint8_t>{});
}

std::expected<void, SecureFileError> seed(const std::filesystem::path& root) {
    const auto image = root / std::string(imagePath);
    if (auto made = SecureFile::ensureDirectory(image.parent_path()); !made) return made;
    const auto png = loginScreenPNG();
    if (auto written = SecureFile::write(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), image);
        !written)
        return written;
    return SecureFile::write(notes, root / std::string(notesPath));
}

}  // namespace nuvik::host::FixtureAttachments
