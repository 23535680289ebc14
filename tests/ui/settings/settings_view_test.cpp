// The API-key settings window: each keystroke reaches the service's key and the secret store as
// typed, check marks follow the trimmed key, the two SiliconFlow keys stay apart, keys stored
// earlier show in the fields and reach holders made later, no key lands in the settings file, and
// every control presents itself to assistive technology.
#include "ui/settings/settings_view.h"

#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/system/secret_store.h"
#include "ui/kit/icons.h"
#include "ui/kit/link_line.h"
#include "ui/kit/sheet_card.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace tovalen {
namespace {

using ai::HostedApiKey;

// Runs a SettingsView over the services and an in-memory secret store, and follows each key
// through three places: the field, the service's key holder and the store. One card number selects
// the matching entry in both arrays below and in the fixture's keys array. Widgets are looked up
// by accessible names built from the titles, so a renamed title breaks the lookups as well as the
// text checks. Writes to the store are deferred: after typing, a test calls ai::flushApiKeyWrites
// before it reads the store, while the holder can be read at once.
const std::array<QString, SettingsView::CardCount> kTitles = {
    "Google Gemini", "Replicate (Flux)", "DeepInfra (Flux)", "SiliconFlow (China)", "SiliconFlow (International)"};
// Must keep the same order as kTitles and as the keys array filled in makeView, or the loops would
// compare one card's field with another card's stored value.
const std::array<QString, SettingsView::CardCount> kStoreNames = {
    ai::kGeminiKeyName, ai::kReplicateKeyName, ai::kDeepInfraKeyName, ai::kSiliconFlowKeyName,
    ai::kSiliconFlowIntlKeyName};

class SettingsViewTest : public ::testing::Test {
 protected:
  // Link pages and hosts are read from QSettings, so values one test leaves there would change the
  // texts another test sees.
  void SetUp() override {
    QSettings().clear();
    store = std::make_shared<MemorySecretStore>();
  }
  // The view goes first because it was built over the services. The flush lets writes still
  // waiting land before the next test starts.
  void TearDown() override {
    view.reset();
    services.reset();
    ai::flushApiKeyWrites();
    QSettings().clear();
  }

  // The four services over the test's store, and the view over them.
  void makeView() {
    // On a second call in the same test the old view must be gone before the next line destroys
    // the services it was built over.
    view.reset();
    services = std::make_unique<Services>(store);
    // These pointers lead into the services object, so they hold only until the next makeView or
    // TearDown. SiliconFlow fills two places, since one service holds both of its keys.
    keys = {&services->gemini.key(), &services->replicate.apiKeyHolder(), &services->deepInfra.apiKeyHolder(),
            &services->siliconFlow.apiKeyHolder(), &services->siliconFlow.intlApiKeyHolder()};
    view = std::make_unique<SettingsView>(services->gemini, services->replicate, services->deepInfra,
                                          services->siliconFlow);
    view->resize(SettingsView::kSize);
  }

  // Searches the view's descendants for an exact match and returns null if there is none. Exact
  // comparison matters because a card's title is also the start of its field's, mark's and
  // warning's names.
  QWidget* named(const QString& name) const {
    for (QWidget* w : view->findChildren<QWidget*>()) {
      if (w->accessibleName() == name) return w;
    }
    return nullptr;
  }
  // The cast passes a null through, so a missing field comes back as null instead of failing here.
  QLineEdit* field(int card) const { return qobject_cast<QLineEdit*>(named(kTitles[card] + " API Key")); }
  // isVisibleTo asks whether the mark would show if the view were shown, so this works in tests
  // that never call show(). A missing mark fails the expectation and counts as not checked.
  bool checked(int card) const {
    QWidget* mark = named(kTitles[card] + " key set");
    EXPECT_NE(mark, nullptr);
    return mark && mark->isVisibleTo(view.get());
  }
  // An empty result does not tell whether an entry exists; tests that need to know that nothing
  // was ever written ask store->read(...).found() instead.
  QString stored(int card) const { return store->stringValue(kStoreNames[card]); }

  // Takes the store from outside, so that a test can build a second set over the same store and
  // see which keys it picks up.
  struct Services {
    explicit Services(const std::shared_ptr<MemorySecretStore>& store)
        : gemini(ai::GeminiService::Services{store, {}, {}}),
          replicate(ai::HostedImageClient::Services{store, {}}),
          deepInfra(ai::HostedImageClient::Services{store, {}}),
          siliconFlow(ai::HostedImageClient::Services{store, {}}) {}
    ai::GeminiService gemini;
    ai::ReplicateService replicate;
    ai::DeepInfraService deepInfra;
    ai::SiliconFlowService siliconFlow;
  };

