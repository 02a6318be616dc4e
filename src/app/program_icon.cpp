#include "app/program_icon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace quelvor {

namespace {

// Shapes are laid out on a 128 × 128 grid and sampled 4 × 4 times per pixel, which smooths
// their edges at any size.
constexpr double kGrid = 128.0;
constexpr int kSamples = 4;

struct Point {
  double x;
  double y;
};

struct Colour {
  double r, g, b;
};

// A convex region of the grid: a test for points and the box outside which it has none.
struct Shape {
  std::function<bool(Point)> inside;
  double left, top, right, bottom;
};

// Inside a convex polygon given clockwise or anticlockwise.
Shape convex(std::initializer_list<Point> corners) {
  std::vector<Point> c(corners);
  Shape shape{nullptr, kGrid, kGrid, 0, 0};
  for (const Point p : c) {
    shape.left = std::min(shape.left, p.x);
    shape.top = std::min(shape.top, p.y);
    shape.right = std::max(shape.right, p.x);
    shape.bottom = std::max(shape.bottom, p.y);
  }
  struct Edge {
    Point from;
    double dx, dy;
  };
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const Point a = c[i];
    const Point b = c[(i + 1) % c.size()];
    edges.push_back({a, b.x - a.x, b.y - a.y});
  }
  // Inside when the point is on no two different sides of the edges.
  shape.inside = [edges](Point p) {
    bool any_positive = false;
    bool any_negative = false;
    for (const Edge& e : edges) {
      const double cross = e.dx * (p.y - e.from.y) - e.dy * (p.x - e.from.x);
      any_positive = any_positive || cross > 0;
      any_negative = any_negative || cross < 0;
      if (any_positive && any_negative) return false;
    }
    return true;
  };
  return shape;
}

Shape rounded_square(double from, double to, double radius) {
  auto inside = [=](Point p) {
    if (p.x < from || p.x > to || p.y < from || p.y > to) return false;
    const double cx = std::clamp(p.x, from + radius, to - radius);
    const double cy = std::clamp(p.y, from + radius, to - radius);
    const double dx = p.x - cx;
    const double dy = p.y - cy;
    return dx * dx + dy * dy <= radius * radius;
  };
  return {inside, from, from, to, to};
}

// A straight stroke of the given thickness between two points.
Shape stroke(Point a, Point b, double thickness) {
  auto inside = [=](Point p) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double t =
        std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    const double ex = p.x - (a.x + t * dx);
    const double ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey <= thickness * thickness / 4;
  };
  const double r = thickness / 2;
  return {inside, std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r,
          std::max(a.y, b.y) + r};
}

class Canvas {
 public:
  explicit Canvas(int size)
      : size_(size), pixels_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size)) {}

  // Paints `shape` over what is there; `colour_at` gives the colour at a point of the grid.
  void paint(const Shape& shape, const std::function<Colour(Point)>& colour_at) {
    const double scale = kGrid / size_;
    // Only the pixels that the shape's box touches.
    const auto first = [&](double at) {
      return std::clamp(static_cast<int>(at / scale), 0, size_);
    };
    const auto last = [&](double at) {
      return std::clamp(static_cast<int>(at / scale) + 1, 0, size_);
    };
    const int x0 = first(shape.left);
    const int x1 = last(shape.right);
    const int y0 = first(shape.top);
    const int y1 = last(shape.bottom);
    // Which pixel corners of the box lie in the shape, a row at a time: a convex shape that holds
    // a pixel's four corners holds the whole pixel.
    const auto corner_row = [&](int y) {
      std::vector<char> row(static_cast<std::size_t>(x1 - x0 + 1));
      for (int x = x0; x <= x1; ++x) {
        row[static_cast<std::size_t>(x - x0)] = shape.inside({x * scale, y * scale}) ? 1 : 0;
      }
      return row;
    };
    std::vector<char> above = corner_row(y0);
    for (int y = y0; y < y1; ++y) {
      std::vector<char> below = corner_row(y + 1);
      for (int x = x0; x < x1; ++x) {
        const auto k = static_cast<std::size_t>(x - x0);
        const bool whole = above[k] != 0 && above[k + 1] != 0 && below[k] != 0 && below[k + 1] != 0;
        int hits = whole ? kSamples * kSamples : 0;
        for (int sy = 0; sy < kSamples && !whole; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const Point p{(x + (sx + 0.5) / kSamples) * scale, (y + (sy + 0.5) / kSamples) * scale};
            if (shape.inside(p)) ++hits;
          }
        }
        if (hits == 0) continue;
        const double cover = static_cast<double>(hits) / (kSamples * kSamples);
        const Colour c = colour_at({(x + 0.5) * scale, (y + 0.5) * scale});
        Pixel& d = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) +
                           static_cast<std::size_t>(x)];
        // Premultiplied "over".
        d.r = c.r * cover + d.r * (1 - cover);
        d.g = c.g * cover + d.g * (1 - cover);
        d.b = c.b * cover + d.b * (1 - cover);
        d.a = cover + d.a * (1 - cover);
      }
      above = std::move(below);
    }
  }

  void paint(const Shape& shape, Colour colour) {
    paint(shape, [colour](Point) { return colour; });
  }

  std::vector<std::uint32_t> argb() const {
    std::vector<std::uint32_t> out;
    out.reserve(pixels_.size());
    for (const Pixel& p : pixels_) {
      const auto channel = [&p](double premultiplied) {
        const double straight = p.a > 0 ? premultiplied / p.a : 0.0;
        return static_cast<std::uint32_t>(std::lround(std::clamp(straight, 0.0, 1.0) * 255));
      };
      const auto alpha = static_cast<std::uint32_t>(std::lround(std::clamp(p.a, 0.0, 1.0) * 255));
      out.push_back(alpha << 24 | channel(p.r) << 16 | channel(p.g) << 8 | channel(p.b));
    }
    return out;
  }

 private:
  struct Pixel {
    double r = 0, g = 0, b = 0, a = 0;
  };
  int size_;
  std::vector<Pixel> pixels_;
};

