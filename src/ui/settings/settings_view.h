// The settings window's content: one tab, "AI Services", where the user enters the API keys of
// the hosted AI services. Five cards, in this order: Google Gemini, Replicate (Flux), DeepInfra
// (Flux), SiliconFlow (China) and SiliconFlow (International), each with a hidden-text key field,
// a check mark while the service has a key, a link to the provider's key page and what the key
// is used for.
//
// Each field is bound straight to its service's key: every change of the text (a keystroke, a
// paste, a deletion, or a value set through assistive technology) assigns the whole text,
// untrimmed, and the key holder stores it in the secret store; a key changed elsewhere shows in
// its field. When the store refuses the key (no desktop keyring), the card shows a warning in
// place of the check mark and says why, below the field, until a later write succeeds or the
// field is emptied: the key works for this run only. Assistive technology reads that sentence as
// the field's and the warning's description. There is no save and no cancel. The view keeps no
// key of its own and writes nothing to the settings file. The key pages behind the links are the
// settings "keyPages/<name>" (gemini, replicate, deepInfra, siliconFlowChina, siliconFlowIntl),
// the providers' own pages by default; the SiliconFlow cards name the hosts their service talks
// to.
#pragma once

#include <QSize>
#include <QTabWidget>
#include <QUrl>

#include <array>

namespace tovalen::ai {
class DeepInfraService;
class GeminiService;
class HostedApiKey;
class ReplicateService;
class SiliconFlowService;
}  // namespace tovalen::ai

namespace tovalen {

class SettingsView : public QTabWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{520, 780};

  /// The cards, in the order shown.
  enum Card { GeminiCard, ReplicateCard, DeepInfraCard, SiliconFlowCard, SiliconFlowIntlCard, CardCount };
  /// What a card shows besides its key.
  struct CardText {
    QString title;        ///< shown in upper case; "<title> key set" names its check mark
    QString placeholder;  ///< of the key field
    QString linkPrefix;   ///< the link line's words before the link
    QUrl keyPage;         ///< the provider's key page (from the settings)
    QString description;  ///< what the key is used for
  };
  /// The texts of CARD as configured now.
  static CardText cardText(Card card);
  /// The key page of the setting "keyPages/NAME" when it holds an http or https address, else
  /// FALLBACK.
  static QUrl keyPage(const QString& name, const QString& fallback);

  /// The view over the application's four services (they outlive the view).
  SettingsView(ai::GeminiService& gemini, ai::ReplicateService& replicate, ai::DeepInfraService& deepInfra,
               ai::SiliconFlowService& siliconFlow, QWidget* parent = nullptr);
  /// The view over the five key holders, in the cards' order (none may be null; the holders
  /// outlive the view).
  explicit SettingsView(const std::array<ai::HostedApiKey*, CardCount>& keys, QWidget* parent = nullptr);

  QSize sizeHint() const override { return kSize; }
};

}  // namespace tovalen