  // Members are destroyed in reverse order, view before services before store, which matches the
  // order in TearDown.
  std::shared_ptr<MemorySecretStore> store;
  std::unique_ptr<Services> services;
  std::array<HostedApiKey*, SettingsView::CardCount> keys{};
  std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, EveryKeystrokeReachesTheKeyAndTheStoreAsTypedAndNoOtherCard) {
  makeView();
  // Spaces at the start, inside and at the end show that nothing is trimmed on the way: after four
  // keystrokes the expected key is " ab ", after six it is the whole text.
  const QString typed = QStringLiteral(" ab c ");
  for (int card = 0; card < SettingsView::CardCount; ++card) {
    SCOPED_TRACE(kTitles[card].toStdString());
    QLineEdit* edit = field(card);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    for (int n = 1; n <= typed.size(); ++n) {
      QTest::keyClick(edit, typed.at(n - 1).toLatin1());
      // Checked before the flush on purpose: the holder must have the key at once, while the store
      // is only expected to have it after the flush.
      EXPECT_EQ(keys[card]->apiKey(), typed.left(n));
      ai::flushApiKeyWrites();
      EXPECT_EQ(stored(card), typed.left(n));
      // A lone space is no key; from the first letter on the card shows its mark.
      EXPECT_EQ(checked(card), n >= 2);
    }
    // Deleting the text stores the empty key and removes the mark at once.
    edit->selectAll();
    // One key press takes the field from six characters to none, so the empty key arrives as a
    // single change.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(keys[card]->apiKey(), "");
    EXPECT_FALSE(checked(card));
    ai::flushApiKeyWrites();
    EXPECT_EQ(stored(card), "");
    // The other cards, the two SiliconFlow keys among them, never saw a thing.
    for (int other = 0; other < SettingsView::CardCount; ++other) {
      if (other == card) continue;
      EXPECT_EQ(keys[other]->apiKey(), "") << kTitles[other].toStdString();
      // Stricter than comparing with an empty string: the other cards' entries must not have been
      // created at all.
      EXPECT_FALSE(store->read(kStoreNames[other]).found()) << kTitles[other].toStdString();
    }
    // Emptying the field left an empty entry behind. Without this removal the next card's round
    // would find it and fail the check that other entries do not exist.
    store->remove(kStoreNames[card]);
  }
}

TEST_F(SettingsViewTest, CheckMarkFollowsTheKeyTrimmedOfSpacesAndTabs) {
  makeView();
  const struct {
    const char* text;
    bool mark;
  } cases[] = {{"", false}, {"   ", false}, {"\t \t", false}, {"\u00a0", false}, {" key ", true}, {"k", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // setText replaces the whole text and emits textChanged but not textEdited, so the view has to
    // follow changes that did not come from single keystrokes.
    field(SettingsView::ReplicateCard)->setText(QString::fromUtf8(c.text));  // a paste
    // Trimming decides the mark only; the holder and the store keep the text with its spaces, as "
    // key " shows.
    EXPECT_EQ(keys[SettingsView::ReplicateCard]->apiKey(), QString::fromUtf8(c.text));
    EXPECT_EQ(checked(SettingsView::ReplicateCard), c.mark);
    ai::flushApiKeyWrites();
    EXPECT_EQ(stored(SettingsView::ReplicateCard), QString::fromUtf8(c.text));
  }
}

TEST_F(SettingsViewTest, AKeyThatCouldNotBeSavedSaysSoAndWhyOnce) {
  makeView();
  view->show();
  const int card = SettingsView::GeminiCard;
  QWidget* warning = named(kTitles[card] + " key not saved");
  auto* note = named(kTitles[card])->findChild<QLabel*>(QStringLiteral("keyStorageNote"));
  ASSERT_TRUE(warning && note);
  EXPECT_FALSE(warning->isVisibleTo(view.get()));
  EXPECT_FALSE(note->isVisibleTo(view.get()));
  // What a screen reader reads of the field, the warning and the note.
  const auto described = [](QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
  };
  const auto noteName = [&] { return QAccessible::queryAccessibleInterface(note)->text(QAccessible::Name); };
  // Flushing after each character makes every keystroke a write of its own, so "AIza" meets four
  // separate refusals.
  const auto typeKey = [&](const QByteArray& typed) {
    field(card)->setFocus();
    for (const char c : typed) {
      QTest::keyClick(field(card), c);
      ai::flushApiKeyWrites();
    }
  };

  // Refusal stays in force until the call with std::nullopt further down; the text given here is
  // the reason the note repeats.
  store->refuseWrites(keyringFailureText(KeyringFailure::NoKeyring));
  QSignalSpy noteChanges(keys[card], &HostedApiKey::storeErrorChanged);
  typeKey("AIza");
  // Four refused writes with the same reason give one signal, so the note is not announced again
  // at each keystroke.
  EXPECT_EQ(noteChanges.count(), 1);
  EXPECT_FALSE(checked(card));
  EXPECT_TRUE(warning->isVisibleTo(view.get()));
  EXPECT_TRUE(note->isVisibleTo(view.get()));
  const QString sentence = QStringLiteral("Could not save this key: no keyring (Secret Service) is running. It works "
                                          "until Tovalen quits, then it is gone.");
  EXPECT_EQ(note->text(), sentence);
  EXPECT_EQ(noteName(), sentence);
  EXPECT_EQ(described(field(card)), sentence);
  EXPECT_EQ(described(warning), sentence);
  // A refused write does not take the key away from the holder, which is what the note's promise
  // that the key works until quitting rests on.
  EXPECT_EQ(keys[card]->apiKey(), QStringLiteral("AIza"));
  // Another card typed into meanwhile says the same of its own key only.
  EXPECT_FALSE(named(kTitles[SettingsView::ReplicateCard] + " key not saved")->isVisibleTo(view.get()));
  // Without a warning a field is described by its placeholder, as Qt describes any field.
  EXPECT_EQ(described(field(SettingsView::ReplicateCard)), field(SettingsView::ReplicateCard)->placeholderText());

  // Emptied, the field holds nothing that could be lost: the warning and the note go.
  field(card)->selectAll();
  QTest::keyClick(field(card), Qt::Key_Backspace);
  // The store still refuses writes at this point, yet the warning must go: it depends on there
  // being a key to lose, not just on the last write's outcome.
  ai::flushApiKeyWrites();
  EXPECT_EQ(keys[card]->apiKey(), QString());
  EXPECT_FALSE(warning->isVisibleTo(view.get()));
  EXPECT_FALSE(note->isVisibleTo(view.get()));
  EXPECT_FALSE(checked(card));
  EXPECT_EQ(described(field(card)), field(card)->placeholderText());
  EXPECT_EQ(described(warning), QString());
  // A key typed again, still refused, says so again; the refusal with the keyring's reason.
  store->refuseWrites(keyringFailureText(KeyringFailure::Refused, QStringLiteral("Cannot unlock the collection")));
  // The same key as before but a different reason, so the note has to be rebuilt from the new
  // refusal, with the keyring's own message in brackets.
  typeKey("AIza");
  EXPECT_TRUE(warning->isVisibleTo(view.get()));
  EXPECT_EQ(note->text(), QStringLiteral("Could not save this key: the keyring refused it (Cannot unlock the "
                                         "collection). It works until Tovalen quits, then it is gone."));
  EXPECT_EQ(described(field(card)), note->text());

  // The keyring comes back: the next keystroke saves the key and the mark returns.
  store->refuseWrites(std::nullopt);
  QTest::keyClick(field(card), 'x');
  ai::flushApiKeyWrites();
  // Each write carries the whole field, not the added letter, so one successful keystroke also
  // saves the four characters refused earlier.
  EXPECT_EQ(stored(card), QStringLiteral("AIzax"));
  EXPECT_TRUE(checked(card));
  EXPECT_FALSE(warning->isVisibleTo(view.get()));
  EXPECT_FALSE(note->isVisibleTo(view.get()));
  EXPECT_EQ(described(field(card)), field(card)->placeholderText());
}

TEST_F(SettingsViewTest, OnlyTheInternationalSiliconFlowKeyShowsOnlyItsMark) {
  makeView();
  field(SettingsView::SiliconFlowIntlCard)->setFocus();
  // Both SiliconFlow keys live in one service, which makes them the pair most easily crossed;
  // typing into one must leave the other's field, mark and store entry alone.
  QTest::keyClicks(field(SettingsView::SiliconFlowIntlCard), "intl-key");
  EXPECT_TRUE(checked(SettingsView::SiliconFlowIntlCard));
  EXPECT_FALSE(checked(SettingsView::SiliconFlowCard));
  EXPECT_EQ(field(SettingsView::SiliconFlowCard)->text(), "");
  ai::flushApiKeyWrites();
  EXPECT_EQ(stored(SettingsView::SiliconFlowIntlCard), "intl-key");
  EXPECT_FALSE(store->read(ai::kSiliconFlowKeyName).found());
}

TEST_F(SettingsViewTest, FieldsShowTheStoredKeysAndKeysChangedElsewhere) {
  // One value for each state a stored key can be in: padded, plain, only spaces, absent and ending
  // in a tab.
  const std::array<QString, SettingsView::CardCount> earlier = {" gem ", "rep", "   ", "", "intl\t"};
  for (int i = 0; i < SettingsView::CardCount; ++i) {
    // Written before makeView so that the holders find the keys when they are created. The empty
    // value is skipped, so that card starts with no entry at all.
    if (!earlier[i].isEmpty()) store->write(kStoreNames[i], earlier[i]);
  }
  makeView();
  for (int i = 0; i < SettingsView::CardCount; ++i) {
    SCOPED_TRACE(kTitles[i].toStdString());
    EXPECT_EQ(field(i)->text(), earlier[i]);
    // Password echo masks only what is displayed; text() still returns the real key, which is why
    // the comparison above works.
    EXPECT_EQ(field(i)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(checked(i), !earlier[i].trimmed().isEmpty());
  }
  // A key assigned by someone else (the driver, another window) shows at once.
  services->deepInfra.setApiKey(QStringLiteral("di"));
  EXPECT_EQ(field(SettingsView::DeepInfraCard)->text(), "di");
  EXPECT_TRUE(checked(SettingsView::DeepInfraCard));
}

TEST_F(SettingsViewTest, ServicesMadeLaterHaveTheKeysTypedHere) {
  makeView();
  const std::array<QString, SettingsView::CardCount> typed = {" gem ", "rep", "", "  ", "intl "};
  for (int i = 0; i < SettingsView::CardCount; ++i) {
    field(i)->setFocus();
    // For the empty string no key is sent, so the DeepInfra card stays untouched.
    QTest::keyClicks(field(i), typed[i]);
  }
  // Before the writes have landed, and after them.
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "stored" : "waiting");
    if (flushed) ai::flushApiKeyWrites();
    // A second set over the same store while the first is still alive. In the pass before the
    // flush the typed keys may still be waiting to be written, so a new holder must see them even
    // then.
    const Services later(store);
    EXPECT_EQ(later.gemini.apiKey(), " gem ");
    EXPECT_EQ(later.replicate.apiKey(), "rep");
    EXPECT_EQ(later.deepInfra.apiKey(), "");
    EXPECT_EQ(later.siliconFlow.apiKey(), "  ");
    EXPECT_EQ(later.siliconFlow.intlApiKey(), "intl ");
    EXPECT_TRUE(later.gemini.hasAPIKey());
    EXPECT_FALSE(later.deepInfra.hasAPIKey());
    // The key is two spaces: apiKey() returns them unchanged, but they do not count as having a
    // key.
    EXPECT_FALSE(later.siliconFlow.hasAPIKey());
    EXPECT_TRUE(later.siliconFlow.hasIntlAPIKey());
  }
  // A window opened again over new services shows them too.
  makeView();
  for (int i = 0; i < SettingsView::CardCount; ++i) {
    EXPECT_EQ(field(i)->text(), typed[i]) << kTitles[i].toStdString();
    // Marks are expected for " gem ", "rep" and "intl "; the empty key and the two spaces get
    // none.
    EXPECT_EQ(checked(i), i != SettingsView::DeepInfraCard && i != SettingsView::SiliconFlowCard);
  }
}

TEST_F(SettingsViewTest, NoKeyReachesTheSettingsFileOrAnyOtherFile) {
  makeView();
  QSettings().setValue("keyPages/gemini", "https://example.test/keys");  // a settings file exists
  std::array<QString, SettingsView::CardCount> secrets;
  for (int i = 0; i < SettingsView::CardCount; ++i) {
    // Different for each card, such as "sk-secret-0-XYZ" for the first, and long enough that a
    // match in a file is no accident.
    secrets[i] = QStringLiteral("sk-secret-%1-XYZ").arg(i);
    field(i)->setFocus();
    QTest::keyClicks(field(i), secrets[i]);
  }
  // Writes must have landed before the search, or a key written late would be missed.
  ai::flushApiKeyWrites();
  QSettings settings;
  // Puts the settings on disk, because the search further down reads the files' raw bytes and not
  // QSettings' memory.
  settings.sync();
  ASSERT_TRUE(QFile::exists(settings.fileName()));
  for (const QString& key : settings.allKeys()) {
    for (const QString& secret : secrets) EXPECT_FALSE(settings.value(key).toString().contains(secret));
  }
  // The loop above sees only what QSettings reports; this one reads every file under the three
  // locations, hidden ones and subfolders included. A file that cannot be opened fails the test
  // instead of being passed over.
  for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                              QStandardPaths::GenericCacheLocation}) {
    QDirIterator files(QStandardPaths::writableLocation(location), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      for (const QString& secret : secrets) EXPECT_FALSE(bytes.contains(secret.toUtf8())) << file.fileName().toStdString();
    }
  }
}