constexpr Colour rgb(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0};
}

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The tile: blue, lighter at the top.
void paint_tile(Canvas& canvas) {
  const Colour tile_top = rgb(66, 153, 200);
  const Colour tile_bottom = rgb(24, 72, 112);
  canvas.paint(rounded_square(6, 122, 24),
               [&](Point p) { return mix(tile_top, tile_bottom, (p.y - 6) / 116); });
}

// The download arrow, orange with a white rim, its tip at (64, 75) moved down by `drop`.
void paint_arrow(Canvas& canvas, double drop) {
  const auto at = [drop](double x, double y) { return Point{x, y + drop}; };
  canvas.paint(convex({at(51, 9), at(77, 9), at(77, 41), at(51, 41)}), rgb(255, 255, 255));
  canvas.paint(convex({at(31, 38), at(97, 38), at(64, 75)}), rgb(255, 255, 255));
  canvas.paint(convex({at(55, 13), at(73, 13), at(73, 44), at(55, 44)}), rgb(245, 166, 35));
  canvas.paint(convex({at(39, 42), at(89, 42), at(64, 69)}), rgb(245, 166, 35));
}

std::vector<std::uint32_t> paint_program_icon(int size) {
  Canvas canvas(size);
  paint_tile(canvas);

  // The book: a red cover under two cream pages that open from the spine.
  canvas.paint(convex({{16, 76}, {64, 86}, {64, 118}, {16, 108}}), rgb(176, 58, 46));
  canvas.paint(convex({{64, 86}, {112, 76}, {112, 108}, {64, 118}}), rgb(150, 45, 36));
  canvas.paint(convex({{20, 71}, {62, 80}, {62, 111}, {20, 102}}), rgb(253, 246, 227));
  canvas.paint(convex({{66, 80}, {108, 71}, {108, 102}, {66, 111}}), rgb(240, 230, 205));
  // Lines of text, following the slope of the pages.
  for (int k = 0; k < 3; ++k) {
    const double y = 82.0 + 7.0 * k;
    canvas.paint(stroke({27, y}, {55, y + 6}, 2.2), rgb(150, 160, 175));
    canvas.paint(stroke({73, y + 6}, {101, y}, 2.2), rgb(150, 160, 175));
  }

  // The download arrow pointing into the spine.
  paint_arrow(canvas, 0);
  return canvas.argb();
}

}  // namespace

// Each size is drawn once, by whoever asks for it first; the start-up has the program's size drawn
// on another thread while the display is opened.
std::vector<std::uint32_t> draw_program_icon(int size) {
  static std::mutex mutex;
  static std::map<int, std::vector<std::uint32_t>> drawn;
  const std::lock_guard lock(mutex);
  std::vector<std::uint32_t>& pixels = drawn[size];
  if (pixels.empty()) pixels = paint_program_icon(size);
  return pixels;
}

std::vector<std::uint32_t> draw_downloads_icon(int size) {
  Canvas canvas(size);
  paint_tile(canvas);

  // Three cream progress bars, filled in green to different lengths.
  const double fills[] = {88, 60, 34};
  for (int k = 0; k < 3; ++k) {
    const double top = 72.0 + 15.0 * k;
    canvas.paint(convex({{20, top}, {108, top}, {108, top + 10}, {20, top + 10}}),
                 rgb(253, 246, 227));
    const double end = 22 + fills[k];
    canvas.paint(convex({{22, top + 2}, {end, top + 2}, {end, top + 8}, {22, top + 8}}),
                 rgb(76, 175, 80));
  }

  // The download arrow above them, as on the program's icon.
  paint_arrow(canvas, -8);
  return canvas.argb();
}

}  // namespace quelvor
