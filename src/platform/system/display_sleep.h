// Keeping the display awake during long work, and showing a file in the desktop's file manager,
// both over the D-Bus session bus of the desktop.
//
// - An inhibition asks `org.freedesktop.ScreenSaver` to keep the display awake (`Inhibit`) and
//   hands the cookie back (`UnInhibit`) when it is released or destroyed, so each holder owns
//   exactly one cookie and gives it back however its work ends.
// - Where no session bus exists (a headless machine, CI) or the screen saver refuses, the
//   inhibition holds nothing and a log line says so; the work goes on.
// - Revealing asks `org.freedesktop.FileManager1` to open the folder with the file selected.
// Calls wait at most two seconds for an answer. The bus is the session bus unless an address is
// given (tests start a private bus).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tovalen {

class DisplaySleepInhibition {
 public:
  /// Asks the screen saver to keep the display awake for APPLICATION because of REASON, on the
  /// bus at BUSADDRESS (empty: the session bus). Never null; it may hold nothing.
  static std::unique_ptr<DisplaySleepInhibition> inhibit(const QString& application, const QString& reason,
                                                         const QString& busAddress = {});
  /// Releases the cookie when one is still held.
  ~DisplaySleepInhibition();
  DisplaySleepInhibition(const DisplaySleepInhibition&) = delete;
  DisplaySleepInhibition& operator=(const DisplaySleepInhibition&) = delete;

  /// Whether the screen saver granted a cookie that has not been released yet.
  bool isHeld() const { return cookie_.has_value(); }
  /// Gives the cookie back; true when one was held (later calls do nothing).
  bool release();

 private:
  DisplaySleepInhibition(QString busAddress, std::optional<uint32_t> cookie)
      : busAddress_(std::move(busAddress)), cookie_(cookie) {}
  QString busAddress_;
  std::optional<uint32_t> cookie_;
};

/// Asks the file manager on the bus at BUSADDRESS (empty: the session bus) to show the folder of
/// the local file PATH with the file selected; false when there is no bus or it did not answer.
bool revealInFileManager(const QString& path, const QString& busAddress = {});

}  // namespace tovalen
