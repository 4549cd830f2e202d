#include "packed/bandedMasks.h"

#include <algorithm>
#include <cstdlib>

#include "stages/markerDetection.h"

namespace {

// The rows y0 .. y1 - 1 of band b of `bands` over `rows` rows.
struct BandRows {
    int y0;
    int y1;
};

BandRows bandRows(int rows, int bands, int b) {
    return {static_cast<int>(static_cast<long long>(rows) * b / bands),
            static_cast<int>(static_cast<long long>(rows) * (b + 1) / bands)};
}

// A band of more runs, set and unset, than one for every eight words of its rows is left
// unlabelled, as the one-thread walk leaves a mask of more set runs than one for every 16 words:
// most often a cluttered one, which its Euler number then rules out.
std::size_t runLimit(const BitMask& mask, const BandRows& rows) {
    return std::size_t(mask.wordsPerRow + 1) * std::size_t(rows.y1 - rows.y0) / 8;
}

// Rows from .. from + count - 1 of `source` into the rows from `to` on of `into`, as wide.
void copyRows(const BitMask& source, int from, int count, BitMask& into, int to) {
    std::copy(source.row(from), source.row(from + count), into.row(to));
}

// The windows of a band's own row pairs, both rows in the band, whose set pixels lie in `box`.
WindowCounts ownWindows(const BitMask& mask, const BandRows& rows, const cv::Rect& box) {
    if (box.empty()) return {};
    const RowPairs pairs = boxPairs(box);
    return rowPairWindows(mask, {rows.y0, rows.y1 - 1, rows.y0, rows.y1, pairs.w0, pairs.w1});
}

// The Euler number of a clean mask, whose set pixels lie in `box`, from its bands: each band's
// own row pairs, as the band took them or taken here, and the pairs across the bands' edges.
int bandedEuler(const BitMask& clean, const cv::Rect& box,
                const std::vector<ComponentBand>& bands) {
    const int count = static_cast<int>(bands.size());
    const RowPairs whole = boxPairs(box);
    // Row y - 1 over row y: across the edge of two bands, or at the mask's top or bottom.
    const auto edge = [&](int y) {
        return rowPairWindows(clean, {y - 1, y, 0, clean.rows, whole.w0, whole.w1});
    };
    WindowCounts windows = edge(clean.rows);
    for (int b = 0; b < count; ++b) {
        const BandRows rows = bandRows(clean.rows, count, b);
        const ComponentBand& band = bands[static_cast<std::size_t>(b)];
        windows += band.windows ? *band.windows : ownWindows(clean, rows, box);
        windows += edge(rows.y0);
    }
    return grayEuler(windows);
}

// One band: rows y0 .. y1 - 1 of the frame and what the clean-up reaches beyond them.
struct BandTask {
    const ColourClassifier& classifier;
    const cv::Mat& bgr;
    int bands;
    BandScratch& scratch;
    BandedMasks& masks;

    void operator()(int b) const {
        const BandRows rows = bandRows(bgr.rows, bands, b);
        const int y0 = rows.y0;
        const int y1 = rows.y1;
        const int from = std::max(0, y0 - kCleanReachAbove);
        const int to = std::min(bgr.rows, y1 + kCleanReachBelow);
        BandScratch::Band& band = scratch.bands[static_cast<std::size_t>(b)];
        classifier.classify(bgr.rowRange(from, to), band.masks[0], band.masks[1]);
        for (int m = 0; m < 2; ++m) {
            BitMask& local = band.masks[static_cast<std::size_t>(m)];
            if (masks.raw[m]) copyRows(local, y0 - from, y1 - y0, *masks.raw[m], y0);
            if (masks.unpacked[m]) {
                for (int y = y0; y < y1; ++y) {
                    unpackRow(local, y - from, 0, bgr.cols, 255, masks.unpacked[m]->ptr<uchar>(y));
                }
            }
            // The rows cleaned wrongly, as if the band's ends were the frame's, lie beyond the
            // band's own.
            const cv::Range set = morphBits(local, band.morph);
            BitMask& clean = *masks.clean[m];
            copyRows(local, y0 - from, y1 - y0, clean, y0);
            band.box[m] =
                boundingBox(clean, std::max(y0, from + set.start), std::min(y1, from + set.end));
            ComponentBand& components = scratch.components[m][static_cast<std::size_t>(b)];
            countBand(clean, y0, y1, components, runLimit(clean, rows));
            // A band left unlabelled takes its part of the mask's Euler number while its rows
            // are in this thread's cache.
            components.windows.reset();
            if (!components.counted) components.windows = ownWindows(clean, rows, band.box[m]);
        }
    }
};

// Task 0 is the work beside the bands, the others the bands in turn.
struct BandsBeside {
    const BandTask& bands;
    const std::function<void()>& beside;

