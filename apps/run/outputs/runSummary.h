#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "frame/frameTypes.h"
#include "frame/lineValidity.h"
#include "synthetic/syntheticFlight.h"
#include "synthetic/syntheticFlight3d.h"

// What a run found, frame by frame, for its summary.
class RunTally {
  public:
    // A tracking-mode frame; with a synthetic flight, its truth in the picture and, for the 3-D
    // flight, in space.
    void tracking(const FrameResult& result, const FrameValidity& validity,
                  const FlightTruth* truth, const Flight3dTruth* truth3d);
    void calibration(const FrameResult& result);

    // The summary's lines after the first: how often each colour was found and fitted, the
    // crossing's distance from the truth over the frames with a valid one, and for the 3-D
    // flight how often a pose was found and how far it was off.
    void print(std::ostream& out, bool calibration, int frames) const;
    // After a tracking run with the built-in presets of at least kHintFrames frames: one line
    // naming each colour that was never found, and how to calibrate it. Nothing otherwise.
    void printPresetHint(std::ostream& out, int frames) const;
    static constexpr int kHintFrames = 30;

  private:
    int red_ = 0;
    int blue_ = 0;
    int redFitted_ = 0;
    int blueFitted_ = 0;
    int valid_ = 0;
    int blobs_ = 0;
    int poses_ = 0;
    bool inSpace_ = false;
    std::vector<double> errors_;
    // Of the frames with a pose: metres and degrees.
    std::vector<double> positionErrors_;
    std::vector<double> rotationErrors_;
};

// The summary's line on a camera read newest first: how many of its frames were dropped, of the
// frames it gave while the run took `taken` of them.
std::string droppedLine(int dropped, int taken);
