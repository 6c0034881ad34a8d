#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "imaging/io/PixelBitmap.h"

#include <atomic>

// The processing steps the loading thread runs on colour images (and on the
// gray-palette pictures it treats as colour). They work on 8-bit samples
// (8-bit gray or 24-bit RGB); 1- and 16-bit bitmaps are turned into 8-bit
// gray first by the callers that need it (ToEightBit). The geometric steps
// (quarter turns, flips, Rotate, RotateAndCrop) also keep 16-bit gray.
//
// Convolve3x3, Negative, FalseColour, the flips and the quarter turns are
// exact. The other steps are short versions of our own; each comment says
// what it does. Every caller skips a step whose values are neutral, so the
// defaults leave the pixels as they are.
namespace ColourProcessing {

// 1 and 16-bit gray become 8-bit gray (1 -> 0/255, 16 -> high byte); other
// bitmaps are left alone.
void ToEightBit(PixelBitmap& bitmap);
// 8-bit gray becomes 24-bit RGB with equal channels (after ToEightBit).
void ToRgb(PixelBitmap& bitmap);

// The part of `bitmap` inside `rect` (clamped), same pixel format.
PixelBitmap CopyRect(const PixelBitmap& bitmap, const HalfOpenRect& rect);
// Writes `part` into `bitmap` with its top left at (left, top), clipped.
void DrawAt(PixelBitmap& bitmap, const PixelBitmap& part, int left, int top);

// 3×3 convolution (row-major kernel) divided by `divisor`, rounded to the
// nearest and clamped to 0..255 per channel; edge pixels repeat.
void Convolve3x3(PixelBitmap& bitmap, const int (&kernel)[9], int divisor);
// Every sample v becomes 255 − v.
void Negative(PixelBitmap& bitmap);
// The 256-entry false-colour table applied by each pixel's red (first)
// component inside `rect` (clamped); the bitmap becomes RGB. False when
// `cancel` was set during the walk (checked after every line).
bool FalseColour(PixelBitmap& bitmap, const HalfOpenRect& rect, const std::atomic_bool* cancel);

void FlipHorizontal(PixelBitmap& bitmap);
void FlipVertical(PixelBitmap& bitmap);
// Counter-clockwise for positive angles. Multiples of 90° are exact quarter
// turns; any other angle is sampled bicubically into the bounding box of the
// turned image, the corners filled with `background` (white: 0xFFFFFF).
void Rotate(PixelBitmap& bitmap, double angleDegrees, unsigned background);
// Turns the image like Rotate and keeps the largest centred rectangle of the
// original aspect that holds no background; `rate` (0..1) shrinks that
// rectangle further by its fraction. Angle 0 changes nothing.
void RotateAndCrop(PixelBitmap& bitmap, double angleDegrees, double rate);

// Our automatic enhancement: each channel stretched so that its lowest and
// highest 0.5 % of the samples reach 0 and 255.
void AutoEnhance(PixelBitmap& bitmap);
// Median of the 5×5 neighbourhood per channel (edges repeat).
void Median5x5(PixelBitmap& bitmap);
// Relief lighting: the luminance is read as a height map scaled by
// `depthPercent`, lit from a lamp above (lightX, lightY); every pixel is
// multiplied by its light (0.25..1.25 of the lamp's white).
void BumpMap(PixelBitmap& bitmap, int lightX, int lightY, int depthPercent);
// Wallis local contrast over the (2·window+1)² neighbourhood with local mean
// m and spread s per channel: v' = (v − m)·g·S/(g·s + S) + b·M + (1 − b)·m
// with M = 255·mean%, S = 128·stdev%, g = gain%/10 and b = edge%/100; the
// change of a sample is limited to 255·limit%.
void Wallis(PixelBitmap& bitmap, int window, int meanPercent, int stdevPercent, int gainPercent, int edgePercent,
            int limitPercent);
// Hue turned by `hue` degrees, saturation and luminance changed by the
// given percentages (−100..100) in HSL.
void HslVariation(PixelBitmap& bitmap, int hue, int saturation, int luminance);
// Colour temperature in Kelvin (1000..40000): the channels are scaled by the
// white of a black body at that temperature relative to 6500 K.
void AdjustTemperature(PixelBitmap& bitmap, int kelvin);
// Brightness and contrast in percent (−100..100): v' = (v − 128)·(100 +
// contrast)/100 + 128 + brightness·255/100.
void BrightnessContrast(PixelBitmap& bitmap, int brightness, int contrast);
// v' = 255·(v/255)^(1/gamma) on every channel; gamma ≤ 0 changes nothing.
void Gamma(PixelBitmap& bitmap, double gamma);

} // namespace ColourProcessing
