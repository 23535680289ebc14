#include "torch_script_net.h"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <exception>
#include <utility>

namespace tovalen::ml {

namespace {

// libtorch's messages carry a C++ back trace after the first line; users see the first line.
std::string firstLineOfTorchMessage(const char* what) {
  std::string text = what ? what : "";
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text.empty() ? std::string("unknown failure") : text;
}

bool appendTorchOutput(const torch::Tensor& tensor, std::vector<NetTensor>* outputs) {
  if (!tensor.defined()) return false;
  const torch::Tensor dense = tensor.detach().to(torch::kCPU, torch::kFloat32).contiguous();
  NetTensor out;
  out.shape.assign(dense.sizes().begin(), dense.sizes().end());
  const float* data = dense.data_ptr<float>();
  out.values.assign(data, data + dense.numel());
  outputs->push_back(std::move(out));
  return true;
}

}  // namespace

std::int64_t NetTensor::elementCount() const {
  std::int64_t count = 1;
  for (std::int64_t d : shape) count *= d;
  return count;
}

struct TorchScriptNet::Impl {
  mutable torch::jit::Module module;
};

TorchScriptNet::TorchScriptNet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TorchScriptNet::~TorchScriptNet() = default;

std::unique_ptr<TorchScriptNet> TorchScriptNet::load(const std::string& path, std::string* error) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->module = torch::jit::load(path, torch::kCPU);
    impl->module.eval();
    if (!impl->module.find_method("forward")) {
      if (error) *error = "the network has no forward method";
      return nullptr;
    }
    return std::unique_ptr<TorchScriptNet>(new TorchScriptNet(std::move(impl)));
  } catch (const std::exception& e) {
    if (error) *error = firstLineOfTorchMessage(e.what());
  }
  return nullptr;
}

bool TorchScriptNet::run(const std::vector<NetTensor>& inputs, std::vector<NetTensor>* outputs,
                         std::string* error) const {
  outputs->clear();
  try {
    c10::InferenceMode inference;
    std::vector<torch::jit::IValue> args;
    args.reserve(inputs.size());
    for (const NetTensor& in : inputs) {
      if (static_cast<std::int64_t>(in.values.size()) != in.elementCount()) {
        if (error) *error = "an input's values do not fill its shape";
        return false;
      }
      torch::Tensor t =
          torch::from_blob(const_cast<float*>(in.values.data()), in.shape, torch::kFloat32).clone();
      args.emplace_back(in.integer ? t.to(torch::kInt64) : t);
    }
    const torch::jit::IValue result = impl_->module.forward(std::move(args));
    bool ok = true;
    if (result.isTensor()) {
      ok = appendTorchOutput(result.toTensor(), outputs);
    } else if (result.isTuple()) {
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

void setTorchThreadCount(int threads) {
  if (threads > 0) at::set_num_threads(threads);
}

}  // namespace tovalen::ml
