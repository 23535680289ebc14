/*
 * Turns a seed into starting noise and carries latents through deterministic DDIM steps. The
 * scheduler's constructor works out the cumulative alphas and the descending timestep list once;
 * step() then only reads them. Each step takes a guided prediction, such as guidedPrediction()
 * returns, and overwrites the latents, so steps must run in index order. The noise generator, by
 * contrast, changes with every draw.
 */
#include "diffusion_sampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovalen::ml {

DiffusionNoise::DiffusionNoise(std::uint32_t seed) : words_(seed) {}

double DiffusionNoise::nextUniform() {
  // In (0, 1): never 0, so the logarithm below stays finite.
  return (double(words_()) + 0.5) / 4294967296.0;
}

// Each pair of uniforms yields two samples, and the unused one is kept across calls: next(3)
// followed by next(1) gives the same values as next(4).
std::vector<float> DiffusionNoise::next(std::size_t count) {
  std::vector<float> out;
  out.reserve(count);
  while (out.size() < count) {
    if (hasSpare_) {
      out.push_back(float(spare_));
      hasSpare_ = false;
      continue;
    }
    // Separate statements fix the draw order; swapping them would change the noise of every seed.
    const double u1 = nextUniform();
    const double u2 = nextUniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * std::numbers::pi * u2;
    out.push_back(float(radius * std::cos(angle)));
    spare_ = radius * std::sin(angle);
    hasSpare_ = true;
  }
  return out;
}

DdimScheduler::DdimScheduler(const NoiseSchedule& schedule, int stepCount) : schedule_(schedule) {
  const int t = std::max(1, schedule.trainTimesteps);
  alphasCumprod_.resize(t);
  double product = 1.0;
  for (int i = 0; i < t; ++i) {
    double beta;
    const double frac = t > 1 ? double(i) / double(t - 1) : 0.0;
    if (schedule.scaledLinear) {
      const double root = std::sqrt(schedule.betaStart) + frac * (std::sqrt(schedule.betaEnd) - std::sqrt(schedule.betaStart));
      beta = root * root;
    } else {
      beta = schedule.betaStart + frac * (schedule.betaEnd - schedule.betaStart);
    }
    product *= 1.0 - beta;
    alphasCumprod_[i] = product;
  }
  // Clamping to t keeps the timesteps distinct before the offset. With t = 1000, 20 steps and
  // offset 1, the ratio is 50 and the list runs 951, 901, ..., 1.
  const int steps = std::clamp(stepCount, 1, t);
  stepRatio_ = std::max(1, t / steps);
  for (int i = steps - 1; i >= 0; --i)
    timesteps_.push_back(std::min(t - 1, i * stepRatio_ + schedule.stepsOffset));
}

// STEP must index timesteps(), and OUTPUT needs at least as many elements as LATENTS; neither is
// checked.
void DdimScheduler::step(int step, const std::vector<float>& output, std::vector<float>* latents) const {
  const int t = timesteps_[step];
  // From 951 this gives 901; from the last timestep, 1 - 50 = -49 falls back to entry 0.
  const int prev = t - stepRatio_;
  const double alpha = alphasCumprod_[t];
  const double alphaPrev = prev >= 0 ? alphasCumprod_[prev] : alphasCumprod_[0];
  const double sqrtAlpha = std::sqrt(alpha);
  const double sqrtOneMinus = std::sqrt(1.0 - alpha);
  const double sqrtAlphaPrev = std::sqrt(alphaPrev);
  const double sqrtOneMinusPrev = std::sqrt(1.0 - alphaPrev);
  std::vector<float>& x = *latents;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double eps;
    double x0;
    if (schedule_.predictsVelocity) {
      x0 = sqrtAlpha * x[i] - sqrtOneMinus * output[i];
      eps = sqrtAlpha * output[i] + sqrtOneMinus * x[i];
    } else {
      eps = output[i];
      x0 = (x[i] - sqrtOneMinus * eps) / sqrtAlpha;
    }
    x[i] = float(sqrtAlphaPrev * x0 + sqrtOneMinusPrev * eps);
  }
}

std::vector<float> guidedPrediction(const float* uncond, const float* cond, std::size_t count, float scale) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = uncond[i] + scale * (cond[i] - uncond[i]);
  return out;
}

}  // namespace tovalen::ml
