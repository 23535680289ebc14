// The user guide shown by the help window: a branded header with the version, then six numbered
// sections of short entries, on one scrolling black page. It reads nothing but the version.
#pragma once

#include <QScrollArea>
#include <QString>

#include <optional>

namespace tovalen {

class TovalenHelpView : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr QSize kMinimumSize{700, 600};
  static constexpr QSize kIdealSize{800, 700};

  /// The page for VERSION; without one, the version in the program's bundle information.
  explicit TovalenHelpView(QWidget* parent = nullptr);
  TovalenHelpView(std::optional<QString> version, QWidget* parent = nullptr);

  /// "Version <VERSION> • User Guide & Documentation", an em dash standing for a missing version.
  static QString versionLine(const std::optional<QString>& version);

  QSize sizeHint() const override { return kIdealSize; }
};

}  // namespace tovalen
