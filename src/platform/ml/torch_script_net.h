// TorchScriptNet: one TorchScript network run on the CPU through libtorch. Inputs and outputs
// travel as plain float buffers so that no torch header reaches the rest of the program; only
// torch_script_net.cpp includes libtorch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovalen::ml {

/// A dense row-major tensor of floats. INTEGER asks for an int64 tensor of the same values
/// (token ids), which the network receives instead of floats.
struct NetTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
  bool integer = false;

  std::int64_t elementCount() const;
};

class TorchScriptNet {
 public:
  ~TorchScriptNet();
  TorchScriptNet(const TorchScriptNet&) = delete;
  TorchScriptNet& operator=(const TorchScriptNet&) = delete;

  /// Reads the TorchScript file at PATH for the CPU. Null with ERROR set when it cannot be read.
  static std::unique_ptr<TorchScriptNet> load(const std::string& path, std::string* error);

  /// Runs the network's forward method with INPUTS in order, without gradients. Its result is
  /// a tensor or a tuple (or list) of tensors; each becomes one entry of OUTPUTS as floats.
  /// False with ERROR set when the network refused the inputs or failed.
  bool run(const std::vector<NetTensor>& inputs, std::vector<NetTensor>* outputs,
           std::string* error) const;

 private:
  struct Impl;
  explicit TorchScriptNet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The number of threads libtorch's operators use in this process (0 leaves its default).
void setTorchThreadCount(int threads);

}  // namespace tovalen::ml
