// CacheFuture: the answer to one request made of a media cache, which the asker may give up.
//
// The caches compute on their own workers and answer on the main thread. A future holds that
// answer until someone takes it with then(); cancel() means the asker lost interest: the
// continuation is dropped and never runs, whenever the answer arrives. The computation itself
// goes on and its result stays in the cache for the next asker.
//
// Futures live on the main thread: create, complete, continue and cancel them there.
#pragma once

#include "core/media_error.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovalen {

template <typename T>
class CacheFuture {
 public:
  using Result = MediaResult<T>;
  using Continuation = std::function<void(const Result&)>;
  using Complete = std::function<void(const Result&)>;

  /// An empty future: never finishes.
  CacheFuture() = default;

  /// A new future and the function that completes it (the first call counts).
  static std::pair<CacheFuture, Complete> create() {
    auto state = std::make_shared<State>();
    CacheFuture future;
    future.state_ = state;
    Complete complete = [state](const Result& result) {
      if (state->result || state->cancelled) return;
      state->result.emplace(result);
      if (state->continuation) {
        Continuation run = std::move(state->continuation);
        state->continuation = nullptr;
        run(*state->result);
      }
    };
    return {std::move(future), std::move(complete)};
  }
  /// A future that already holds RESULT.
  static CacheFuture ready(const Result& result) {
    auto [future, complete] = create();
    complete(result);
    return future;
  }

  bool isValid() const { return state_ != nullptr; }
  bool isFinished() const { return state_ && state_->result.has_value(); }
  bool isCancelled() const { return state_ && state_->cancelled; }

  /// Runs CONTINUATION with the answer once it is there (at once when it already is); replaces an
  /// earlier continuation. Nothing runs after cancel().
  void then(Continuation continuation) {
    if (!state_ || state_->cancelled) return;
    if (state_->result) {
      continuation(*state_->result);
      return;
    }
    state_->continuation = std::move(continuation);
  }
  /// Gives the request up: the continuation is dropped and will not run.
  void cancel() {
    if (!state_) return;
    state_->cancelled = true;
    state_->continuation = nullptr;
  }

 private:
  struct State {
    std::optional<Result> result;
    Continuation continuation;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tovalen
