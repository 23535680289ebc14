/*
 * Builds the settings page as a column of cards and ties each card's field directly to a key
 * holder. The main constructor pairs keys[i] with the texts of Card(i), so the array and the enum
 * must keep the same order. keyCard lays out one card and ends with bindKeyField, whose
 * connections carry typed text to the holder and bring the holder's key and store error back to
 * the card. The holder remains the one source of truth; comparisons in both directions stop a
 * change from echoing between it and the field.
 */
#include "ui/settings/settings_view.h"

#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "ui/kit/brand_title.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/link_line.h"
#include "ui/kit/sheet_card.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <optional>

namespace tovalen {

namespace {

// Plain text is forced because the label may carry a store's error message, and QLabel would
// otherwise guess whether it is rich text. The colour goes into WindowText, the palette role
// QLabel draws its text with.
QLabel* settingsLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(KitFont::style(style));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  return label;
}

// The tertiary text colour of the dark look.
QColor tertiaryText() { return NamedColor::withOpacity(Qt::white, 0.3); }

// What the card says while its key could not be stored: why, and what that means.
QString notStoredText(QString why) {
  // The reason is placed inside a sentence with its own full stop, so trailing ones are removed: "
  // Keyring is locked. " becomes "Keyring is locked". Trimming comes first, since a space at the
  // end would hide the full stop from the loop.
  why = why.trimmed();
  while (why.endsWith(QLatin1Char('.'))) why.chop(1);
  return QStringLiteral("Could not save this key: %1. It works until Tovalen quits, then it is gone.").arg(why);
}

// Keeps FIELD, CHECK, WARNING and its NOTE in step with KEY: the field's every change assigns the
// key, a key changed elsewhere shows in the field, the check mark shows while the service has a
// key that was stored, and while the store refuses a key the warning and the note say why. An
// empty field has nothing to lose: no warning. The note's sentence is also what assistive
// technology reads as the description of the field and of the warning.
void bindKeyField(QLineEdit* field, QWidget* check, QWidget* warning, QLabel* note, ai::HostedApiKey* key) {
  // Filled before the connections exist, so showing the present key does not count as an edit.
  field->setText(key->apiKey());
  // Captures the pointers by value, because the lambda lives on in the connections after this
  // function has returned.
  const auto follow = [field, check, warning, note, key] {
    const std::optional<QString> error = key->apiKey().isEmpty() ? std::nullopt : key->storeError();
    // An error hides the check mark even when the holder has a key, so the check mark and the
    // warning are never shown together. With an empty key both are hidden.
    check->setVisible(key->hasAPIKey() && !error);
    const QString sentence = error ? notStoredText(*error) : QString();
    note->setText(sentence);
    note->setVisible(error.has_value());
    warning->setVisible(error.has_value());
    warning->setAccessibleDescription(sentence);
    field->setAccessibleDescription(sentence);
  };
  follow();
  // textChanged, not textEdited: a value set through assistive technology counts as typed.
  QObject::connect(field, &QLineEdit::textChanged, key, [key](const QString& text) {
    // The comparison ends the round trip. When a key changed elsewhere is put into the field,
    // textChanged fires with the text the holder already has, and nothing is assigned again.
    if (text != key->apiKey()) key->setApiKey(text);
  });
  QObject::connect(key, &ai::HostedApiKey::apiKeyChanged, field, [field, key, follow] {
    // Skipped for text the user has just typed, as setText would move the cursor to the end and
    // clear the undo history.
    if (field->text() != key->apiKey()) field->setText(key->apiKey());
    follow();
  });
  // The store's verdict has its own signal, so the marks also follow a write that fails or
  // succeeds while the key stays the same.
  QObject::connect(key, &ai::HostedApiKey::storeErrorChanged, field, follow);
}

SheetCard* keyCard(const SettingsView::CardText& text, ai::HostedApiKey* key, QWidget* parent) {
  auto* card = new SheetCard(text.title, parent);

  auto* keyRow = new QWidget(card);
  auto* keyLayout = new QHBoxLayout(keyRow);
  keyLayout->setContentsMargins(0, 0, 0, 0);
  keyLayout->setSpacing(8);
  QLabel* keyLabel = settingsLabel(QStringLiteral("API Key"), TextStyle::Subheadline, NamedColor::secondary(), keyRow);
  keyLabel->setFixedWidth(84);
  keyLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  auto* field = new QLineEdit(keyRow);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(text.placeholder);
  field->setAccessibleName(text.title + QStringLiteral(" API Key"));
  field->setStyleSheet(QStringLiteral(
      "QLineEdit { border: 1px solid rgba(255, 255, 255, 60); border-radius: 5px; padding: 3px 6px;"
      " background: rgba(0, 0, 0, 90); color: white; }"
      "QLineEdit:focus { border-color: %1; }")
                           .arg(Theme::accent().name()));
  keyLabel->setBuddy(field);
  auto* check = new Icons::IconView(QStringLiteral("checkmark.circle.fill"), 16, NamedColor::green(), keyRow);
  check->setAccessibleName(text.title + QStringLiteral(" key set"));
  auto* warning = new Icons::IconView(QStringLiteral("exclamationmark.triangle.fill"), 16, NamedColor::orange(), keyRow);
  warning->setAccessibleName(text.title + QStringLiteral(" key not saved"));
  keyLayout->addWidget(keyLabel);
  // The field takes all the spare width. A hidden mark occupies no space in the layout, so the
  // field grows or shrinks as the marks come and go.
  keyLayout->addWidget(field, 1);
  keyLayout->addWidget(check);
  keyLayout->addWidget(warning);
  card->addContent(keyRow);
  QLabel* note = settingsLabel(QString(), TextStyle::Caption, NamedColor::orange(), card);
  note->setWordWrap(true);
  note->setObjectName(QStringLiteral("keyStorageNote"));  // read by its text: no name of its own
  card->addContent(note);

  card->addContent(new GlowDivider(0.5, card));

  auto* linkRow = new QWidget(card);
  auto* linkLayout = new QHBoxLayout(linkRow);
  linkLayout->setContentsMargins(0, 0, 0, 0);
  linkLayout->setSpacing(8);
  auto* stars = new Icons::IconView(QStringLiteral("sparkles"), 11, Theme::accent(), linkRow);
  auto* link = new LinkLine(text.linkPrefix, text.keyPage, linkRow);
  link->setFont(KitFont::style(TextStyle::Caption));
  QPalette pal = link->palette();
  pal.setColor(QPalette::WindowText, NamedColor::secondary());
  link->setPalette(pal);
  linkLayout->addWidget(stars, 0, Qt::AlignVCenter);
  linkLayout->addWidget(link, 1);
  card->addContent(linkRow);

  QLabel* description = settingsLabel(text.description, TextStyle::Caption, tertiaryText(), card);
  description->setWordWrap(true);
  card->addContent(description);

  // Comes last because the binding immediately sets the text and visibility of the finished
  // widgets.
  bindKeyField(field, check, warning, note, key);
  return card;
}

}  // namespace

