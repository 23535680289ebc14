/*
 * Builds the toolbar's button groups and keeps them in step with the engine. The groups create
 * their buttons once, connect the clicks to calls on the engine or the view state, and then
 * subscribe to change signals; a notification runs follow or refresh, which reads the rules afresh
 * and updates availability, symbols and tints. The wide edit group and the compact tier ask the
 * same rule functions, so a tool is available under the same conditions in both. The handlers hold
 * plain pointers to the engine and view state, which must outlive the widgets.
 */
#include "ui/editor/toolbar_groups.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/undo_manager.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/toolbar_group_style.h"
#include "ui/editor/state/tool_group_rules.h"
#include "ui/editor/state/toolbar_rules.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/glass.h"
#include "ui/kit/icon_sheen.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QVBoxLayout>

namespace tovalen {
namespace {

constexpr double kDisabledOpacity = 0.4;

// The styled glyph centred in R.
void paintStyledGlyph(QPainter& p, const QRectF& r, const QString& symbol, double size, const QColor& tint,
                      Icons::Weight weight) {
  const QPixmap glyph = IconSheen::tintedGlassSymbol(symbol, size, tint, glass::pixelRatio(p), weight);
  if (glyph.isNull()) return;
  // Placement uses the size in logical units, not pixels, because the glyph is rendered for the
  // painter's pixel ratio. A pixmap 32 pixels wide with ratio 2 counts as 16, so in a box from 0
  // to 28 it starts at 14 - 8 = 6.
  const QSizeF s = glyph.deviceIndependentSize();
  p.drawPixmap(QPointF(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2), glyph);
}

// BUTTON's styled glyph centred in BOX, dimmed and pressed with the button.
void paintButtonGlyph(GlowingProButton& button, const QRectF& box, const QString& symbol, double size,
                      const QColor& tint, Icons::Weight weight) {
  // This opens its own painter on the button, so it may only be called from that button's
  // paintEvent, and after the base class has finished painting, since a widget takes one active
  // painter at a time.
  QPainter p(&button);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(button.drawnOpacity() * (button.isEnabled() ? 1 : 0.45));
  const QPointF centre = QRectF(button.rect()).center();
  // Moving the centre to the origin, scaling and moving back shrinks the glyph towards the
  // button's middle; scaling alone would pull it to the top left corner. At scale 0.5 in a button
  // 56 wide, x = 14 lands on 28 - 7 = 21.
  p.translate(centre);
  p.scale(button.targetScale(), button.targetScale());
  p.translate(-centre);
  paintStyledGlyph(p, box, symbol, size, tint, weight);
}

// The selected clip's id, if one is selected.
std::optional<QUuid> selected(const NoltEditorEngine& engine) { return engine.selectedTrackID(); }

// Makes OBJECT's FOLLOW run whenever what the toolbar's rules read changes.
template <class Follow>
void followEngine(QObject* object, NoltEditorEngine& engine, Follow follow) {
  // A braced list needs one element type, so a signal can join it only if its signature matches
  // the others. OBJECT is the context of the connections, which ends them with it. One edit may
  // fire several of these signals, so FOLLOW has to be harmless when repeated.
  for (auto signal : {&NoltEditorEngine::tracksChanged, &NoltEditorEngine::selectedTrackIDChanged,
                      &NoltEditorEngine::selectedTrackIDsChanged, &NoltEditorEngine::isPlayingChanged,
                      &NoltEditorEngine::isOutputPreviewChanged, &NoltEditorEngine::isPortraitModeChanged}) {
    QObject::connect(&engine, signal, object, follow);
  }
  // The undo manager is looked up once, so it has to exist before the group is built for undo and
  // redo changes to reach FOLLOW.
  if (UndoManager* undo = engine.undoManager()) {
    QObject::connect(undo, &UndoManager::canUndoChanged, object, follow);
    QObject::connect(undo, &UndoManager::canRedoChanged, object, follow);
  }
}

void setAvailable(QAbstractButton* button, bool available) { button->setEnabled(available); }

// A GlowingProButton of the narrow tier: a plain symbol (no styling), 44 x 28, font 15.
GlowingProButton* plainTile(const QColor& tint, const QString& symbol, const QString& help,
                            std::function<void()> action, QWidget* parent) {
  auto* button = new GlowingProButton(tint, 44, 28, 15, parent);
  button->setSymbol(symbol);
  button->setToolTip(help);
  button->setAccessibleName(help);
  button->setDisabledOpacity(kDisabledOpacity);
  // The connection owns the action and has the button as its context, so whatever the action
  // captured is released with the button.
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

StyledSymbolButton* styledTile(const QColor& tint, const QString& symbol, const QString& help,
                               std::function<void()> action, QWidget* parent) {
  auto* button = new StyledSymbolButton(tint, 14, true, symbol, help, parent);
  QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

// The actions every tier's buttons share.
void splitAtPlayhead(NoltEditorEngine& e) { e.splitTrack(); }
// The length is also spelled out as "5s" in the help text of the freeze frame buttons, so the two
// have to change together.
void insertFreezeFrame(NoltEditorEngine& e) { e.createFreezeFrame(5.0); }
// The selection is read at the moment of the click, and with nothing selected the call does
// nothing.
void joinWithNext(NoltEditorEngine& e) {
  if (const auto id = selected(e)) e.joinTracks(*id, true);
}
void toggleMuteSelected(NoltEditorEngine& e) {
  if (const auto id = selected(e)) e.toggleMute(*id);
}

QString splitHelp() { return helpWithShortcut(QStringLiteral("Split at Playhead"), QKeySequence(Qt::CTRL | Qt::Key_B)); }

// The narrow tier's popover: the rest of the edit group, both group slots, the effect shortcuts.
class CompactOverflowContent : public QWidget {
 public:
  CompactOverflowContent(NoltEditorEngine& engine, EditorViewState& state) : engine_(engine) {
    setObjectName(QStringLiteral("compactOverflowContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft);

    auto* editRow = new QHBoxLayout();
    editRow->setSpacing(6);
    NoltEditorEngine* e = &engine;
    freeze_ = plainTile(NamedColor::cyan(), QStringLiteral("snowflake"), QStringLiteral("1-Click Freeze Frame (5s)"),
                        [e] { insertFreezeFrame(*e); }, this);
    join_ = plainTile(NamedColor::blue(), QStringLiteral("link"), QStringLiteral("Join with Next"),
                      [e] { joinWithNext(*e); }, this);
    delete_ = plainTile(NamedColor::red(), QStringLiteral("trash"), QStringLiteral("Delete - Leave Gap"),
                        [e] { e->deleteClips(); }, this);
    ripple_ = plainTile(NamedColor::red(), QStringLiteral("delete.left"), QStringLiteral("Ripple Delete - Close Gap"),
                        [e] { e->rippleDeleteClips(); }, this);
    for (QWidget* w : {freeze_, join_, delete_, ripple_}) editRow->addWidget(w);
    editRow->addStretch(1);
    column->addLayout(editRow);
    // These rows subscribe to the engine themselves, so follow below deals only with the buttons
    // created directly in this widget.
    column->addWidget(new ToolGroupRow(ToolGroupRow::Kind::create, engine, state, this), 0, Qt::AlignLeft);
    column->addWidget(new ToolGroupRow(ToolGroupRow::Kind::effects, engine, state, this), 0, Qt::AlignLeft);

    auto* shortcutRow = new QHBoxLayout();
    shortcutRow->setSpacing(6);
    mute_ = styledTile(NamedColor::red(), QStringLiteral("speaker.slash"), QStringLiteral("Mute Selected"),
                       [e] { toggleMuteSelected(*e); }, this);
    aspect_ = styledTile(NamedColor::cyan(), QStringLiteral("rectangle.landscape.rotate"), QStringLiteral("Aspect Ratio"),
                         [e] { e->toggleAspectRatio(); }, this);
    createShort_ = styledTile(NamedColor::purple(), QStringLiteral("crop"), QStringLiteral("Create 9:16 Short"),
                              [s = &state] { s->setShowingCreateShortSheet(true); }, this);
    for (QWidget* w : {mute_, aspect_, createShort_}) shortcutRow->addWidget(w);
    shortcutRow->addStretch(1);
    column->addLayout(shortcutRow);

    followEngine(this, engine, [this] { follow(); });
    // follow dereferences the button pointers, so it can run only after both button rows exist.
    // This first call sets the starting state, which no signal would announce.
    follow();
  }

 private:
  void follow() {
    const EditGroupEnables edit = editGroupEnables(engine_);
    setAvailable(freeze_, edit.freezeFrame);
    setAvailable(join_, edit.join);
    setAvailable(delete_, edit.deleteClips);
    setAvailable(ripple_, edit.rippleDelete);
    const EffectShortcutEnables shortcuts = effectShortcutEnables(engine_);
    setAvailable(mute_, shortcuts.mute);
    setAvailable(aspect_, shortcuts.aspectRatio);
    // The button that opens the short sheet has no flag of its own; it shares the aspect ratio's
    // condition, so changing that rule affects both buttons.
    setAvailable(createShort_, shortcuts.aspectRatio);
    aspect_->setStyledSymbol(engine_.isPortraitMode() ? QStringLiteral("rectangle.portrait.rotate")
                                                      : QStringLiteral("rectangle.landscape.rotate"),
                             NamedColor::cyan(), NamedColor::cyan());
  }

  NoltEditorEngine& engine_;
  GlowingProButton* freeze_;
  GlowingProButton* join_;
  GlowingProButton* delete_;
  GlowingProButton* ripple_;
  StyledSymbolButton* mute_;
  StyledSymbolButton* aspect_;
  StyledSymbolButton* createShort_;
};

}  // namespace

// Only composes text and registers no shortcut, so the key itself has to be bound elsewhere. The
// native form follows the platform: Ctrl+B gives "Split at Playhead (Ctrl+B)" on Windows and
// Linux, while macOS shows the Command symbol.
QString helpWithShortcut(const QString& help, const QKeySequence& shortcut) {
  return help + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

// Installs a new layout on GROUP, which must not have one yet. The spacing is set after the shared
// style, so the caller's value wins over any the style chose.
QHBoxLayout* groupRow(QWidget* group, int spacing) {
  auto* row = new QHBoxLayout(group);
  ToolbarGroupStyle::apply(*row);
  row->setSpacing(spacing);
  row->setAlignment(Qt::AlignVCenter);
  return row;
}

// --- Buttons -----------------------------------------------------------------------------------

StyledSymbolButton::StyledSymbolButton(const QColor& tint, double fontSize, bool isSquare, const QString& symbol,
                                       const QString& accessibleName, QWidget* parent)
    : ShadowButton(tint, fontSize, isSquare, {}, QString(), accessibleName, parent),
      styledSymbol_(symbol),
      glyphTint_(tint),
      glyphSize_(fontSize * 1.15) {
  // The base class receives no action, so whoever creates the button connects to clicked. The
  // object name is taken from the first symbol and setStyledSymbol leaves it alone, so a button
  // whose symbol changes with its state can still be found under one name.
  setObjectName(symbol);
  setDisabledOpacity(kDisabledOpacity);
}

void StyledSymbolButton::setStyledSymbol(const QString& symbol, const QColor& glyphTint, const QColor& tileTint) {
  // follow and refresh call this on every notification, mostly with unchanged values, so the
  // comparison saves needless repaints. The tile's tint is kept by the base class and has to be
  // compared too, or a change of tile colour alone would be lost.
  if (symbol == styledSymbol_ && glyphTint == glyphTint_ && tileTint == tintColor()) return;
  styledSymbol_ = symbol;
  glyphTint_ = glyphTint;
  setTintColor(tileTint);
  update();
}

void StyledSymbolButton::paintEvent(QPaintEvent* e) {
  // The base class paints first and the glyph goes on top; in the other order the tile would be
  // drawn over it.
  ShadowButton::paintEvent(e);
  paintButtonGlyph(*this, QRectF(rect()), styledSymbol_, glyphSize_, glyphTint_, Icons::Weight::Semibold);
}

PlayPauseButton::PlayPauseButton(QWidget* parent) : GlowingProButton(NamedColor::blue(), 56, 40, 15, parent) {
  setObjectName(QStringLiteral("playPause"));
  setDisabledOpacity(kDisabledOpacity);
  // Chooses the symbol, tints and accessible name before the first paint, so the button is
  // complete before any group calls setPlaying.
  setPlaying(false);
}

void PlayPauseButton::setPlaying(bool playing) {
  symbol_ = playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
  glyphTint_ = playing ? NamedColor::blue() : QColor(Qt::white);
  setTintColor(playing ? NamedColor::blue() : NamedColor::withOpacity(NamedColor::blue(), 0.5));
  setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
  update();
}

void PlayPauseButton::paintEvent(QPaintEvent* e) {
  GlowingProButton::paintEvent(e);
  // A 28-wide frame around a 16-pixel bold glyph, centred.
  const QRectF r(rect());
  // The frame only fixes the centre, as nothing is clipped to it. In a rect 56 wide it spans 14 to
  // 42, and a glyph 16 wide lands at 20 to 36.
  paintButtonGlyph(*this, QRectF(r.center().x() - 14, r.top(), 28, r.height()), symbol_, 16, glyphTint_,
                   Icons::Weight::Bold);
}

// --- Groups ------------------------------------------------------------------------------------

TransportGroup::TransportGroup(NoltEditorEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setObjectName(QStringLiteral("transportGroup"));
  setAccessibleName(QStringLiteral("Transport"));
  QHBoxLayout* row = groupRow(this, 4);
  play_ = new PlayPauseButton(this);
  NoltEditorEngine* e = &engine;
  // The click returns at once; playback starts when the engine is ready.
  connect(play_, &QAbstractButton::clicked, this, [e] { e->togglePlayPause(); });
  // Created with no help text, because the text depends on the preview mode; the follow call at
  // the end of the constructor supplies it.
  preview_ = styledTile(NamedColor::cyan(), QStringLiteral("eye"), QString(), [e] { e->toggleOutputPreview(); }, this);
  undo_ = styledTile(NamedColor::cyan(), QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"), [e] {
    // The undo manager is fetched on each click and not captured, so without one the click simply
    // does nothing.
    if (UndoManager* u = e->undoManager()) u->undo();
  }, this);
  undo_->setToolTip(QString());
  redo_ = styledTile(NamedColor::cyan(), QStringLiteral("arrow.uturn.forward"), QStringLiteral("Redo"), [e] {
    if (UndoManager* u = e->undoManager()) u->redo();
  }, this);
  redo_->setToolTip(QString());
  // The casts give the braced list a single element type; the play button's class differs from the
  // others', and the list would not compile without them.
  for (QWidget* w : {static_cast<QWidget*>(play_), static_cast<QWidget*>(preview_), static_cast<QWidget*>(undo_),
                     static_cast<QWidget*>(redo_)}) {
    row->addWidget(w);
  }
  followEngine(this, engine, [this] { follow(); });
  follow();
}

void TransportGroup::follow() {
  const TransportEnables enables = transportEnables(engine_);
  play_->setPlaying(engine_.isPlaying());
  setAvailable(play_, enables.playPause);
  const bool preview = engine_.isOutputPreview();
  const QColor tint = preview ? NamedColor::orange() : NamedColor::cyan();
  preview_->setStyledSymbol(preview ? QStringLiteral("eye.fill") : QStringLiteral("eye"), tint, tint);
  // The text names what the next click will do, not the present mode, while the symbol and tint
  // show the mode that is on.
  const QString help = preview ? helpWithShortcut(QStringLiteral("Switch to Edit Mode"), QKeySequence(Qt::Key_V))
                               : helpWithShortcut(QStringLiteral("Preview Output"), QKeySequence(Qt::Key_V));
  preview_->setToolTip(help);
  preview_->setAccessibleName(help);
  setAvailable(preview_, enables.outputPreview);
  setAvailable(undo_, enables.undo);
  setAvailable(redo_, enables.redo);
}

EditToolGroup::EditToolGroup(NoltEditorEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setObjectName(QStringLiteral("editGroup"));
  setAccessibleName(QStringLiteral("Edit"));
  QHBoxLayout* row = groupRow(this, 4);
  NoltEditorEngine* e = &engine;
  // The order is a contract with follow, which matches availability to buttons by position alone.
  buttons_ = {
      styledTile(NamedColor::blue(), QStringLiteral("scissors"), splitHelp(), [e] { splitAtPlayhead(*e); }, this),
      styledTile(NamedColor::cyan(), QStringLiteral("snowflake"), QStringLiteral("1-Click Freeze Frame (5s)"),
                 [e] { insertFreezeFrame(*e); }, this),
      styledTile(NamedColor::blue(), QStringLiteral("link"), QStringLiteral("Join with Next"), [e] { joinWithNext(*e); },
                 this),
      styledTile(NamedColor::red(), QStringLiteral("trash"), QStringLiteral("Delete - Leave Gap"),
                 [e] { e->deleteClips(); }, this),
      styledTile(NamedColor::red(), QStringLiteral("delete.left"), QStringLiteral("Ripple Delete - Close Gap"),
                 [e] { e->rippleDeleteClips(); }, this),
  };
  for (StyledSymbolButton* b : buttons_) row->addWidget(b);
  followEngine(this, engine, [this] { follow(); });
  follow();
}

void EditToolGroup::follow() {
  const EditGroupEnables e = editGroupEnables(engine_);
  // Same order as buttons_: split, freeze frame, join, delete, ripple delete. The loop runs to the
  // number of buttons, so a sixth button without a sixth entry here would read past the end of the
  // array.
  const bool states[] = {e.split, e.freezeFrame, e.join, e.deleteClips, e.rippleDelete};
  for (int i = 0; i < buttons_.size(); ++i) setAvailable(buttons_[i], states[i]);
}

static QColor toolTintColour(ToolTint tint) {
  // There is no default label, so a compiler that checks switches over enums can point out a tint
  // added later. Until it gets its own case, such a tint falls through to cyan.
  switch (tint) {
    case ToolTint::cyan: return NamedColor::cyan();
    case ToolTint::blue: return NamedColor::blue();
    case ToolTint::orange: return NamedColor::orange();
    case ToolTint::red: return NamedColor::red();
    case ToolTint::purple: return NamedColor::purple();
    case ToolTint::white: return QColor(Qt::white);
  }
  return NamedColor::cyan();
}

ToolGroupRow::ToolGroupRow(Kind kind, NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : QWidget(parent), kind_(kind), engine_(engine), state_(state) {
  const bool create = kind == Kind::create;
  setObjectName(create ? QStringLiteral("createGroup") : QStringLiteral("effectsGroup"));
  setAccessibleName(create ? QStringLiteral("Create") : QStringLiteral("Effects"));
  QHBoxLayout* row = groupRow(this, 4);
  EditorViewState* s = &state;
  // Position is the only link between an action and its button: button i runs actions_[i] and is
  // dressed by refresh from control i. Reordering or inserting an entry here needs the same change
  // in the list the rules return, or a button would show one tool and run another.
  if (create) {
    actions_ = {[s] { s->addTextAtPlayhead(); }, [s] { s->setShowingGapAlert(true); },
                [s] { s->takeSnapshotAtPlayhead(); }, [s] { s->setShowingShapePicker(true); },
                [s] { s->toggleDrawMode(); }};
  } else {
    actions_ = {[s] { s->setShowingTransitionPopover(true); }, [s] { s->setShowingStylePopover(true); },
                [s] { s->toggleAutoMasking(); },           [s] { s->toggleTrackingMode(); },
                [s] { s->toggleMuteSelected(); },          [s] { s->swapAspectRatio(); },
                [s] { s->setShowingCreateShortSheet(true); }};
  }
  for (qsizetype i = 0; i < qsizetype(actions_.size()); ++i) {
    auto* button = new StyledSymbolButton(NamedColor::cyan(), 14, true, QString(), QString(), this);
    // A plain button acts on its click, a toggle when its check flips (the kit's toggle rule).
    auto* toggle = new CheckToggle(button);
    connect(button, &QAbstractButton::clicked, this, [this, i] {
      // A checkable button emits clicked as well, so without this test its action would run twice,
      // once here and once from the toggle, and an action that flips a mode would undo itself. The
      // test is made at click time because refresh decides what is checkable.
      if (!buttons_[i]->isCheckable()) run(i);
    });
    connect(toggle, &CheckToggle::toggled, this, [this, i] { run(i); });
    row->addWidget(button);
    buttons_.append(button);
    toggles_.append(toggle);
  }
  for (auto signal : {&NoltEditorEngine::tracksChanged, &NoltEditorEngine::selectedTrackIDChanged,
                      &NoltEditorEngine::isTrackingModeActiveChanged, &NoltEditorEngine::isPortraitModeChanged}) {
    connect(&engine, signal, this, &ToolGroupRow::refresh);
  }
  // Draw mode lives in the view state and not in the engine, and only the create row reads it, so
  // the effects row needs no such connection.
  if (create) connect(&state, &EditorViewState::isDrawModeChanged, this, &ToolGroupRow::refresh);
  // The buttons were made without symbol or name; this call dresses them, and it needs buttons_
  // and toggles_ to be filled already.
  refresh();
}

void ToolGroupRow::run(qsizetype index) {
  actions_[size_t(index)]();
  // A toggle whose action changed nothing shows its state again.
  refresh();
}

void ToolGroupRow::refresh() {
  const auto show = [this](qsizetype i, const ToolControl& c, bool available) {
    StyledSymbolButton* b = buttons_[i];
    b->setStyledSymbol(c.symbol, toolTintColour(c.iconTint), toolTintColour(c.buttonTint));
    // The name is set once, from the first symbol shown, so it stays the same when a later state
    // brings another symbol.
    if (b->objectName().isEmpty()) b->setObjectName(c.symbol);
    if (b->toolTip() != c.help) {
      b->setToolTip(c.help);
      b->setAccessibleName(c.help);
    }
    // A control that carries a checked value is a toggle, and one without it is a plain button.
    // Checkability is set before the state, since a Qt button ignores setChecked while it is not
    // checkable.
    b->setCheckable(c.checked.has_value());
    if (c.checked) toggles_[i]->setOn(*c.checked);
    setAvailable(b, available);
  };
  if (kind_ == Kind::create) {
    // The loop runs over the controls but indexes the buttons, so the rules may not return more
    // controls than there are actions: five for the create row, seven for the effects row.
    const auto controls = createGroupControls(engine_, state_.isDrawMode());
    for (size_t i = 0; i < controls.size(); ++i) show(qsizetype(i), controls[i], controls[i].enabled);
  } else {
    const auto controls = effectsGroupControls(engine_);
    for (size_t i = 0; i < controls.size(); ++i) show(qsizetype(i), controls[i], controls[i].enabled);
  }
}

ToolGroupSlot::ToolGroupSlot(Kind kind, bool collapsed, NoltEditorEngine& engine, EditorViewState& state,
                             QWidget* parent)
    : QWidget(parent), kind_(kind) {
  const bool create = kind == Kind::create;
  setObjectName(create ? QStringLiteral("createGroupSlot") : QStringLiteral("effectsGroupSlot"));
  QHBoxLayout* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // An expanded slot holds the full row and is done, so overflow_ is assigned only in a collapsed
  // slot and row_ only in an expanded one.
  if (!collapsed) {
    row_ = new ToolGroupRow(kind, engine, state, this);
    row->addWidget(row_);
    return;
  }
  // The slot's own layout has no margins, so this inner widget carries the shared group styling
  // around the single button, as the full row does for itself.
  auto* group = new QWidget(this);
  QHBoxLayout* groupLayout = groupRow(group, 4);
  overflow_ = new StyledSymbolButton(NamedColor::cyan(), 12, true, QStringLiteral("ellipsis"),
                                     create ? QStringLiteral("More Create Tools") : QStringLiteral("More Effects"), group);
  overflow_->setToolTip(QString());
  EditorViewState* s = &state;
  // The click only tells the view state which overflow is wanted; the popover itself is not
  // created here. The kind is captured as a bool, so the handler does not depend on the slot's
  // members.
  connect(overflow_, &QAbstractButton::clicked, this, [s, create] {
    if (create) {
      s->setShowingMediaOverflow(true);
    } else {
      s->setShowingEffectsOverflow(true);
    }
  });
  groupLayout->addWidget(overflow_);
  row->addWidget(group);
}

CompactEditGroup::CompactEditGroup(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  setObjectName(QStringLiteral("compactGroup"));
  setAccessibleName(QStringLiteral("Compact Edit"));
  QHBoxLayout* row = groupRow(this, 4);
  NoltEditorEngine* e = &engine;
  split_ = plainTile(NamedColor::blue(), QStringLiteral("scissors"), splitHelp(), [e] { splitAtPlayhead(*e); }, this);
  more_ = new ShadowButton(NamedColor::blue(), 14, false, [s = &state] { s->setShowingCompactOverflow(true); },
                           QStringLiteral("ellipsis"), QStringLiteral("More Tools"), this);
  more_->setToolTip(QString());
  row->addWidget(split_);
  row->addWidget(more_);
  followEngine(this, engine, [this] { follow(); });
  follow();
}

// Only the split button follows the rules. The button for more tools stays enabled, because the
// content it leads to sets the availability of its own tools.
void CompactEditGroup::follow() { setAvailable(split_, editGroupEnables(engine_).split); }

QWidget* CompactEditGroup::makeOverflowContent(NoltEditorEngine& engine, EditorViewState& state) {
  // The content is created without a parent, so the caller has to take ownership, for example by
  // placing it in a popover. It keeps references to the engine and can be built anew each time, as
  // it sets its own starting state.
  return new CompactOverflowContent(engine, state);
}

}  // namespace tovalen
