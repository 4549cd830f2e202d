/*
 * Holds one marker's position, label and HSV bounds behind plain accessors; constructing from a
 * name also picks the bounds by that name.
 */
#include "stages/Diode.h"

#include <utility>

Diode::Diode() : HSVmin(0, 0, 0, 0), HSVmax(0, 0, 0, 0) {}

Diode::Diode(std::string name) : Diode() {
    // setType takes its argument by value, so the move inside it empties only that copy and `name`
    // is still whole for the comparisons below.
    setType(name);
    if (name == "blue") {
        setHSVmin(cv::Scalar(25, 37, 91, 0));
        setHSVmax(cv::Scalar(51, 137, 165, 0));
    }
    if (name == "red") {
        setHSVmin(cv::Scalar(0, 0, 98, 0));
        setHSVmax(cv::Scalar(139, 31, 140, 0));
    }
}

int Diode::getXPos() const { return xPos; }
void Diode::setXPos(int x) { xPos = x; }
int Diode::getYPos() const { return yPos; }
void Diode::setYPos(int y) { yPos = y; }
cv::Scalar Diode::getHSVmin() const { return HSVmin; }
void Diode::setHSVmin(cv::Scalar min) { HSVmin = min; }
cv::Scalar Diode::getHSVmax() const { return HSVmax; }
void Diode::setHSVmax(cv::Scalar max) { HSVmax = max; }
std::string Diode::getType() const { return type; }
void Diode::setType(std::string name) { type = std::move(name); }
