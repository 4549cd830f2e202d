#pragma once

#include <array>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "packed/bitMask.h"
#include "packed/bitMorph.h"
#include "packed/colourClassifier.h"
#include "packed/componentCount.h"
#include "packed/packedDetection.h"
#include "packed/workerPool.h"

// How far the clean-up reaches: a pixel after it depends on the classified rows up to eight above
// it and four below (each erosion and dilation reaching four up and two down).
constexpr int kCleanReachAbove = 8;
constexpr int kCleanReachBelow = 4;

// What cleanInBands keeps from frame to frame: each band's rows and those the clean-up reaches
// beyond it, classified then cleaned, and the components of each template's part of the band.
struct BandScratch {
    struct Band {
        std::array<BitMask, 2> masks;
        MorphScratch morph;
        std::array<cv::Rect, 2> box;
    };
    std::vector<Band> bands;
    std::array<std::vector<ComponentBand>, 2> components;
    std::array<std::vector<int>, 2> parent;
};

// Where cleanInBands leaves both templates' masks, first then second.
struct BandedMasks {
    // Each mask after clean-up, with its box and contour count.
    std::array<BitMask*, 2> clean = {nullptr, nullptr};
    std::array<MaskSummary, 2> summary;
    // Where given, each mask before clean-up, packed and unpacked to 0 and 255.
    std::array<BitMask*, 2> raw = {nullptr, nullptr};
    std::array<cv::Mat*, 2> unpacked = {nullptr, nullptr};
};

// Both templates' masks of an 8-bit BGR frame worked on `bands` bands of rows (1 up to the
// frame's rows) shared out across the pool: each band classified with the rows the clean-up
// reaches beyond it, cleaned, its set pixels boxed and its components counted (a band of many
// runs left unlabelled, with its share of the mask's Euler number taken instead); then the bands'
// boxes and components joined, the two masks at once on the pool where a band was left
// unlabelled. Every bit, box and count is the one that classify, morphBits, boundingBox and
// componentCount give on the whole frame, but for a mask of MAX_OBJECT_COUNT contours or more,
// whose count may stand at any number from that limit up to its contours (a cluttered mask is
// ruled out by its Euler number, not counted). With `beside`, it runs as one more task of the
// same call, on whichever thread takes it: work that touches nothing the bands do, such as the
// end of the frame before.
void cleanInBands(const ColourClassifier& classifier, const cv::Mat& bgr, int bands,
                  WorkerPool& pool, BandScratch& scratch, BandedMasks& masks,
                  const std::function<void()>& beside = {});

// Both templates' masks of an 8-bit BGR frame before clean-up, classified on `bands` bands of rows
// (1 up to the frame's rows) shared out across the pool: every bit the one classify gives on the
// whole frame.
void classifyInBands(const ColourClassifier& classifier, const cv::Mat& bgr, int bands,
                     WorkerPool& pool, BandScratch& scratch, const std::array<BitMask*, 2>& masks);
