#pragma once

#include <opencv2/core.hpp>
#include <string>

// One marker LED, or the template of one marker colour with its HSV bounds.
class Diode {
  public:
    Diode();
    // "red" and "blue" get their fixed HSV bounds; any other name keeps both bounds at zero.
    explicit Diode(std::string name);

    int getXPos() const;
    void setXPos(int x);
    int getYPos() const;
    void setYPos(int y);
    cv::Scalar getHSVmin() const;
    void setHSVmin(cv::Scalar min);
    cv::Scalar getHSVmax() const;
    void setHSVmax(cv::Scalar max);
    std::string getType() const;
    void setType(std::string name);

  private:
    int xPos = 0;
    int yPos = 0;
    std::string type;
    cv::Scalar HSVmin;
    cv::Scalar HSVmax;
};
