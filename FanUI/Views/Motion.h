#pragma once

#include <QWidget>

#include <cmath>

#include "FanUI/Views/Foundation.h"

namespace zel {

// Whether a reading's move of `pixels` device pixels glides to its new
// place: only one the eye can follow, on screen, and never under reduced
// motion. A smaller move is drawn at once: a glide over it would spend a
// quarter second of frames on nothing anyone sees.
inline bool glides(const QWidget* view, double pixels) {
    return std::abs(pixels) >= 2 && view->isVisible() && !ViewEnvironment::of(view).reduceMotion;
}

}  // namespace zel