    void operator()(int i) const {
        if (i == 0) {
            beside();
        } else {
            bands(i - 1);
        }
    }
};

// Rows y0 .. y1 - 1 of the frame, classified alone: classification reaches no other row.
struct ClassifyTask {
    const ColourClassifier& classifier;
    const cv::Mat& bgr;
    int bands;
    BandScratch& scratch;
    const std::array<BitMask*, 2>& masks;

    void operator()(int b) const {
        const BandRows rows = bandRows(bgr.rows, bands, b);
        BandScratch::Band& band = scratch.bands[static_cast<std::size_t>(b)];
        classifier.classify(bgr.rowRange(rows.y0, rows.y1), band.masks[0], band.masks[1]);
        for (int m = 0; m < 2; ++m) {
            copyRows(band.masks[m], 0, rows.y1 - rows.y0, *masks[m], rows.y0);
        }
    }
};

// The contours of a clean mask from its bands. Where a band was left unlabelled, the Euler number
// comes first: the contours, blobs and holes, are at least the blobs less the holes, so at 50 or
// more the mask is ruled out without labelling the rest, its count standing at |E|. Otherwise the
// bands left are counted here.
int bandContours(const BitMask& clean, const cv::Rect& box, std::vector<ComponentBand>& bands,
                 std::vector<int>& parent) {
    const int count = static_cast<int>(bands.size());
    if (!allCounted(bands)) {
        const int euler = std::abs(bandedEuler(clean, box, bands));
        if (euler >= MAX_OBJECT_COUNT) return euler;
        for (int b = 0; b < count; ++b) {
            ComponentBand& band = bands[static_cast<std::size_t>(b)];
            const BandRows rows = bandRows(clean.rows, count, b);
            if (!band.counted) countBand(clean, rows.y0, rows.y1, band);
        }
    }
    return joinBands(bands, parent);
}

// Both templates' boxes and contour counts from their bands. Where a band was left unlabelled,
// the two masks are summed up at once on the pool, each with its own scratch.
void summarise(WorkerPool& pool, BandScratch& scratch, BandedMasks& masks) {
    auto summary = [&](int m) {
        cv::Rect box;
        for (const BandScratch::Band& band : scratch.bands) box |= band.box[m];
        masks.summary[m].box = box;
        masks.summary[m].contours =
            bandContours(*masks.clean[m], box, scratch.components[m], scratch.parent[m]);
    };
    if (!allCounted(scratch.components[0]) || !allCounted(scratch.components[1])) {
        pool.run(2, summary);
        return;
    }
    summary(0);
    summary(1);
}

}  // namespace

void classifyInBands(const ColourClassifier& classifier, const cv::Mat& bgr, int bands,
                     WorkerPool& pool, BandScratch& scratch, const std::array<BitMask*, 2>& masks) {
    CV_Assert(bgr.type() == CV_8UC3 && bands >= 1 && bands <= std::max(1, bgr.rows));
    CV_Assert(masks[0] && masks[1]);
    for (BitMask* mask : masks) mask->resize(bgr.rows, bgr.cols);
    scratch.bands.resize(static_cast<std::size_t>(bands));
    if (bgr.rows == 0) return;
    ClassifyTask task{classifier, bgr, bands, scratch, masks};
    pool.run(bands, task);
}

void cleanInBands(const ColourClassifier& classifier, const cv::Mat& bgr, int bands,
                  WorkerPool& pool, BandScratch& scratch, BandedMasks& masks,
                  const std::function<void()>& beside) {
    CV_Assert(bgr.type() == CV_8UC3 && bands >= 1 && bands <= std::max(1, bgr.rows));
    CV_Assert(masks.clean[0] && masks.clean[1]);
    for (int m = 0; m < 2; ++m) {
        masks.clean[m]->resize(bgr.rows, bgr.cols);
        if (masks.raw[m]) masks.raw[m]->resize(bgr.rows, bgr.cols);
        if (masks.unpacked[m]) masks.unpacked[m]->create(bgr.rows, bgr.cols, CV_8UC1);
    }
    scratch.bands.resize(static_cast<std::size_t>(bands));
    for (std::vector<ComponentBand>& components : scratch.components) {
        components.resize(static_cast<std::size_t>(bands));
    }
    if (bgr.rows == 0) {
        if (beside) beside();
        masks.summary = {};
        return;
    }
    BandTask task{classifier, bgr, bands, scratch, masks};
    if (beside) {
        BandsBeside both{task, beside};
        pool.run(bands + 1, both);
    } else {
        pool.run(bands, task);
    }
    summarise(pool, scratch, masks);
}
