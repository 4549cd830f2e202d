#include "refined/ledMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Sums of u^i w^j over sets of pixels, u and w taken from the square's corner so that they stay
// small and the sums exact; index [i][j].
using Sums2 = std::int64_t[3][3];
using Sums3 = std::int64_t[4][4];

// The sums over one zone of the disc: its pixels' geometry, their brightness v times u^i w^j,
// and the geometry of the pixels outside the band, where the background shows.
struct Zone {
    Sums2 disc{};
    Sums2 v{};
    Sums3 out{};

    Zone& operator+=(const Zone& other) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                disc[i][j] += other.disc[i][j];
                v[i][j] += other.v[i][j];
            }
        }
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) out[i][j] += other.out[i][j];
        }
        return *this;
    }
};

// The disc's core and a rim of a pixel around it, into which the light of a blurred LED reaches.
constexpr int kZones = 2;

// The window's sums: each zone's, and over the ring outside them, its geometry and its
// brightness times 1, u and w, with the brightness's square, for the background plane and the
// noise.
struct WindowSums {
    Zone zones[kZones];
    Sums2 ring{};
    std::int64_t ringV[3] = {0, 0, 0};  // times 1, u, w
    std::int64_t ringVV = 0;
};

// One row's sums of a zone (geometry: 1, u, u^2; brightness times 1, u, u^2; the pixels outside
// the band: 1, u, u^2, u^3) or of the ring (geometry; brightness times 1 and u; its square),
// before they are weighed by the row's powers of w.
struct RowZone {
    std::int64_t geometry[3] = {0, 0, 0};
    std::int64_t v[3] = {0, 0, 0};
    std::int64_t out[4] = {0, 0, 0, 0};
};
struct RowRing {
    std::int64_t geometry[3] = {0, 0, 0};
    std::int64_t v[2] = {0, 0};
    std::int64_t vv = 0;
};

std::int64_t brightness(const cv::Vec3b& pixel, const ChannelWeights& k) {
    return k.blue * pixel[0] + k.green * pixel[1] + k.red * pixel[2];
}

bool inBand(const std::uint64_t* row, int x) { return (row[x >> 6] >> (x & 63)) & 1; }

void addRing(const cv::Vec3b* row, int first, int last, int x0, const ChannelWeights& k,
             RowRing& s) {
    for (int x = first; x <= last; ++x) {
        const std::int64_t u = x - x0;
        const std::int64_t b = brightness(row[x], k);
        s.geometry[0] += 1;
        s.geometry[1] += u;
        s.geometry[2] += u * u;
        s.v[0] += b;
        s.v[1] += b * u;
        s.vv += b * b;
    }
}

void addDisc(const cv::Vec3b* row, const std::uint64_t* band, int first, int last, int x0,
             const ChannelWeights& k, RowZone& s) {
    for (int x = first; x <= last; ++x) {
        const std::int64_t u = x - x0;
        const std::int64_t b = brightness(row[x], k);
        s.geometry[0] += 1;
        s.geometry[1] += u;
        s.geometry[2] += u * u;
        s.v[0] += b;
        s.v[1] += b * u;
        s.v[2] += b * u * u;
        if (inBand(band, x)) continue;
        s.out[0] += 1;
        s.out[1] += u;
        s.out[2] += u * u;
        s.out[3] += u * u * u;
    }
}

// Adds a row's sums, each power of u times the powers of w that the sums need.
void foldRow(const RowZone& row, std::int64_t w, Zone& zone) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0, wj = 1; i + j < 3; ++j, wj *= w) {
            zone.disc[i][j] += row.geometry[i] * wj;
            zone.v[i][j] += row.v[i] * wj;
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0, wj = 1; i + j < 4; ++j, wj *= w) zone.out[i][j] += row.out[i] * wj;
    }
}

void foldRow(const RowRing& row, std::int64_t w, WindowSums& s) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0, wj = 1; i + j < 3; ++j, wj *= w) s.ring[i][j] += row.geometry[i] * wj;
    }
    s.ringV[0] += row.v[0];
    s.ringV[1] += row.v[1];
    s.ringV[2] += row.v[0] * w;
    s.ringVV += row.vv;
}

// The first and last column within `half` of the centre column cx, cut to the frame's columns.
void span(double cx, double half, int cols, int& first, int& last) {
    first = std::max(0, cvCeil(cx - half));
    last = std::min(cols - 1, cvFloor(cx + half));
}

