// How the level overviews draw one window's point: both curves share it.
#pragma once

#include "core/jobs/levels.h"

namespace tarnwell {

// The last point of each curve within one data body; -1 is no point yet.
struct LevelTrace {
  int t = 0;
  int left = -1;
  int right = -1;

  // Draws both curves on to (t, left) and (t, right). A level equal to the
  // last one starts its segment a pixel lower, so that windows sharing a
  // pixel column still mark it; a first point, and silence after silence,
  // start the segment at the point itself.
  void PlotTo(LevelPlotter& plotter, int toT, int toLeft, int toRight) {
    if (toLeft == left) left = toLeft - 1;
    if (toRight == right) right = toRight - 1;
    if (left == -1) left = toLeft;
    if (right == -1) right = toRight;
    plotter.Segment(LevelChannel::kRight, t, right, toT, toRight);
    plotter.Segment(LevelChannel::kLeft, t, left, toT, toLeft);
    *this = {toT, toLeft, toRight};
  }
};

}  // namespace tarnwell