TEST_F(SettingsViewTest, CardsShowTheirTextsInOrderWithLinksFromTheSettings) {
  QSettings settings;
  // These settings are in place before makeView, so the cards are built with them.
  settings.setValue("keyPages/replicate", "https://tokens.example.test/replicate?tab=1");
  settings.setValue("keyPages/deepInfra", "file:///etc/passwd");  // not a web page: the provider's own
  settings.setValue("hosts/siliconFlowChina", "http://127.0.0.1:8123");
  makeView();
  const QList<SheetCard*> cards = view->findChildren<SheetCard*>();
  // An assertion, because the loop below indexes cards by card number; it also relies on
  // findChildren returning them in card order.
  ASSERT_EQ(cards.size(), SettingsView::CardCount);
  const struct {
    const char* placeholder;
    const char* link;
    const char* opens;
    const char* description;
  } expected[] = {
      {"Enter your Gemini API key", "Get a free key at aistudio.google.com/apikey",
       "https://aistudio.google.com/apikey",
       "Used by AI Director (transcript → prompts) and Gemini Imagen image generation."},
      {"Enter your Replicate API token", "Get a token at tokens.example.test/replicate?tab=1",
       "https://tokens.example.test/replicate?tab=1",
       "Used by Flux Dev (~$0.01/image) and Flux Schnell (~$0.003/image) in AI Story to Images."},
      {"Enter your DeepInfra API key", "Get a key at deepinfra.com/dash/api_keys", "https://deepinfra.com/dash/api_keys",
       "Ultra-low cost: Flux Dev ~$0.001/image, Flux Schnell ~$0.0005/image."},
      {"Enter your SiliconFlow API key", "Get a key at cloud.siliconflow.cn/account/ak",
       "https://cloud.siliconflow.cn/account/ak", "Kolors, Flux Dev — 127.0.0.1. ~$0.01/image."},
      {"Enter your SiliconFlow Intl key", "Get a key at cloud.siliconflow.com/account/ak",
       "https://cloud.siliconflow.com/account/ak", "Kontext Dev — api.siliconflow.com. ~$0.015/image."},
  };
  for (int i = 0; i < SettingsView::CardCount; ++i) {
    SCOPED_TRACE(kTitles[i].toStdString());
    SheetCard* card = cards[i];
    EXPECT_EQ(card->title(), kTitles[i]);
    // Only the visible label is in capitals; title() keeps the original spelling.
    EXPECT_EQ(card->titleLabel()->text(), kTitles[i].toUpper());
    EXPECT_EQ(card->findChild<QLineEdit*>()->placeholderText(), QString::fromUtf8(expected[i].placeholder));
    auto* link = card->findChild<LinkLine*>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->plainText(), QString::fromUtf8(expected[i].link));
    QList<QUrl> opened;
    // Stands in for opening a browser and records the address. The list is local to this round, so
    // the link must not be activated after the round ends.
    link->setOpener([&](const QUrl& url) {
      opened.append(url);
      return true;
    });
    // The signal carries only "#", so the address opened must come from the link line itself and
    // not from the activated text.
    emit link->linkActivated(QStringLiteral("#"));  // a click on the link
    EXPECT_EQ(opened, QList<QUrl>({QUrl(QString::fromUtf8(expected[i].opens))}));
    QStringList texts;
    for (QLabel* label : card->findChildren<QLabel*>()) {
      // A link line is itself a label, so it is left out here; its text was checked above.
      if (!qobject_cast<LinkLine*>(label)) texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected[i].description))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("API Key"));
  }
}

