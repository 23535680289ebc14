/*
 * Builds two cards whose edits go to different places. The drawing card writes tool, colour and
 * brush size to the window's view state and listens to its change signals, using the engine only
 * for the strokes and the selection. The emoji card sends its edits to the engine and takes the
 * clip's values from refresh(). Both keep the primary track's id from the last refresh(), and
 * their callbacks read it when they run.
 */
#include "ui/inspector/drawing_emoji_cards.h"

#include "engine/nolt_editor_engine.h"
#include "model/enum_traits.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/emoji_text.h"
#include "ui/inspector/colour_well.h"
#include "ui/inspector/emoji_picker.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/glowing_field.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovalen {

// --- Drawing Style -------------------------------------------------------------------------------

DrawToolButton::DrawToolButton(DrawingTool tool, QWidget* parent) : QAbstractButton(parent), tool_(tool) {
  setToolTip(nameOf(tool));
  setAccessibleName(nameOf(tool));
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

QString DrawToolButton::symbolOf(DrawingTool tool) {
  switch (tool) {
    case DrawingTool::pen: return QStringLiteral("pencil");
    case DrawingTool::marker: return QStringLiteral("highlighter");
    case DrawingTool::eraser: return QStringLiteral("eraser");
  }
  // Reached only by a value outside the three tools; the switch has no default, so compilers can
  // warn when a new tool is not handled.
  return {};
}

QString DrawToolButton::nameOf(DrawingTool tool) {
  switch (tool) {
    case DrawingTool::pen: return QStringLiteral("Pen");
    case DrawingTool::marker: return QStringLiteral("Marker");
    case DrawingTool::eraser: return QStringLiteral("Eraser");
  }
  return {};
}

// Replaces the style's own drawing completely, so the checked state and the keyboard focus must
// both be painted here. The inset of 6 on each side leaves a 16 x 16 symbol in the 28 x 28 tile.
void DrawToolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(tile, isChecked() ? NamedColor::withOpacity(NamedColor::orange(), 0.3) : QColor(255, 255, 255, 20));
  if (hasFocus()) {
    p.setPen(QPen(Theme::accent(), 1));
    p.drawPath(tile);
  }
  Icons::paint(p, symbolOf(tool_), QRectF(rect()).adjusted(6, 6, -6, -6), Qt::white);
}

