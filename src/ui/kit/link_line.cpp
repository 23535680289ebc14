/*
 * Builds a label holding one link and gives it an accessible interface. A mouse click, a key press
 * on the link and the accessible press action all end in activate(), which hands the stored URL to
 * the opener and then emits opened() with the result.
 */
#include "ui/kit/link_line.h"

#include "ui/kit/theme.h"

#include <QAccessibleWidget>
#include <QDesktopServices>

#include <mutex>

namespace tovalen {

namespace {

// A link as assistive technology sees it: its one action opens it.
class LinkLineAccessible : public QAccessibleWidget {
 public:
  explicit LinkLineAccessible(LinkLine* line) : QAccessibleWidget(line, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    const auto* line = static_cast<const LinkLine*>(object());
    // A name or description set on the widget wins; the sentence and the address only fill in for
    // empty ones.
    if (t == QAccessible::Name && line->accessibleName().isEmpty()) return line->plainText();
    if (t == QAccessible::Description && line->accessibleDescription().isEmpty()) return line->url().toString();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction()) static_cast<LinkLine*>(object())->activate();
  }
};

QAccessibleInterface* linkLineAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::LinkLine")) {
    if (auto* line = qobject_cast<LinkLine*>(object)) return new LinkLineAccessible(line);
  }
  // Null leaves the object to Qt's other accessible factories.
  return nullptr;
}

}  // namespace

LinkLine::LinkLine(const QString& prefix, const QUrl& url, QWidget* parent)
    : QLabel(parent), prefix_(prefix), url_(url),
      opener_([](const QUrl& u) { return QDesktopServices::openUrl(u); }) {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(linkLineAccessibleFactory); });
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  // With this on, QLabel would open the "#" of the markup itself and not emit linkActivated, so
  // activate() would not run.
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Only the link's own address goes into the markup: the label opens what activate() opens.
  setText(prefix_.toHtmlEscaped() + QStringLiteral("<a href=\"#\" style=\"color:") + Theme::accent().name() +
          QStringLiteral("; text-decoration:none\">") + linkText(url_).toHtmlEscaped() + QStringLiteral("</a>"));
  setToolTip(url_.toString());
  connect(this, &QLabel::linkActivated, this, [this] { activate(); });
}

QString LinkLine::linkText(const QUrl& url) {
  // An https address without its scheme comes back as "//host/path", which is cut to "host/path";
  // a mailto address has no slashes to cut.
  QString text = url.toString(QUrl::RemoveScheme | QUrl::RemoveUserInfo);
  if (text.startsWith(QLatin1String("//"))) text.remove(0, 2);
  return text;
}

bool LinkLine::activate() {
  // An empty opener counts as a failure: opened() is still emitted, with false.
  const bool ok = opener_ && opener_(url_);
  emit opened(url_, ok);
  return ok;
}

}  // namespace tovalen
