/*
 * Runs the window/level mapping and the unsharp mask in place on the source buffer, each through a
 * short-lived borrowing filter, so this object's result buffer keeps its earlier pixels.
 */
#include "imaging/gray/TImageDataFilterProcessClass.h"

#include "imaging/gray/TUnsharpMaskClass.h"
#include "imaging/gray/TWindowLevelClass.h"

TImageDataFilterProcessClass::TImageDataFilterProcessClass(bool ownsSource, bool invert)
    : TImageDataFilterSubExClass(ownsSource, invert)
{
}

TImageDataFilterProcessClass::~TImageDataFilterProcessClass() = default;

void TImageDataFilterProcessClass::ApplyWindowLevel(double intercept, double centre, double width)
{
    // The negated comparison also turns away a NaN width, which a plain width < 1 would let
    // through.
    if (!(width >= 1))
        return;
    m_windowWidth = width;
    m_windowCentre = centre;
    TWindowLevelClass windowLevel(false, Invert());
    windowLevel.SetInput(Source());
    windowLevel.Apply(intercept, centre, width);
}

void TImageDataFilterProcessClass::ApplyUnsharpMask(int radius)
{
    if (m_busy)
        return;
    TUnsharpMaskClass unsharp(false, Invert());
    unsharp.SetInput(Source());
    m_busy = true;
    unsharp.Apply(kUnsharpThreads, radius);
    m_busy = false;
}