DrawingStyleCard::DrawingStyleCard(const InspectorContext& context)
    : engine_(context.engine), state_(context.state), toolChoice_(new ChoiceGroup(this)) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 6);
  auto* toolRow = new QWidget;
  auto* toolLayout = new QHBoxLayout(toolRow);
  toolLayout->setContentsMargins(0, 0, 0, 0);
  toolLayout->setSpacing(8);
  toolLayout->addWidget(inspectorlook::rowLabel(QStringLiteral("Tool")));
  toolLayout->addStretch(1);
  for (DrawingTool tool : {DrawingTool::pen, DrawingTool::marker, DrawingTool::eraser}) {
    auto* b = new DrawToolButton(tool);
    // The enum's integer value serves as the button's id; the chosen handler casts it back, and
    // showViewState() uses the same number to mark the current tool.
    toolChoice_->addButton(b, int(tool));
    tools_.append(b);
    toolLayout->addWidget(b);
  }
  connect(toolChoice_, &ChoiceGroup::chosen, this, [this](int tool) { selectTool(DrawingTool(tool)); });
  column->addWidget(new GlassPill(toolRow));

  // The tool, colour and size belong to the window: they change no clip and record no step.
  colour_ = new ColourWell(QStringLiteral("Stroke Color"), state_.activeDrawColor());
  // The well's session callbacks stay unset: a cancelled dialog reports its opening colour through
  // onPicked, which is enough to put the view state back.
  colour_->onPicked = [this](const RGBColor& c) { state_.setActiveDrawColor(c); };
  column->addWidget(colour_);
  brush_ = new GradingSlider(QStringLiteral("Brush Size"), float(state_.activeDrawLineWidth()), 1, 40);
  brush_->onChanged = [this](float v) { state_.setActiveDrawLineWidth(v); };
  column->addWidget(brush_);
  column->addSpacing(2);
  column->addWidget(new GlowDivider(0.8));
  column->addSpacing(2);

  auto* actions = new QWidget;
  auto* actionLayout = new QHBoxLayout(actions);
  actionLayout->setContentsMargins(0, 0, 0, 0);
  actionLayout->setSpacing(8);
  undoStroke_ = inspectorlook::button(QStringLiteral("Undo Stroke"), 100, 26, 11, NamedColor::orange());
  clearAll_ = inspectorlook::button(QStringLiteral("Clear All"), 70, 26, 11, NamedColor::red());
  // trackID_ is read at the press, so both actions reach the clip of the latest refresh().
  connect(undoStroke_, &QAbstractButton::clicked, this, [this] { engine_.removeStroke(trackID_); });
  connect(clearAll_, &QAbstractButton::clicked, this, [this] { engine_.clearDrawing(trackID_); });
  actionLayout->addWidget(undoStroke_);
  actionLayout->addStretch(1);
  actionLayout->addWidget(clearAll_);
  column->addWidget(new GlassPill(actions));

  // The card follows the view state wherever a change comes from, its own widgets included. The
  // loop needs all three signals to have the same signature, since the list holds one pointer
  // type.
  for (auto signal : {&EditorViewState::activeDrawToolChanged, &EditorViewState::activeDrawColorChanged,
                      &EditorViewState::activeDrawLineWidthChanged})
    connect(&state_, signal, this, &DrawingStyleCard::showViewState);
  refresh(context);
}

// Picking a tool also starts drawing: with draw mode off, it is turned on and this clip becomes
// the whole selection. With draw mode already on, the selection is left alone. The tool is stored
// first, so the mode begins with the new one.
void DrawingStyleCard::selectTool(DrawingTool tool) {
  state_.setActiveDrawTool(tool);
  if (!state_.isDrawMode()) {
    state_.setIsDrawMode(true);
    engine_.setSelection(trackID_, {trackID_});
  }
}

// Brings the widgets in line with the view state, both on its signals and at each refresh().
// setColour() calls nothing back, so showing a colour here does not write it again.
void DrawingStyleCard::showViewState() {
  toolChoice_->setCurrent(int(state_.activeDrawTool()));
  // The eraser has no colour; the colour is kept for the next pen or marker.
  colour_->setVisible(state_.activeDrawTool() != DrawingTool::eraser);
  colour_->setColour(state_.activeDrawColor());
  brush_->setValue(float(state_.activeDrawLineWidth()));
}

void DrawingStyleCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  // A clip without a drawing payload and one with an empty stroke list are treated alike: both
  // buttons are off.
  const bool strokes = context.primary.drawingPayload && !context.primary.drawingPayload->strokes.isEmpty();
  undoStroke_->setEnabled(strokes);
  clearAll_->setEnabled(strokes);
  showViewState();
}

// --- Emoji Style ---------------------------------------------------------------------------------