TEST_F(SettingsViewTest, EveryControlPresentsItselfAndActsThroughAssistiveTechnology) {
  makeView();
  // The view must really be shown, since a widget that is not visible reports the invisible state
  // checked on the marks below.
  view->show();
  QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(view->tabBar());
  ASSERT_NE(tabs, nullptr);
  QStringList pageTabs;
  for (int i = 0; i < tabs->childCount(); ++i) {
    // The tab bar's accessible children can include its scroll buttons, so only those with the tab
    // role are collected.
    if (tabs->child(i)->role() == QAccessible::PageTab) pageTabs << tabs->child(i)->text(QAccessible::Name);
  }
  EXPECT_EQ(pageTabs, QStringList({"AI Services"}));

  for (int i = 0; i < SettingsView::CardCount; ++i) {
    SCOPED_TRACE(kTitles[i].toStdString());
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(named(kTitles[i]));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::Grouping);

    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(field(i));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->role(), QAccessible::EditableText);
    EXPECT_EQ(edit->text(QAccessible::Name), kTitles[i] + " API Key");
    EXPECT_TRUE(edit->state().passwordEdit);
    // A value set by an assistive tool is a typed key; what the tool reads back is masked.
    edit->setText(QAccessible::Value, QStringLiteral("sk-%1").arg(i));
    EXPECT_EQ(keys[i]->apiKey(), QStringLiteral("sk-%1").arg(i));
    EXPECT_FALSE(edit->text(QAccessible::Value).contains("sk-"));

    QAccessibleInterface* mark = QAccessible::queryAccessibleInterface(named(kTitles[i] + " key set"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->role(), QAccessible::Graphic);
    EXPECT_FALSE(mark->state().invisible);

    auto* line = named(kTitles[i])->findChild<LinkLine*>();
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(line);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), line->plainText());
    EXPECT_EQ(link->text(QAccessible::Description), line->url().toString());
    QList<QUrl> opened;
    line->setOpener([&](const QUrl& url) {
      opened.append(url);
      return true;
    });
    ASSERT_NE(link->actionInterface(), nullptr);
    EXPECT_EQ(link->actionInterface()->actionNames(), QStringList({QAccessibleActionInterface::pressAction()}));
    // Presses the link as an assistive tool would, without any mouse event, and must open the same
    // address as a click.
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, QList<QUrl>({line->url()}));
  }
}