// The sums over the zones within radii[0 .. kZones - 1] and the ring out to radii[kZones] about
// `c`, as far as the frame holds them, row by row: one pass.
WindowSums windowSums(const cv::Mat& bgr, const BitMask& band, const cv::Point2d& c,
                      const double (&radii)[kZones + 1], const cv::Point& origin,
                      const ChannelWeights& k) {
    WindowSums s;
    const double outer = radii[kZones];
    const int top = std::max(0, cvCeil(c.y - outer));
    const int bottom = std::min(bgr.rows - 1, cvFloor(c.y + outer));
    // Each row's sums, emptied once folded in: the next row starts from nothing.
    RowZone zones[kZones];
    RowRing ring;
    for (int y = top; y <= bottom; ++y) {
        const double dy = y - c.y;
        const cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
        // Each zone's pixels of the row: its span less the span of the zone inside it.
        int first[kZones + 1], last[kZones + 1];
        bool inside = false;
        for (int zone = 0; zone <= kZones; ++zone) {
            if (std::abs(dy) >= radii[zone]) continue;
            span(c.x, std::sqrt(radii[zone] * radii[zone] - dy * dy), bgr.cols, first[zone],
                 last[zone]);
            const int innerLast = inside ? first[zone - 1] - 1 : last[zone];
            const int outerFirst = inside ? last[zone - 1] + 1 : last[zone] + 1;
            if (zone == kZones) {
                addRing(row, first[zone], innerLast, origin.x, k, ring);
                addRing(row, outerFirst, last[zone], origin.x, k, ring);
            } else {
                addDisc(row, band.row(y), first[zone], innerLast, origin.x, k, zones[zone]);
                addDisc(row, band.row(y), outerFirst, last[zone], origin.x, k, zones[zone]);
            }
            inside = true;
        }
        const std::int64_t w = y - origin.y;
        for (int zone = 0; zone < kZones; ++zone) {
            if (zones[zone].geometry[0] == 0) continue;
            foldRow(zones[zone], w, s.zones[zone]);
            zones[zone] = RowZone{};
        }
        if (ring.geometry[0] > 0) {
            foldRow(ring, w, s);
            ring = RowRing{};
        }
    }
    return s;
}

// The background as a plane B0 + B1 (u - u0) + B2 (w - w0) about the blob's centroid (u0, w0),
// fitted to the ring by least squares; the variance of one pixel about it, and the coefficients'
// covariance per unit of that variance.
struct Background {
    bool ok = false;
    cv::Vec3d plane;
    double noise = 0;
    cv::Matx33d covariance;
};

Background ringBackground(const WindowSums& s, double u0, double w0, double quantisation) {
    Background b;
    const Sums2& g = s.ring;
    const double m = static_cast<double>(g[0][0]);
    if (m < 4) return b;
    const double su = g[1][0] - m * u0;
    const double sw = g[0][1] - m * w0;
    const double suu = g[2][0] - 2 * u0 * g[1][0] + m * u0 * u0;
    const double sww = g[0][2] - 2 * w0 * g[0][1] + m * w0 * w0;
    const double suw = g[1][1] - u0 * g[0][1] - w0 * g[1][0] + m * u0 * w0;
    const cv::Matx33d normal(m, su, sw, su, suu, suw, sw, suw, sww);
    bool invertible = false;
    b.covariance = normal.inv(cv::DECOMP_LU, &invertible);
    if (!invertible) return b;
    const double v = static_cast<double>(s.ringV[0]);
    const cv::Vec3d moments(v, s.ringV[1] - u0 * v, s.ringV[2] - w0 * v);
    b.plane = b.covariance * moments;
    // Never below what rounding each channel to a whole level leaves.
    b.noise = std::max(quantisation, (s.ringVV - b.plane.dot(moments)) / (m - 3));
    b.ok = true;
    return b;
}

// The part of each sum of u^i w^j times the brightness that the background gives, and its
// derivatives by the plane's coefficients: every pixel has the background at the blob's centroid,
// those outside the band the plane's slope as well. Inside the band the LED covers the background,
// so that its slope there would tilt the LED.
cv::Vec3d bySlope(const Zone& s, const cv::Point2d& c0, int i, int j) {
    return cv::Vec3d(static_cast<double>(s.disc[i][j]), s.out[i + 1][j] - c0.x * s.out[i][j],
                     s.out[i][j + 1] - c0.y * s.out[i][j]);
}

// The core, and the rim around it where it holds light above the background beyond
// `significance` times its noise: the light that blur takes further, and no background where
// there is none.
Zone litZones(const WindowSums& s, const Background& b, const cv::Point2d& c0,
              double significance) {
    Zone lit = s.zones[0];
    for (int zone = 1; zone < kZones; ++zone) {
        const Zone& rim = s.zones[zone];
        const double light = rim.v[0][0] - b.plane.dot(bySlope(rim, c0, 0, 0));
        if (!(light > significance * std::sqrt(b.noise * rim.disc[0][0]))) break;
        lit += rim;
    }
    return lit;
}

