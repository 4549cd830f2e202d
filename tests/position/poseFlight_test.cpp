// The copter's pose in metres on the 3-D synthetic flight, through the programs as a user runs
// them: the records' poses against the truth records' poses.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "outputs/progress.h"
#include "pose/rotationAngles.h"
#include "testSupport.h"

namespace {

using Json = nlohmann::json;

cv::Vec3d vec3(const Json& value) { return {value[0], value[1], value[2]}; }

cv::Matx33d rotationOf(const Json& pose) {
    const Json& q = pose["quaternion"];
    return rotationFromQuaternion(cv::Vec4d(q[0], q[1], q[2], q[3]));
}

struct FlightErrors {
    int frames = 0;
    int poses = 0;
    std::vector<double> position;  // metres
    std::vector<double> rotation;  // degrees
    // Per axis, frames whose error lies within the reported sigma.
    int withinSigma[3] = {0, 0, 0};
};

FlightErrors compare(const std::string& results, const std::string& truth) {
    const std::vector<std::string> records = readLines(results);
    const std::vector<std::string> truths = readLines(truth);
    EXPECT_EQ(records.size(), truths.size());
    FlightErrors errors;
    for (std::size_t i = 0; i < records.size() && i < truths.size(); ++i) {
        const Json record = Json::parse(records[i]);
        const Json expected = Json::parse(truths[i])["pose"];
        ++errors.frames;
        if (record["pose"].is_null()) continue;
        const Json& pose = record["pose"];
        ++errors.poses;
        const cv::Vec3d off = vec3(pose["position"]) - vec3(expected["position"]);
        errors.position.push_back(cv::norm(off));
        errors.rotation.push_back(rotationAngleBetween(rotationOf(expected), rotationOf(pose)));
        for (int axis = 0; axis < 3; ++axis) {
            errors.withinSigma[axis] +=
                std::abs(off[axis]) < pose["position_sigma"][axis].get<double>() ? 1 : 0;
        }
    }
    return errors;
}

class PoseFlight : public ::testing::TestWithParam<const char*> {};

// Through the true camera and model, a pose in nearly every frame, a fraction of a millimetre and
// of a degree off, never a flipped solution, and a sigma that covers the error about as often
// as one standard deviation should.
TEST_P(PoseFlight, PosesAreCloseToTheTruthAndTheirSigmaIsHonest) {
    TempDir dir;
    const RunResult run =
        runProgram(COPTER_REPLAY, {"--synthetic", "3d", "--seed", "1", "--estimator", GetParam(),
                                   "--results", dir / "r.jsonl", "--truth", dir / "t.jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("pose error: position median"), std::string::npos) << run.err;
    const FlightErrors errors = compare(dir / "r.jsonl", dir / "t.jsonl");
    ASSERT_EQ(errors.frames, 300);
    EXPECT_GE(errors.poses, 291);
    EXPECT_LE(quantile(errors.position, 0.5), 0.25e-3);
    EXPECT_LE(quantile(errors.position, 0.95), 0.8e-3);
    EXPECT_LE(quantile(errors.rotation, 0.5), 0.1);
    EXPECT_LE(quantile(errors.rotation, 0.95), 0.3);
    EXPECT_LT(quantile(errors.rotation, 1.0), 5.0);
    for (int axis = 0; axis < 3; ++axis) {
        const double covered = static_cast<double>(errors.withinSigma[axis]) / errors.poses;
        EXPECT_GE(covered, 0.5) << "axis " << axis;
        EXPECT_LE(covered, 0.85) << "axis " << axis;
    }
}

INSTANTIATE_TEST_SUITE_P(BothEstimators, PoseFlight, ::testing::Values("exact", "refined"));

}  // namespace
