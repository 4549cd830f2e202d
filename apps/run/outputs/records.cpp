/*
 * Turns the results of each frame into JSON objects for tracking, calibration and synthetic truth.
 * A tracking record begins in trackingRecord, and the add functions then extend that same object
 * in place; addRefinedFields also overwrites a field and relies on the colour objects being there.
 * Because keys keep their insertion order, the order of these calls is the order of the fields in
 * the output.
 */
#include "outputs/records.h"

#include <cmath>

#include "pose/floorPosition.h"

namespace {

Record points(const std::vector<Diode>& markers) {
    // Starting from an array makes a list without markers come out as [] and not as null.
    Record list = Record::array();
    for (const Diode& marker : markers) list.push_back({marker.getXPos(), marker.getYPos()});
    return list;
}

Record lineRecord(const equation& line) {
    return Record{{"slope", line.slope}, {"intercept", line.intercept}};
}

// The line is passed apart from the track because it may stem from an earlier frame: a colour can
// have found false and empty lists beside a line that is still usable, with age telling how old it
// is.
Record colourRecord(const ColourTrack& track, const equation& stored,
                    const ColourValidity& validity) {
    // Only a successful detection drew its markers and fitted a line through its inliers.
    const std::vector<Diode> none;
    return Record{{"found", track.found},
                  {"markers", points(track.found ? track.markers : none)},
                  {"inliers", points(track.found ? track.inliers : none)},
                  {"line", lineRecord(stored)},
                  {"fitted", validity.fitted},
                  {"age", validity.age ? Record(*validity.age) : Record(nullptr)}};
}

Record barRecord(const BarTruth& bar) {
    Record leds = Record::array();
    // Braces around two numbers make a JSON array, here [x,y]; braces around pairs that each begin
    // with a string make an object.
    for (const cv::Point2d& led : bar.leds) leds.push_back({led.x, led.y});
    return Record{{"leds", leds}, {"visible", bar.visible}, {"line", lineRecord(bar.line)}};
}

// Adds to the colour object that colourRecord built, so these keys follow "age". An empty Record
// is null, which marks a line that is not there.
void addRefinedColour(Record& colour, const RefinedColour& refined,
                      const std::optional<LineFit>& stored) {
    Record centres = Record::array();
    for (const cv::Point2d& c : refined.centres) centres.push_back({c.x, c.y});
    colour["centres"] = centres;
    colour["angle"] = stored ? Record(stored->angle) : Record();
    colour["rms"] = stored ? Record(stored->rms) : Record();
}

}  // namespace

Record trackingRecord(int frame, double time, const FrameResult& result,
                      const FrameValidity& validity) {
    return Record{{"frame", frame},
                  {"t", time},
                  {"red", colourRecord(result.red, result.lineRed, validity.red)},
                  {"blue", colourRecord(result.blue, result.lineBlue, validity.blue)},
                  {"intersection", {result.intersection.x, result.intersection.y}},
                  {"intersection_valid", validity.intersectionValid}};
}

void addRefinedFields(Record& record, const RefinedFrame& refined) {
    // operator[] creates a missing key, so on a record without "red" this would make an object
    // holding the refined fields alone. trackingRecord has to come first.
    addRefinedColour(record["red"], refined.red, refined.lineRed);
    addRefinedColour(record["blue"], refined.blue, refined.lineBlue);
    // Assigning to an existing key replaces the value and keeps its place, while "crossing" is new
    // and goes to the end.
    record["intersection"] = {refined.intersection.x, refined.intersection.y};
    const Crossing& crossing = refined.crossing;
    record["crossing"] =
        crossing.found
            ? Record{{"x", crossing.point.x}, {"y", crossing.point.y}, {"sigma", crossing.sigma}}
            : Record();
    // Leaves the key out altogether, which differs from the null written below when the lines have
    // no crossing in undistorted pixels.
    if (!refined.undistorted) return;
    record["crossing_undistorted"] =
        refined.crossingUndistorted
            ? Record{refined.crossingUndistorted->x, refined.crossingUndistorted->y}
            : Record();
}

void addRoiField(Record& record, const FrameResult& result) { record["roi"] = !result.roi.empty(); }

void addPoseFields(Record& record, const std::optional<Pose>& pose,
                   const std::optional<FloorPose>& floor) {
    // The key is written even without a pose, so a reader can tell a frame that gave none from a
    // run that does not estimate poses.
    if (!pose) {
        record["pose"] = nullptr;
        return;
    }
    const auto triple = [](const cv::Vec3d& v) { return Record{v[0], v[1], v[2]}; };
    const cv::Vec4d& q = pose->quaternion;
    Record fields{{"position", triple(pose->position)},
                  {"quaternion", {q[0], q[1], q[2], q[3]}},
                  {"yaw_pitch_roll", triple(pose->yawPitchRoll)},
                  {"position_sigma", triple(pose->positionSigma)},
                  {"rotation_sigma", pose->rotationSigma},
                  {"rms", pose->rms},
                  {"leds", pose->leds},
                  {"ambiguity", pose->ambiguity}};
    // The floor values are nested in the pose, so a frame without a pose has none, even when a
    // floor is given.
    if (floor) {
        const FloorPosition over = onFloor(*pose, *floor);
        fields["floor"] = {{"position", triple(over.position)}, {"yaw", over.yaw}};
    }
    record["pose"] = std::move(fields);
}

void addCaptureFields(Record& record, int sequence, double stamp, double latency, int dropped) {
    record["seq"] = sequence;
    // Rounds to whole microseconds: 1.23456789 becomes 1.234568. A present-day UNIX time in
    // microseconds is near 2e15, below 2^53, so a double still holds it as an exact integer.
    record["stamp"] = std::round(stamp * 1e6) / 1e6;
    record["latency"] = std::round(latency * 1e6) / 1e6;
    record["dropped"] = dropped;
}

// As in a tracking record, the blobs are listed only when the detection succeeded; otherwise
// "markers" is an empty list.
Record calibrationRecord(int frame, double time, const FrameResult& result) {
    const std::vector<Diode> none;
    return Record{{"frame", frame},
                  {"t", time},
                  {"found", result.blobs.objectFound},
                  {"markers", points(result.blobs.objectFound ? result.blobs.diody : none)}};
}

Record truthRecord(const FlightTruth& truth, const Flight3dTruth* inSpace) {
    Record record{{"frame", truth.frame},
                  {"red", barRecord(truth.red)},
                  {"blue", barRecord(truth.blue)},
                  {"crossing", {truth.crossing.x, truth.crossing.y}},
                  {"clean", truth.clean}};
    // A null inSpace means a flight in the picture only, and the record then has no "pose" key.
    // The quaternion keeps the component order of the tracking records, so the two can be compared
    // directly.
    if (inSpace) {
        const cv::Vec3d& p = inSpace->position;
        const cv::Vec4d& q = inSpace->quaternion;
        const cv::Vec3d& a = inSpace->yawPitchRoll;
        record["pose"] = {{"position", {p[0], p[1], p[2]}},
                          {"quaternion", {q[0], q[1], q[2], q[3]}},
                          {"yaw_pitch_roll", {a[0], a[1], a[2]}}};
    }
    return record;
}
