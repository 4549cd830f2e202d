#pragma once

#include <nlohmann/json.hpp>

#include "frameLoop.h"
#include "syntheticFlight.h"

// One JSON object per frame. Keys keep the order in which they are written; doubles are written
// as the shortest text that parses back to the same double, and a value that is not finite as
// null.
using Record = nlohmann::ordered_json;

// {"frame":N,"red":C,"blue":C,"intersection":[X,Y]}, C being {"found":B,"markers":[[x,y],...],
// "inliers":[[x,y],...],"line":{"slope":S,"intercept":I}}. A colour not found has empty marker
// and inlier lists; its line is the one stored from earlier frames.
Record trackingRecord(int frame, const FrameResult& result);

// {"frame":N,"found":B,"markers":[[x,y],...]}: the blobs drawn, none when not found.
Record calibrationRecord(int frame, const FrameResult& result);

// {"frame":N,"red":T,"blue":T,"crossing":[x,y],"clean":B}, T being {"leds":[[x,y],...],
// "visible":[B,...],"line":{"slope":S,"intercept":I}}.
Record truthRecord(const FlightTruth& truth);
