#pragma once
// Statistics of a real signal as the test-signal generator and its tests judge it. Double precision throughout.

#include <span>

namespace signal_properties {

struct ToneFit {
  double frequencyBins;  // cycles per block
  double amplitude;
  double phase;   // of cos(2*pi*f*n/N + phase)
  double offset;  // the mean term fitted together with the tone
};

struct Summary {
  double minimum;
  std::size_t minimumIndex;
  double maximum;
  std::size_t maximumIndex;
  double sum;
  double rms;
  ToneFit tone;
  double noiseRms;       // of what remains after removing the fitted tone and mean
  double noiseKurtosis;  // E[r^4] / E[r^2]^2 of that remainder; 3 for a normal distribution
};

// Least-squares fit of offset + amplitude * cos(2*pi*f*n/N + phase) over f in (0, N/2) bins: a coarse scan
// of the residual on a quarter-bin grid, then a golden-section refinement around the best grid point.
ToneFit fitTone(std::span<const double> x);

// The same refinement within [lowBins, highBins] only (the residual must have one minimum there).
ToneFit fitToneWithin(std::span<const double> x, double lowBins, double highBins);

// The fit at one given frequency (linear least squares in offset, cos and sin).
ToneFit fitToneAt(std::span<const double> x, double frequencyBins);

Summary summarize(std::span<const double> x);

// The same with the tone already fitted (for instance at a known frequency).
Summary summarize(std::span<const double> x, const ToneFit& tone);

}  // namespace signal_properties
