#pragma once

#include <nlohmann/json.hpp>

#include "frame/frameLoop.h"
#include "frame/lineValidity.h"
#include "pose/poseTypes.h"
#include "synthetic/syntheticFlight.h"
#include "synthetic/syntheticFlight3d.h"

// One JSON object per frame. Keys keep the order in which they are written; doubles are written
// as the shortest text that parses back to the same double, and a value that is not finite as
// null.
using Record = nlohmann::ordered_json;

// {"frame":N,"t":T,"red":C,"blue":C,"intersection":[X,Y],"intersection_valid":B}, C being
// {"found":B,"markers":[[x,y],...],"inliers":[[x,y],...],"line":{"slope":S,"intercept":I},
// "fitted":B,"age":A}. A colour not found has empty marker and inlier lists; its line is the one
// stored from earlier frames. T is the frame's time in seconds, A the frames since the stored
// line was fitted properly (null while it is not a proper fit).
Record trackingRecord(int frame, double time, const FrameResult& result,
                      const FrameValidity& validity);

// Adds the refined estimator's fields to a tracking record of the same frame: per colour
// "centres":[[x,y],...] (sub-pixel, every blob drawn, none when not found), "angle" (degrees) and
// "rms" (pixels) of the stored line, null without one; and "crossing":{"x":X,"y":Y,"sigma":S} of
// the stored lines, or null; with a camera model, "crossing_undistorted":[x,y] (or null), where
// the lines cross in undistorted pixels. "intersection" is the crossing rounded to whole pixels,
// kept from earlier frames while there is none.
void addRefinedFields(Record& record, const RefinedFrame& refined);

// Adds "roi" to a tracking record of a run with --roi: true when the frame was looked at only in a
// window (FrameResult::roi), false when it was looked at whole.
void addRoiField(Record& record, const FrameResult& result);

// Adds "pose" to a tracking record: null when the frame gave none, otherwise
// {"position":[x,y,z],"quaternion":[w,x,y,z],"yaw_pitch_roll":[y,p,r],"position_sigma":[x,y,z],
// "rotation_sigma":S,"rms":E,"leds":N,"ambiguity":A} in metres and degrees, in the camera's frame
// (x right, y down, z forward), the rotation taking body into camera coordinates; with a floor,
// "floor":{"position":[x,y,z],"yaw":Y} in the floor board's frame.
void addPoseFields(Record& record, const std::optional<Pose>& pose,
                   const std::optional<FloorPose>& floor);

// Adds "seq" (the source's frame number from 0), "stamp" (when the frame was captured, UNIX time
// in seconds to the microsecond), "latency" (seconds from then to now, as the record goes out) and
// "dropped" (the frames the source gave since the record before that had no record, since a
// newer one came before the tracker took them) to a record of either mode.
void addCaptureFields(Record& record, int sequence, double stamp, double latency, int dropped);

// {"frame":N,"t":T,"found":B,"markers":[[x,y],...]}: the blobs drawn, none when not found.
Record calibrationRecord(int frame, double time, const FrameResult& result);

// {"frame":N,"red":T,"blue":T,"crossing":[x,y],"clean":B}, T being {"leds":[[x,y],...],
// "visible":[B,...],"line":{"slope":S,"intercept":I}}; for the 3-D flight also
// "pose":{"position":[x,y,z],"quaternion":[w,x,y,z],"yaw_pitch_roll":[y,p,r]} as in the records.
Record truthRecord(const FlightTruth& truth, const Flight3dTruth* inSpace = nullptr);
