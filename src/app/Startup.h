// Startup: what the window program settles before its first window: the resolution that
// point sizes are drawn at (the screen's device pixels per inch).
#pragma once

// Reads the primary screen once: PixelsPerInch becomes its logical resolution times its
// device pixel ratio, so that a point size is drawn at the pixels the screen really shows,
// and DevicePixelRatio keeps the ratio. Without a screen both stay as they are.
void UseScreenResolution();

// Device pixels per logical (layout) pixel of the screen read by UseScreenResolution; 1
// until then.
double DevicePixelRatio();
