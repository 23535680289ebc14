// The about sheet: the product name in its brand lettering, the version and build of the running
// program and its copyright line, on a glossy card, with a close button. It only shows the three
// texts it is made with.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace tovalen {

class AboutSheet : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  static inline const QString kBuiltInCopyright = QStringLiteral("Copyright \u00A9 The Tovalen developers.");

  /// A missing VERSION or BUILD shows as an em dash, a missing COPYRIGHT as the built-in line.
  AboutSheet(const std::optional<QString>& version, const std::optional<QString>& build,
             const std::optional<QString>& copyright, QWidget* parent = nullptr);

  QString version() const { return version_; }
  QString build() const { return build_; }
  QString copyright() const { return copyright_; }
  QAbstractButton* closeButton() const { return closeButton_; }

 signals:
  /// The close button was clicked; the presenter closes the sheet.
  void dismissRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString version_;
  QString build_;
  QString copyright_;
  QAbstractButton* closeButton_ = nullptr;
};

}  // namespace tovalen
