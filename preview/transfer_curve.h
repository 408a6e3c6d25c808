// The transfer-curve plot of the preview window: input along the horizontal
// axis, output up the vertical one, 88 pixels to full scale.
#pragma once

#include "core/law/gain_law.h"
#include "preview/canvas.h"

namespace tarnwell {

// Redraws the whole canvas (201 x 201 in the window) for `law`.
void DrawTransferCurve(Canvas& canvas, const GainLaw& law);

}  // namespace tarnwell
