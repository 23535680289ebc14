// The sampling arithmetic of the diffusion pipeline, apart from any network: the starting noise
// from our own seeded generator and the DDIM scheduler.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tovalen::ml {

/// Standard normal noise from SEED: std::mt19937 (whose sequence the C++ standard fixes) feeding
/// our own Box-Muller transform, so that one seed gives the same noise with any library.
class DiffusionNoise {
 public:
  explicit DiffusionNoise(std::uint32_t seed);
  /// The next COUNT samples.
  std::vector<float> next(std::size_t count);

 private:
  std::mt19937 words_;
  double nextUniform();
  bool hasSpare_ = false;
  double spare_ = 0;
};

/// The noise schedule a denoising network was trained with.
struct NoiseSchedule {
  int trainTimesteps = 1000;
  double betaStart = 0.00085;
  double betaEnd = 0.012;
  bool scaledLinear = true;  ///< betas linear in their square root (Stable Diffusion); else linear
  bool predictsVelocity = false;  ///< the network predicts v instead of the noise
  int stepsOffset = 1;
};

/// DDIM (Song et al., "Denoising Diffusion Implicit Models") with eta 0: deterministic, one
/// network evaluation per step. The STEPCOUNT timesteps are spaced evenly from the start
/// ("leading" spacing, plus the schedule's offset) and walked from the noisiest; the step before
/// the first timestep uses the first cumulative alpha, as Stable Diffusion's configuration does.
class DdimScheduler {
 public:
  DdimScheduler(const NoiseSchedule& schedule, int stepCount);

  const std::vector<int>& timesteps() const { return timesteps_; }

  /// One step from the noisy LATENTS at timestep index STEP, given the network's guided OUTPUT
  /// (noise or velocity, as the schedule says). Updates LATENTS in place.
  void step(int step, const std::vector<float>& output, std::vector<float>* latents) const;

 private:
  NoiseSchedule schedule_;
  std::vector<double> alphasCumprod_;
  std::vector<int> timesteps_;
  int stepRatio_ = 1;
};

/// Classifier-free guidance: UNCOND + SCALE x (COND - UNCOND), element-wise.
std::vector<float> guidedPrediction(const float* uncond, const float* cond, std::size_t count, float scale);

}  // namespace tovalen::ml
