// What the hosted AI clients hand back: one operation in flight and its outcome.
//
// An operation answers once, on the main thread, with a ServiceResult: the value, or the failure
// (the error the user is shown and, for an answer with a failing HTTP status, that status). The
// ServiceCall it returns can cancel it: the answer then comes (once, on a later turn of the event
// loop at the latest) with the network's cancellation error. A client that is destroyed drops
// its operations without answering.
#pragma once

#include "core/media_error.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tovalen::ai {

/// A hosted client's failure.
struct ServiceFailure {
  MediaError error;
  std::optional<int> statusCode;  ///< the status of an answer that failed by its status
};

/// A value or a ServiceFailure.
template <class T>
class ServiceResult {
 public:
  ServiceResult(T value) : v_(std::move(value)) {}                                       // NOLINT: implicit
  ServiceResult(MediaError error, std::optional<int> status = std::nullopt)              // NOLINT: implicit
      : v_(ServiceFailure{std::move(error), status}) {}
  ServiceResult(ServiceFailure failure) : v_(std::move(failure)) {}                      // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const ServiceFailure& failure() const { return std::get<1>(v_); }
  const MediaError& error() const { return failure().error; }
  std::optional<int> statusCode() const { return failure().statusCode; }
  /// The failure is ERROR's case CODE of DOMAIN.
  bool is(const QString& domain, int code) const { return !ok() && error().domain == domain && error().code == code; }

 private:
  std::variant<T, ServiceFailure> v_;
};

/// One operation of a hosted client in flight.
class ServiceCall {
 public:
  /// Cancels the operation: its answer is the cancellation error (nothing once it answered).
  void cancel() {
    if (finished_ || cancelled_) return;
    cancelled_ = true;
    if (auto c = std::move(canceller_)) c();
  }
  bool isFinished() const { return finished_; }
  bool isCancelled() const { return cancelled_; }

  // For the clients: what cancel() does at the current step, and the end of the operation.
  void setCanceller(std::function<void()> canceller) { canceller_ = std::move(canceller); }
  void markFinished() {
    finished_ = true;
    canceller_ = nullptr;
  }

 private:
  std::function<void()> canceller_;
  bool finished_ = false;
  bool cancelled_ = false;
};

using ServiceCallHandle = std::shared_ptr<ServiceCall>;

}  // namespace tovalen::ai
