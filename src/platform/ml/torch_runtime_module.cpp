// The TorchScript runtime module: the only code that includes libtorch. Built as a shared module
// and loaded by torch_script_net.cpp when the first network is.
#include "torch_script_net.h"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <exception>
#include <utility>

namespace tovalen::ml {

namespace {

// libtorch's messages carry a C++ back trace after the first line; users see the first line.
std::string firstLineOfTorchMessage(const char* what) {
  // A null message becomes an empty string here, and an empty first line is replaced below, so
  // callers get some text to show.
  std::string text = what ? what : "";
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text.empty() ? std::string("unknown failure") : text;
}

// Returns false for an undefined tensor without touching OUTPUTS; otherwise adds one entry,
// whatever the tensor's type was.
bool appendTorchOutput(const torch::Tensor& tensor, std::vector<NetTensor>* outputs) {
  if (!tensor.defined()) return false;
  // The copy loop below walks one flat float array, so a result of another type, device or stride
  // layout has to be made dense first. A transposed 2x3 tensor, for instance, is laid out again in
  // row order.
  const torch::Tensor dense = tensor.detach().to(torch::kCPU, torch::kFloat32).contiguous();
  NetTensor out;
  out.shape.assign(dense.sizes().begin(), dense.sizes().end());
  const float* data = dense.data_ptr<float>();
  out.values.assign(data, data + dense.numel());
  outputs->push_back(std::move(out));
  return true;
}

// The network is handed out as a bare pointer that the caller owns and must give back through
// releaseTorchNet. Exceptions end here and become a null return with ERROR filled.
void* loadTorchNet(const std::string& path, std::string* error) {
  try {
    auto module = std::make_unique<torch::jit::Module>(torch::jit::load(path, torch::kCPU));
    module->eval();
    // Checked at load so that a file runTorchNet could not call is refused before any input is
    // prepared.
    if (!module->find_method("forward")) {
      if (error) *error = "the network has no forward method";
      return nullptr;
    }
    return module.release();
  } catch (const std::exception& e) {
    if (error) *error = firstLineOfTorchMessage(e.what());
  }
  return nullptr;
}

// OUTPUTS is emptied first and again on failure, so a false return never leaves some of the
// results behind.
bool runTorchNet(void* net, const std::vector<NetTensor>& inputs, std::vector<NetTensor>* outputs,
                 std::string* error) {
  outputs->clear();
  try {
    c10::InferenceMode inference;
    std::vector<torch::jit::IValue> args;
    args.reserve(inputs.size());
    for (const NetTensor& in : inputs) {
      // from_blob trusts the shape it is given: a shape of 2x3 over five values would read past
      // the buffer. An empty shape counts as one element, a scalar.
      if (static_cast<std::int64_t>(in.values.size()) != in.elementCount()) {
        if (error) *error = "an input's values do not fill its shape";
        return false;
      }
      // from_blob only borrows the caller's memory; the clone gives the network a tensor of its
      // own, so nothing it does in place reaches the const input.
      torch::Tensor t =
          torch::from_blob(const_cast<float*>(in.values.data()), in.shape, torch::kFloat32).clone();
      args.emplace_back(in.integer ? t.to(torch::kInt64) : t);
    }
    const torch::jit::IValue result = static_cast<torch::jit::Module*>(net)->forward(std::move(args));
    bool ok = true;
    if (result.isTensor()) {
      ok = appendTorchOutput(result.toTensor(), outputs);
    } else if (result.isTuple()) {
      // One element that is not a tensor fails the whole run; ok then keeps later elements from
      // being converted.
      for (const auto& element : result.toTupleRef().elements())
        ok = ok && element.isTensor() && appendTorchOutput(element.toTensor(), outputs);
    } else if (result.isTensorList()) {
      for (const torch::Tensor& element : result.toTensorVector()) ok = ok && appendTorchOutput(element, outputs);
    } else {
      ok = false;
    }
    if (!ok) {
      outputs->clear();
      if (error) *error = "the network returned something other than tensors";
    }
    return ok;
  } catch (const std::exception& e) {
    outputs->clear();
    if (error) *error = firstLineOfTorchMessage(e.what());
  }
  return false;
}

void releaseTorchNet(void* net) { delete static_cast<torch::jit::Module*>(net); }

void setTorchThreads(int threads) {
  // Zero or a negative count leaves libtorch's current setting alone.
  if (threads > 0) at::set_num_threads(threads);
}

}  // namespace
}  // namespace tovalen::ml

extern "C" __attribute__((visibility("default"))) const tovalen::ml::TorchRuntimeApi* tovalen_torch_runtime() {
  static const tovalen::ml::TorchRuntimeApi api{tovalen::ml::kTorchRuntimeApiVersion, &tovalen::ml::loadTorchNet,
                                                &tovalen::ml::runTorchNet, &tovalen::ml::releaseTorchNet,
                                                &tovalen::ml::setTorchThreads};
  return &api;
}