QUrl SettingsView::keyPage(const QString& name, const QString& fallback) {
  // A missing setting reads as an empty string, and strict parsing turns malformed text into an
  // empty URL; both then fail the scheme test and give the fallback. The host test also turns away
  // an address that has a web scheme but names no server.
  const QUrl configured(QSettings().value(QStringLiteral("keyPages/") + name).toString().trimmed(), QUrl::StrictMode);
  const bool web = configured.scheme() == QLatin1String("https") || configured.scheme() == QLatin1String("http");
  return web && !configured.host().isEmpty() ? configured : QUrl(fallback);
}

SettingsView::CardText SettingsView::cardText(Card card) {
  switch (card) {
    case GeminiCard:
      return {QStringLiteral("Google Gemini"), QStringLiteral("Enter your Gemini API key"),
              QStringLiteral("Get a free key at "),
              keyPage(QStringLiteral("gemini"), QStringLiteral("https://aistudio.google.com/apikey")),
              QStringLiteral("Used by AI Director (transcript → prompts) and Gemini Imagen image generation.")};
    case ReplicateCard:
      return {QStringLiteral("Replicate (Flux)"), QStringLiteral("Enter your Replicate API token"),
              QStringLiteral("Get a token at "),
              keyPage(QStringLiteral("replicate"), QStringLiteral("https://replicate.com/account/api-tokens")),
              QStringLiteral("Used by Flux Dev (~$0.01/image) and Flux Schnell (~$0.003/image) in AI Story to Images.")};
    case DeepInfraCard:
      return {QStringLiteral("DeepInfra (Flux)"), QStringLiteral("Enter your DeepInfra API key"),
              QStringLiteral("Get a key at "),
              keyPage(QStringLiteral("deepInfra"), QStringLiteral("https://deepinfra.com/dash/api_keys")),
              QStringLiteral("Ultra-low cost: Flux Dev ~$0.001/image, Flux Schnell ~$0.0005/image.")};
    case SiliconFlowCard:
      return {QStringLiteral("SiliconFlow (China)"), QStringLiteral("Enter your SiliconFlow API key"),
              QStringLiteral("Get a key at "),
              keyPage(QStringLiteral("siliconFlowChina"), QStringLiteral("https://cloud.siliconflow.cn/account/ak")),
              QStringLiteral("Kolors, Flux Dev — ") + ai::SiliconFlowService::chinaBase().host() +
                  QStringLiteral(". ~$0.01/image.")};
    // The last card shares its return with CardCount, so every path returns a value. Leaving out a
    // default label lets the compiler point out a card added to the enum but not handled here.
    case SiliconFlowIntlCard:
    case CardCount:
      break;
  }
  return {QStringLiteral("SiliconFlow (International)"), QStringLiteral("Enter your SiliconFlow Intl key"),
          QStringLiteral("Get a key at "),
          keyPage(QStringLiteral("siliconFlowIntl"), QStringLiteral("https://cloud.siliconflow.com/account/ak")),
          QStringLiteral("Kontext Dev — ") + ai::SiliconFlowService::intlBase().host() +
              QStringLiteral(". ~$0.015/image.")};
}