TEST_F(SettingsViewTest, Pictures) {
  // The program's dark look, as the application sets it.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // Style and palette belong to the whole application and stay in force after this test, so a test
  // added below would run under them.
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1f));
  dark.setColor(QPalette::Base, QColor(0x0d, 0x0d, 0x0d));
  dark.setColor(QPalette::Button, QColor(0x2c, 0x2c, 0x30));
  dark.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) dark.setColor(role, Qt::white);
  QApplication::setPalette(dark);
  // Storing two of the five keys gives pictures with marked and unmarked cards side by side.
  store->write(ai::kGeminiKeyName, "gemini-key");
  store->write(ai::kSiliconFlowIntlKeyName, "intl");
  makeView();
  EXPECT_EQ(view->sizeHint(), QSize(520, 780));
  view->show();
  QCoreApplication::processEvents();
  QDir().mkpath(TOVALEN_SETTINGS_PICTURES);
  for (const double dpr : {1.0, 2.0}) {
    // Sized in device pixels: a view of 520 by 780 gives an image of 1040 by 1560 at ratio 2.
    QImage image((QSizeF(view->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Lets render() draw in the view's own units; without it the 2x picture would be filled only
    // in its top left quarter.
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised pixels, so any spot the view does not paint would otherwise
    // show noise.
    image.fill(Qt::black);
    view->render(&image);
    const QString path = QStringLiteral(TOVALEN_SETTINGS_PICTURES "/settings-%1x.png").arg(int(dpr));
    // Only saving is checked, into settings-1x.png and settings-2x.png; how the pictures look is
    // left to people.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace tovalen
