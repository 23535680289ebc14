#include "torch_script_net.h"

#include "core/sanitizers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <mutex>

namespace tovalen::ml {

namespace {

constexpr const char* kTorchRuntimeFileName = "libtovalen_torch_runtime.so";

// Loads the runtime module once per process: beside the program first, then where the build put
// it. It is never unloaded (libtorch does not support that).
const TorchRuntimeApi* torchRuntime(std::string* error) {
  static std::once_flag once;
  static const TorchRuntimeApi* api = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    QStringList candidates;
    if (QCoreApplication::instance())
      candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kTorchRuntimeFileName));
    candidates << QStringLiteral(TOVALEN_TORCH_RUNTIME_PATH);
    for (const QString& path : candidates) {
      if (!QFile::exists(path)) continue;
      void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = dlerror();
        failure = why ? why : "cannot load the module";
        continue;
      }
      using Entry = const TorchRuntimeApi* (*)();
      const auto entry = reinterpret_cast<Entry>(dlsym(handle, "tovalen_torch_runtime"));
      const TorchRuntimeApi* found = entry ? entry() : nullptr;
      if (found && found->version == kTorchRuntimeApiVersion) {
#ifdef TOVALEN_SANITIZER_BUILD
        // LeakSanitizer's check at exit crashes on OpenMP's worker threads, and the thread checker
        // cannot see OpenMP's own synchronisation in the uninstrumented runtime: a sanitizer build
        // runs libtorch's operators on the calling thread.
        found->setThreads(1);
#endif
        api = found;
        return;
      }
      failure = "the module is of another version";
    }
    if (failure.empty()) (failure = kTorchRuntimeFileName) += " is not installed";
  });
  if (!api && error) *error = "the TorchScript runtime is not available: " + failure;
  return api;
}

}  // namespace

TorchScriptNet::~TorchScriptNet() { api_->release(net_); }

std::unique_ptr<TorchScriptNet> TorchScriptNet::load(const std::string& path, std::string* error) {
  const TorchRuntimeApi* api = torchRuntime(error);
  if (!api) return nullptr;
  void* net = api->load(path, error);
  if (!net) return nullptr;
  return std::unique_ptr<TorchScriptNet>(new TorchScriptNet(api, net));
}

bool TorchScriptNet::run(const std::vector<NetTensor>& inputs, std::vector<NetTensor>* outputs,
                         std::string* error) const {
  return api_->run(net_, inputs, outputs, error);
}

bool setTorchThreadCount(int threads) {
  const TorchRuntimeApi* api = torchRuntime(nullptr);
  if (api) api->setThreads(threads);
  return api != nullptr;
}

}  // namespace tovalen::ml