EmojiStyleCard::EmojiStyleCard(const InspectorContext& context)
    : engine_(context.engine), animationChoice_(inspectorlook::choiceGroup(this)) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 6);
  column->addWidget(inspectorlook::rowLabel(QStringLiteral("Animation")));
  auto* grid = new QWidget;
  auto* gridLayout = new QGridLayout(grid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(4);
  int i = 0;
  for (const auto& [animation, name] : EnumTraits<TrackAnimation>::cases) {
    // The name is converted by its length, so it need not end in a null character. Width 0 lets
    // the buttons of a grid row share its space.
    GlowingProButton* b = inspectorlook::button(QString::fromUtf8(name.data(), qsizetype(name.size())), 0, 24, 10);
    animationChoice_->addButton(b, int(animation));
    animations_.append(b);
    // Fills the grid row by row, four to a row: index 5 lands in row 1, column 1, and seven
    // animations leave three in the second row.
    gridLayout->addWidget(b, i / 4, i % 4);
    ++i;
  }
  connect(animationChoice_, &ChoiceGroup::chosen, this, [this](int animation) {
    // Passes only the animation; the empty second value stands for an emoji that was not edited.
    // edited() does the reverse.
    engine_.updateEmojiStyle(trackID_, TrackAnimation(animation), std::nullopt);
  });
  column->addWidget(grid);
  column->addSpacing(2);
  column->addWidget(new GlowDivider(0.8));
  column->addSpacing(2);

  field_ = new QLineEdit;
  field_->setAccessibleName(QStringLiteral("Emoji"));
  field_->setFont(KitFont::emoji(28));
  field_->setAlignment(Qt::AlignCenter);
  auto* framed = new GlowingInspectorField(field_);
  framed->setFixedSize(48, 36);
  // textChanged also fires for setText(), unlike textEdited, so every path into the field reaches
  // edited(); showEmoji() has to mark its own writes for that reason.
  connect(field_, &QLineEdit::textChanged, this, &EmojiStyleCard::edited);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(8);
  fieldRow->addWidget(inspectorlook::rowLabel(QStringLiteral("Emoji")));
  fieldRow->addWidget(framed);
  fieldRow->addStretch(1);
  column->addLayout(fieldRow);

  picker_ = new EmojiPicker(this);
  GlowingProButton* pickerButton = inspectorlook::button(QStringLiteral("Emoji Picker"), 160, 24, 10, NamedColor::orange());
  // The button takes no focus: the picker inserts into the field the user was typing in.
  pickerButton->setFocusPolicy(Qt::NoFocus);
  // pickerButton_ is assigned just below, which is early enough because the lambda reads the
  // member at the click.
  connect(pickerButton, &QAbstractButton::clicked, this, [this] { picker_->openFor(pickerButton_, field_); });
  pickerButton_ = pickerButton;
  column->addWidget(pickerButton_);
  refresh(context);
}

// Writes the field without treating the write as user input. setText() emits textChanged before it
// returns, so showing_ must be raised around it, or edited() would run again inside the call. An
// equal text is left alone, which keeps the cursor where it is.
void EmojiStyleCard::showEmoji(const QString& emoji) {
  if (field_->text() == emoji) return;
  showing_ = true;
  field_->setText(emoji);
  showing_ = false;
}

void EmojiStyleCard::edited(const QString& text) {
  if (showing_) return;
  // The field holds one emoji: the last emoji of what was typed or pasted wins, anything that
  // is not an emoji is dropped, and a text without one changes nothing.
  const QStringList emoji = emojiCharacters(text);
  // Clearing the field also ends here, so the stored emoji comes back and the engine is not
  // called.
  if (emoji.isEmpty()) {
    showEmoji(emoji_);
    return;
  }
  const QString chosen = emoji.last();
  // The field is tidied even when the emoji stays the same: a letter typed after the stored emoji
  // is removed here, and the next test then returns without an edit. A different emoji typed after
  // the stored one is last in the list, so it replaces it.
  showEmoji(chosen);
  if (chosen == emoji_) return;
  // Stored before the engine is called, so a refresh() during that call would find the card
  // already showing the new emoji.
  emoji_ = chosen;
  engine_.updateEmojiStyle(trackID_, std::nullopt, chosen);
}

void EmojiStyleCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  // Without an emoji payload only the track id changes; the buttons and the field keep what they
  // showed.
  if (!context.primary.emojiPayload) return;
  const EmojiPayload& payload = *context.primary.emojiPayload;
  animationChoice_->setCurrent(int(payload.animation));
  // emoji_ is the value edited() compares with and falls back to, so it has to follow the clip at
  // each refresh along with the field.
  emoji_ = payload.emoji;
  showEmoji(payload.emoji);
}

}  // namespace tovalen