// Lists the holders in the order of Card. SiliconFlow fills two places, China and then
// International, from one service; swapping them would store each key under the other card's
// title.
SettingsView::SettingsView(ai::GeminiService& gemini, ai::ReplicateService& replicate, ai::DeepInfraService& deepInfra,
                           ai::SiliconFlowService& siliconFlow, QWidget* parent)
    : SettingsView({&gemini.key(), &replicate.apiKeyHolder(), &deepInfra.apiKeyHolder(), &siliconFlow.apiKeyHolder(),
                    &siliconFlow.intlApiKeyHolder()},
                   parent) {}

SettingsView::SettingsView(const std::array<ai::HostedApiKey*, CardCount>& keys, QWidget* parent)
    : QTabWidget(parent) {
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's width, which lets the descriptions wrap and makes a horizontal
  // scroll bar unnecessary.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setSpacing(0);
  column->setContentsMargins(20, 16, 20, 20);
  auto* header = new BrandTitle(18, QString(), QFont(), QStringLiteral("Settings"),
                                KitFont::system(13, QFont::Bold), 4, page);
  column->addWidget(header, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  for (int i = 0; i < CardCount; ++i) {
    // Checked in debug builds only; bindKeyField dereferences the pointer without a test of its
    // own.
    Q_ASSERT(keys[i]);
    column->addWidget(keyCard(cardText(Card(i)), keys[i], page));
  }
  column->addStretch(1);
  // The page is handed over once its layout is in place, as QScrollArea requires of a widget with
  // a layout.
  scroll->setWidget(page);

  QIcon cpu;
  // Supplies the icon at normal and double pixel density, so QIcon can pick the sharper one on a
  // dense screen.
  for (double dpr : {1.0, 2.0}) cpu.addPixmap(Icons::pixmap(QStringLiteral("cpu"), 16, Theme::textPrimary(), dpr));
  addTab(scroll, cpu, QStringLiteral("AI Services"));
  setDocumentMode(true);
}

}  // namespace tovalen
