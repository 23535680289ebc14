// TorchScriptNet: one TorchScript network run on the CPU through libtorch. Inputs and outputs
// travel as plain float buffers so that no torch header reaches the rest of the program. libtorch
// lives in a module of its own ("libtovalen_torch_runtime.so", torch_runtime_module.cpp), loaded
// when the first network is: programs that never load a model never load libtorch, whose start
// costs a second or two.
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

  std::int64_t elementCount() const {
    std::int64_t count = 1;
    for (std::int64_t d : shape) count *= d;
    return count;
  }
};

/// What the runtime module exports (tovalen_torch_runtime()); both sides are built together.
struct TorchRuntimeApi {
  int version;
  void* (*load)(const std::string& path, std::string* error);
  bool (*run)(void* net, const std::vector<NetTensor>& inputs, std::vector<NetTensor>* outputs, std::string* error);
  void (*release)(void* net);
  void (*setThreads)(int threads);
};
inline constexpr int kTorchRuntimeApiVersion = 1;

class TorchScriptNet {
 public:
  ~TorchScriptNet();
  TorchScriptNet(const TorchScriptNet&) = delete;
  TorchScriptNet& operator=(const TorchScriptNet&) = delete;

  /// Reads the TorchScript file at PATH for the CPU. Null with ERROR set when it cannot be read
  /// or the runtime module cannot be loaded.
  static std::unique_ptr<TorchScriptNet> load(const std::string& path, std::string* error);

  /// Runs the network's forward method with INPUTS in order, without gradients. Its result is
  /// a tensor or a tuple (or list) of tensors; each becomes one entry of OUTPUTS as floats.
  /// False with ERROR set when the network refused the inputs or failed.
  bool run(const std::vector<NetTensor>& inputs, std::vector<NetTensor>* outputs,
           std::string* error) const;

 private:
  TorchScriptNet(const TorchRuntimeApi* api, void* net) : api_(api), net_(net) {}
  const TorchRuntimeApi* api_;
  void* net_;
};

/// The number of threads libtorch's operators use in this process (0 leaves its default). False
/// when the runtime module cannot be loaded.
bool setTorchThreadCount(int threads);

}  // namespace tovalen::ml
