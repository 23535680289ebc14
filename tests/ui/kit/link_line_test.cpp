// The link line: the visible link text, the prefix kept literal in the markup, and the one address
// it opens whichever way it is activated.
#include "ui/kit/link_line.h"

#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tovalen {
namespace {

TEST(LinkLine, ShowsTheAddressWithoutItsSchemeAfterALiteralPrefix) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://aistudio.google.com/apikey", "aistudio.google.com/apikey"},
      {"https://replicate.com", "replicate.com"},
      {"http://127.0.0.1:8080/keys?tab=1#top", "127.0.0.1:8080/keys?tab=1#top"},
      {"https://user:pw@example.test/k", "example.test/k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LinkLine::linkText(QUrl(c.url)), QString::fromUtf8(c.shown));
  }

  LinkLine line(QStringLiteral("Get <b>a</b> key & more at "), QUrl("https://example.test/<x>"));
  EXPECT_EQ(line.plainText(), "Get <b>a</b> key & more at example.test/%3Cx%3E");
  QTextDocument shown;
  shown.setHtml(line.text());
  EXPECT_EQ(shown.toPlainText(), line.plainText());
}

TEST(LinkLine, OpensItsAddressOnClickAndReportsTheOutcome) {
  LinkLine line(QStringLiteral("Get a key at "), QUrl("https://example.test/keys"));
  QList<QUrl> opened;
  line.setOpener([&](const QUrl& url) {
    opened.append(url);
    return opened.size() == 1;  // the second attempt fails
  });
  QList<bool> outcomes;
  QObject::connect(&line, &LinkLine::opened, [&](const QUrl&, bool ok) { outcomes.append(ok); });
  emit line.linkActivated(QStringLiteral("https://elsewhere.test/"));  // whatever the markup says
  EXPECT_FALSE(line.activate());
  EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.test/keys"), QUrl("https://example.test/keys")}));
  EXPECT_EQ(outcomes, QList<bool>({true, false}));
}

}  // namespace
}  // namespace tovalen
