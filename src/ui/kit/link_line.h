// One line of text that carries a link: a plain prefix followed by the link, whose visible text is
// the address without its scheme, set as one text so that both flow (and wrap) as one sentence.
// Clicking the link, pressing Return on it with the keyboard focus there, or the accessible Press
// action opens the address through the line's opener (the desktop's browser unless one is set).
// Assistive technology sees a link named by the whole sentence, described by the address.
#pragma once

#include <QLabel>
#include <QUrl>

#include <functional>

namespace tovalen {

class LinkLine : public QLabel {
  Q_OBJECT
 public:
  using Opener = std::function<bool(const QUrl&)>;

  LinkLine(const QString& prefix, const QUrl& url, QWidget* parent = nullptr);

  QString prefix() const { return prefix_; }
  QUrl url() const { return url_; }
  /// The sentence as read: the prefix, then the link's visible text.
  QString plainText() const { return prefix_ + linkText(url_); }
  /// The visible text of a link to URL: the address without its scheme and the "//" after it.
  static QString linkText(const QUrl& url);

  /// Replaces the opener (tests record instead of starting a browser).
  void setOpener(Opener opener) { opener_ = std::move(opener); }
  /// Opens the link, as a click does; false when the opener could not.
  bool activate();

 signals:
  /// The link was opened (OK: whether the opener managed).
  void opened(const QUrl& url, bool ok);

 private:
  QString prefix_;
  QUrl url_;
  Opener opener_;
};

}  // namespace tovalen
