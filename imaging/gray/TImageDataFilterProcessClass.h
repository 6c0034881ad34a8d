#pragma once

#include "imaging/gray/TImageDataFilterSubExClass.h"

// The gray image of the loading thread with the two filters it runs on it:
// the unsharp mask and the window/level mapping, both on the source buffer.
class TImageDataFilterProcessClass : public TImageDataFilterSubExClass {
public:
    TImageDataFilterProcessClass(bool ownsSource, bool invert);
    ~TImageDataFilterProcessClass() override;

    static constexpr int kUnsharpThreads = 8;

    // Nothing for a width below 1; otherwise remembers width and centre.
    void ApplyWindowLevel(double intercept, double centre, double width);
    // Nothing while an unsharp mask of this object is running.
    void ApplyUnsharpMask(int radius);

    double WindowWidth() const { return m_windowWidth; }
    double WindowCentre() const { return m_windowCentre; }
    bool Busy() const { return m_busy; }

private:
    double m_windowWidth = 0;
    double m_windowCentre = 0;
    bool m_busy = false;
};
