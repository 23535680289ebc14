// The process's resident memory as the kernel counts it, for checks and benchmarks of how much a
// piece of work holds at its peak.
#pragma once

#include <QByteArray>
#include <QFile>

#include <cstdint>

namespace tovalen::test {

/// Starts the kernel's record of the peak resident size again from the current size; false when
/// the kernel does not allow it (then the peak is the process's since its start).
inline bool resetPeakResident() {
  QFile file(QStringLiteral("/proc/self/clear_refs"));
  return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write("5", 1) == 1;
}

/// The field NAME ("VmRSS", "VmHWM") of /proc/self/status in bytes; -1 when it cannot be read.
inline int64_t statusBytes(const QByteArray& name) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.startsWith(name + ':')) continue;
    bool ok = false;
    const int64_t kib = line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok ? kib * 1024 : -1;
  }
  return -1;
}

/// The resident size now and its peak since the last resetPeakResident().
inline int64_t residentBytes() { return statusBytes("VmRSS"); }
inline int64_t peakResidentBytes() { return statusBytes("VmHWM"); }

}  // namespace tovalen::test
