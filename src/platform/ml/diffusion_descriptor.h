// The descriptor beside each network of a diffusion model ("descriptor.json" in each
// ".mlmodelc" folder, next to its TorchScript file "model.pt"). It says what the network is and
// the shapes it takes and gives, so the pipeline can check a model before running it:
//
//   {
//     "format": "tovalen.torchscript", "formatVersion": 1,
//     "role": "text_encoder" | "text_encoder_2" | "unet" | "vae_decoder",
//     "model": "model.pt",
//     "inputs":  [ {"name": "...", "shape": [..], "dtype": "float32" | "int64"}, ... ],
//     "outputs": [ {"name": "...", "shape": [..]}, ... ],
//     text encoders: "padToken" (default "<|endoftext|>"), "hiddenOutput" (index of the
//       per-token states, default 0), "pooledOutput" (index of the pooled states, the second
//       encoder of the larger family only);
//     unet: "latentChannels", "latentHeight", "latentWidth", and "scheduler":
//       {"trainTimesteps", "betaStart", "betaEnd", "betaSchedule": "scaled_linear" | "linear",
//        "prediction": "epsilon" | "v_prediction", "stepsOffset"};
//     vae_decoder: "scalingFactor" (latents are divided by it before decoding)
//   }
//
// The unet's inputs are matched by name: "sample", "timestep", "encoder_hidden_states", and for
// the larger family "text_embeds" and "time_ids"; they are passed in the listed order.
#pragma once

#include "platform/ml/diffusion_sampling.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace tovalen::ml {

struct TensorDescriptor {
  QString name;
  std::vector<std::int64_t> shape;
  bool integer = false;

  std::int64_t elementCount() const;
};

struct NetDescriptor {
  QString role;
  QString modelFile;
  std::vector<TensorDescriptor> inputs;
  std::vector<TensorDescriptor> outputs;
  // text encoders
  QString padToken = QStringLiteral("<|endoftext|>");
  int hiddenOutput = 0;
  int pooledOutput = -1;
  // unet
  int latentChannels = 0;
  int latentHeight = 0;
  int latentWidth = 0;
  NoiseSchedule schedule;
  // vae decoder
  double scalingFactor = 0;

  const TensorDescriptor* input(const QString& name) const;
};

/// Reads the descriptor file at PATH. False with ERROR set when it is missing, malformed, not
/// ours, or names shapes that are empty or too large.
bool readNetDescriptor(const QString& path, NetDescriptor* out, QString* error);

}  // namespace tovalen::ml
