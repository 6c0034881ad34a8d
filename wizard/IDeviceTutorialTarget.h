#pragma once

#include "foundation/core/HalfOpenRect.h"

class QWidget;

// What the device-page tutorial points at in a device's wizard: the rubric
// menu, the current container's tab strip and its current page's image area,
// button bar and information area. Each may be absent (null, or a hidden
// rectangle), e.g. on the summary sheet, which has no container.
class IDeviceTutorialTarget {
public:
    virtual ~IDeviceTutorialTarget() = default;
    virtual QWidget* TutorialMenuArea() const = 0;
    virtual QWidget* TutorialTabStrip() const = 0;
    virtual QWidget* TutorialImageArea() const = 0;
    // The page's button bar in the image area's coordinates.
    virtual HalfOpenRect TutorialButtonBarRect() const = 0;
    virtual QWidget* TutorialInfoArea() const = 0;
};