// The centre, its uncertainty and the moments from the sums, less the background.
LedMeasure fromSums(const WindowSums& sums, const cv::Point2d& c0, double quantisation,
                    double significance) {
    LedMeasure led;
    const Background b = ringBackground(sums, c0.x, c0.y, quantisation);
    if (!b.ok || sums.zones[0].disc[0][0] == 0) return led;
    const Zone s = litZones(sums, b, c0, significance);
    const auto above = [&](int i, int j) { return s.v[i][j] - b.plane.dot(bySlope(s, c0, i, j)); };
    const double light = above(0, 0);
    if (!(light > 0)) return led;
    const double cu = above(1, 0) / light;
    const double cw = above(0, 1) / light;
    const double muu = above(2, 0) / light - cu * cu;
    const double muw = above(1, 1) / light - cu * cw;
    const double mww = above(0, 2) / light - cw * cw;
    // Each pixel's noise moves the centre by its offset from it over the light; the plane's
    // coefficients, known to their covariance, by what they take from each sum.
    const Sums2& g = s.disc;
    const double n = static_cast<double>(g[0][0]);
    const double spreadU = g[2][0] - 2 * cu * g[1][0] + n * cu * cu;
    const double spreadW = g[0][2] - 2 * cw * g[0][1] + n * cw * cw;
    const cv::Vec3d pullU = bySlope(s, c0, 1, 0) - cu * bySlope(s, c0, 0, 0);
    const cv::Vec3d pullW = bySlope(s, c0, 0, 1) - cw * bySlope(s, c0, 0, 0);
    const double planeU = pullU.dot(b.covariance * pullU);
    const double planeW = pullW.dot(b.covariance * pullW);
    const double variance = b.noise * 0.5 * (spreadU + spreadW + planeU + planeW) / (light * light);
    const double half = 0.5 * (muu + mww);
    const double root = std::sqrt(0.25 * (muu - mww) * (muu - mww) + muw * muw);
    led.ok = true;
    led.centre = cv::Point2d(cu, cw);
    led.sigma = std::sqrt(variance);
    led.light = light;
    led.major = half + root;
    led.minor = half - root;
    return led;
}

}  // namespace

ChannelWeights bandChannelWeights(const HsvBounds& band) {
    const double low = band.lower[0];
    const double high = std::min(band.upper[0], 180.0);
    const double hue = low <= high ? 0.5 * (low + high) : std::fmod(0.5 * (low + high + 180), 180);
    const double saturation =
        0.5 * (std::min(band.lower[1], 255.0) + std::min(band.upper[1], 255.0)) / 255;
    // OpenCV's hue is half the angle in degrees: a sector of the colour wheel spans 30.
    const double sector = hue / 30;
    const int i = static_cast<int>(sector) % 6;
    const double f = sector - std::floor(sector);
    const double p = 1 - saturation;
    const double q = 1 - saturation * f;
    const double t = 1 - saturation * (1 - f);
    const double rgb[6][3] = {{1, t, p}, {q, 1, p}, {p, 1, t}, {p, q, 1}, {t, p, 1}, {1, p, q}};
    const auto weight = [](double value) { return static_cast<int>(std::lround(64 * value)); };
    return {weight(rgb[i][2]), weight(rgb[i][1]), weight(rgb[i][0])};
}

LedMeasure measureLed(const cv::Mat& bgr, const BitMask& band, const BandBlob& blob,
                      const ChannelWeights& weights, const LedWindowOptions& options) {
    CV_Assert(bgr.type() == CV_8UC3);
    const double reach = 0.5 * std::max(blob.box.width, blob.box.height);
    const cv::Point2d& c = blob.centroid;
    // The LED's rim, a pixel beyond the band's reach, lies inside the frame's pixels.
    const double rim = reach + 1;
    if (c.x - rim < 0 || c.y - rim < 0 || c.x + rim > bgr.cols - 1 || c.y + rim > bgr.rows - 1) {
        return LedMeasure{};
    }
    double radii[kZones + 1];
    for (int zone = 0; zone < kZones; ++zone) radii[zone] = reach + options.margin + zone;
    radii[kZones] = radii[kZones - 1] + options.ring;
    const double outer = radii[kZones];
    const double k2 =
        weights.blue * weights.blue + weights.green * weights.green + weights.red * weights.red;
    // Every pixel of the window lies right of and below this corner.
    const cv::Point origin(static_cast<int>(std::floor(c.x - outer)),
                           static_cast<int>(std::floor(c.y - outer)));
    const WindowSums sums = windowSums(bgr, band, c, radii, origin, weights);
    LedMeasure led = fromSums(sums, c - cv::Point2d(origin), k2 / 12, options.significance);
    led.centre += cv::Point2d(origin);
    return led;
}
