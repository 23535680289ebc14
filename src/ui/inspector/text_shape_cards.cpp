/*
 * Connects the shape and text controls to the engine in two ways. Shape edits run inside an edit
 * gesture: it is opened, write() changes the one clip, and it is ended or cancelled. Text edits
 * use undo marks: a Step remembers what a run of writes recorded, record() joins that undo step or
 * pushes another, and after the write a debounced rebuild is requested. Typing goes to the primary
 * clip, the other text settings to the whole target list. refresh() points the cards at the
 * selection and, in the text card, raises showing_ so that filling the controls writes nothing.
 */
#include "ui/inspector/text_shape_cards.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "platform/system/undo_manager.h"
#include "ui/inspector/colour_well.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/glowing_field.h"
#include "ui/kit/pro_font_picker.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace tovalen {

namespace {

QCheckBox* toggle(const QString& label) {
  auto* box = new QCheckBox(label);
  box->setFont(KitFont::style(TextStyle::Caption));
  QPalette pal = box->palette();
  // Both text roles are set, so the label has the accent colour whichever of them the widget style
  // draws with.
  pal.setColor(QPalette::WindowText, Theme::accent());
  pal.setColor(QPalette::ButtonText, Theme::accent());
  box->setPalette(pal);
  return box;
}

}  // namespace

// --- Shape Style ---------------------------------------------------------------------------------

ShapeStyleCard::ShapeStyleCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 6);
  // A clip without a shape gives default values here, so the controls can be built; refresh() then
  // leaves them as they are.
  const ShapePayload shape = context.primary.shapePayload.value_or(ShapePayload());
  fill_ = new ColourWell(QStringLiteral("Fill Color"), shape.fillColor);
  stroke_ = new ColourWell(QStringLiteral("Stroke Color"), shape.strokeColor);
  // A dialog's session is one step; the colours tried in it are written live.
  for (ColourWell* well : {fill_, stroke_}) {
    // Captured by value, because the handlers outlive the loop variable.
    const bool isFill = well == fill_;
    well->onSessionBegan = [this] { engine_.beginEditGesture(QStringLiteral("Update Shape Style")); };
    well->onPicked = [this, isFill](const RGBColor& c) {
      write([isFill, c](ShapePayload& s) { (isFill ? s.fillColor : s.strokeColor) = c; });
    };
    well->onSessionEnded = [this](bool accepted) {
      if (accepted) engine_.endEditGesture();
      else engine_.cancelEditGesture();  // a cancelled session leaves no step
    };
    column->addWidget(new GlassPill(well));
  }
  width_ = new GradingSlider(QStringLiteral("Stroke Width"), float(shape.strokeWidth), 0, 20);
  width_->onChanged = [this](float v) { write([v](ShapePayload& s) { s.strokeWidth = v; }); };
  // The radius is stored as a fraction and shown times 100. A stored 0.04 puts the slider at 4,
  // and dragging it to 7 writes 0.07; the range of 0 to 10 therefore covers 0 to 0.1.
  corner_ = new GradingSlider(QStringLiteral("Corner"), float(shape.cornerRadius * 100), 0, 10);
  corner_->onChanged = [this](float v) { write([v](ShapePayload& s) { s.cornerRadius = double(v / 100.0f); }); };
  for (GradingSlider* slider : {width_, corner_}) {
    // One drag is one step and one rebuild at its end.
    slider->onEditingBegan = [this] { engine_.beginEditGesture(QStringLiteral("Update Shape Style")); };
    slider->onEditingEnded = [this] { engine_.endEditGesture(); };
    column->addWidget(slider);
  }
  doubleHeaded_ = toggle(QStringLiteral("Double-headed"));
  doubleHeadedToggle_ = new CheckToggle(doubleHeaded_);
  connect(doubleHeadedToggle_, &CheckToggle::toggled, this, [this](bool on) {
    // A press has no drag around it, so it opens and closes a gesture of its own to become one
    // step.
    engine_.beginEditGesture(QStringLiteral("Update Shape Style"));
    write([on](ShapePayload& s) { s.arrowDoubleHeaded = on; });
    engine_.endEditGesture();
  });
  doubleHeadedPill_ = new GlassPill(doubleHeaded_);
  column->addWidget(doubleHeadedPill_);
  refresh(context);
}

// Expects the caller to have opened a gesture, as the handlers in the constructor do; it neither
// opens nor closes one. The clip is looked up by id on each call, since the track list may have
// changed since the last refresh.
void ShapeStyleCard::write(const std::function<void(ShapePayload&)>& fn) {
  const auto& tracks = engine_.tracks();
  const auto it = std::find_if(tracks.begin(), tracks.end(), [this](const EditorTrack& t) { return t.id() == trackID_; });
  // A clip deleted, or no longer a shape, while the card was up: nothing to write.
  if (it == tracks.end() || !it->shapePayload) return;
  engine_.gestureUpdateTrack(trackID_, [&fn](EditorTrack& t) {
    if (t.shapePayload) fn(*t.shapePayload);
  });
}

void ShapeStyleCard::refresh(const InspectorContext& context) {
  // Set before the early return on purpose. When the new primary clip is no shape, write() then
  // finds no payload and stops, where an old id would go on editing the previous shape.
  trackID_ = context.primary.id();
  if (!context.primary.shapePayload) return;
  const ShapePayload& shape = *context.primary.shapePayload;
  fill_->setColour(shape.fillColor);
  stroke_->setColour(shape.strokeColor);
  width_->setValue(float(shape.strokeWidth));
  corner_->setValue(float(shape.cornerRadius * 100));
  // The corner has a meaning for rounded rectangles alone, yet its value is set for other shapes
  // too, so it is right if the slider appears later.
  corner_->setVisible(shape.type == ShapeType::roundedRectangle);
  doubleHeadedPill_->setVisible(shape.type == ShapeType::arrow);
  doubleHeadedToggle_->setOn(shape.arrowDoubleHeaded);
}

// --- Text Content --------------------------------------------------------------------------------

bool TextContentCard::isValidFontSize(double size) {
  // Both bounds are accepted: 1 and 1000 pass, 0.5 and 1001 fail, and so do infinities and NaN.
  return std::isfinite(size) && size >= kMinFontSize && size <= kMaxFontSize;
}

TextContentCard::TextContentCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 6);

  editor_ = new QPlainTextEdit;
  editor_->setFont(KitFont::system(13));
  editor_->setAccessibleName(QStringLiteral("Text"));
  // Tab leaves the editor instead of typing a tab character, and the loss of focus ends the typing
  // burst.
  editor_->setTabChangesFocus(true);
  // Brings the editor's focus changes to eventFilter(), which starts and ends typing bursts with
  // them.
  editor_->installEventFilter(this);
  editorField_ = new GlowingInspectorField(editor_);
  editorField_->setFixedHeight(80);
  // textChanged is also sent when code sets the text, so typed() relies on showing_ to tell the
  // two apart.
  connect(editor_, &QPlainTextEdit::textChanged, this, &TextContentCard::typed);
  column->addWidget(editorField_);

  typewriter_ = toggle(QStringLiteral("Typewriter Effect"));
  typewriterToggle_ = new CheckToggle(typewriter_);
  connect(typewriterToggle_, &CheckToggle::toggled, this, [this](bool on) {
    // A Step that is not open makes record() push a new undo step and forget its mark, so each
    // press stands alone.
    Step press;
    writeTargets(press, [on](const EditorTrack& t) { return t.isTypewriter != on; },
                 [on](EditorTrack& t) { t.isTypewriter = on; });
  });
  column->addWidget(new GlassPill(typewriter_));

  font_ = new ProFontPicker(context.primary.fontName);
  QPalette fontPalette = font_->palette();
  fontPalette.setColor(QPalette::WindowText, NamedColor::secondary());
  font_->setPalette(fontPalette);
  // Only a choice the user makes is written: the picker also settles on an installed face by
  // itself when it is shown, which is no edit of the clip.
  for (QComboBox* box : {font_->familyPicker(), font_->stylePicker()}) {
    connect(box, &QComboBox::activated, this, [this] {
      const QString name = font_->selectedFontName();
      // An empty name means the picker has no face to offer, and storing it would lose the clip's
      // font.
      if (showing_ || name.isEmpty()) return;
      Step press;
      writeTargets(press, [&name](const EditorTrack& t) { return t.fontName != name; },
                   [name](EditorTrack& t) { t.fontName = name; });
    });
  }
  column->addWidget(font_);

  auto* sizeRow = new QWidget;
  auto* sizeLayout = new QHBoxLayout(sizeRow);
  sizeLayout->setContentsMargins(0, 0, 0, 0);
  QWidget* sizeLabel = inspectorlook::rowLabel(QStringLiteral("Size"));
  sizeLabel->setFont(KitFont::style(TextStyle::Caption));
  sizeLayout->addWidget(sizeLabel);
  sizeLayout->addStretch(1);
  // A size in the user's locale; a number outside the sizes taken is refused by commitSize.
  size_ = new NumberField(
      context.primary.fontSize, QStringLiteral("Size"), [](double size) { return QLocale().toString(size, 'g', 6); },
      [](const QString& text) -> std::optional<double> {
        bool ok = false;
        // Reads the number by the user's locale, so "12,5" is 12.5 where the comma is the decimal
        // sign. Text that is no number gives nullopt.
        const double size = QLocale().toDouble(text.trimmed(), &ok);
        return ok ? std::optional<double>(size) : std::nullopt;
      });
  size_->lineEdit()->setAlignment(Qt::AlignRight);
  size_->setFixedWidth(60);
  size_->onCommit = [this](double size) { commitSize(size); };
  sizeLayout->addWidget(size_);
  column->addWidget(new GlassPill(sizeRow));

  auto* colours = new QWidget;
  auto* colourColumn = new QVBoxLayout(colours);
  colourColumn->setContentsMargins(0, 0, 0, 0);
  colourColumn->setSpacing(8);
  textColour_ = new ColourWell(QStringLiteral("Text Color"), context.primary.textColor);
  background_ = new ColourWell(QStringLiteral("Background"), context.primary.backgroundColor);
  for (ColourWell* well : {textColour_, background_}) {
    const bool isText = well == textColour_;
    // A reference to a member, not to a local: the handlers capture it and use it long after this
    // loop has ended.
    Step& session = isText ? textColourSession_ : backgroundSession_;
    // The session opens without a mark. Nothing is recorded until a picked colour changes some
    // target, so looking and accepting leaves no undo step.
    well->onSessionBegan = [&session] { session = Step{true, {}}; };
    well->onPicked = [this, isText, &session](const RGBColor& c) {
      writeTargets(session, [isText, c](const EditorTrack& t) { return !((isText ? t.textColor : t.backgroundColor) == c); },
                   [isText, c](EditorTrack& t) { (isText ? t.textColor : t.backgroundColor) = c; });
    };
    well->onSessionEnded = [this, &session](bool accepted) {
      // A cancelled session takes its step back: every target gets its own colour again.
      if (!accepted && session.mark.step != 0) engine_.takeBackUndoStep(session.mark);
      // Reset after acceptance and cancellation alike, so a later session cannot join or take back
      // this one's step.
      session = Step{};
    };
    colourColumn->addWidget(well);
  }
  column->addWidget(new GlassPill(colours));

  auto* duplicate = inspectorlook::button(QStringLiteral("Duplicate Text"), 0, 28, 12, NamedColor::cyan());
  duplicate->setSymbol(QStringLiteral("plus.square.on.square"));
  duplicate->setText(QStringLiteral("Duplicate Text"));
  connect(duplicate, &QAbstractButton::clicked, this, [this] { engine_.duplicateText(primaryID_); });
  duplicate_ = duplicate;
  column->addSpacing(8);
  column->addWidget(duplicate_);
  // Comes last because it sets values on the controls made above.
  refresh(context);
}

void TextContentCard::record(Step& step) {
  // Joins the recorded step while it is still the newest one. Typing "a" then "b" pushes at "a",
  // when the mark is 0, and returns here at "b". If an undo or another edit has come between, the
  // newest step differs and a new one is pushed.
  if (step.open && step.mark.step != 0 && step.mark.step == engine_.undoManager()->newestUndoStep()) return;
  const NoltEditorEngine::UndoMark mark = engine_.pushUndoMarked(QStringLiteral("Update Text"));
  // The mark moves to the step just pushed, so later writes of the run compare against that one.
  if (step.open) step.mark = mark;
}

void TextContentCard::writeTargets(Step& step, const std::function<bool(const EditorTrack&)>& changes,
                                   const std::function<void(EditorTrack&)>& fn) {
  // The changing targets are collected first, so that the undo step can be recorded before the
  // write and skipped when there is none. With sizes 12, 24 and 24, committing 24 changes one
  // clip; committing it again does nothing.
  QList<QUuid> changed;
  for (const EditorTrack& t : engine_.tracks())
    if (targets_.contains(t.id()) && changes(t)) changed.append(t.id());
  // A target deleted meanwhile is passed over; a change that stores nothing records nothing.
  if (changed.isEmpty()) return;
  record(step);
  // One call writes all the collected clips, so they change together under the single step
  // recorded above.
  engine_.editTracks([&](QList<EditorTrack>& tracks) {
    for (EditorTrack& t : tracks)
      if (changed.contains(t.id())) fn(t);
  });
  engine_.scheduleDebouncedRebuild();
}

bool TextContentCard::eventFilter(QObject* watched, QEvent* event) {
  // Focus entering the editor starts a new burst of typing.
  if (watched == editor_ && event->type() == QEvent::FocusIn) burst_ = Step{};
  if (watched == editor_ && event->type() == QEvent::FocusOut) {
    // Leaving the editor ends the burst, so typing after a return becomes a new step even within
    // the second.
    burst_ = Step{};
    if (editor_->toPlainText().isEmpty() && !text_.isEmpty()) {
      // Emptied and left: the clip kept its text, and the editor shows it again.
      showing_ = true;
      // setPlainText sends textChanged before it returns, so typed() runs inside this call and the
      // flag has to be up around it.
      editor_->setPlainText(text_);
      showing_ = false;
    }
  }
  // The filter just watches; the base class decides whether the event is consumed.
  return InspectorCardContent::eventFilter(watched, event);
}

void TextContentCard::typed() {
  if (showing_) return;
  const QString text = editor_->toPlainText();
  // The editor may be emptied while typing; an empty text is never stored.
  if (text.isEmpty()) return;
  const auto& tracks = engine_.tracks();
  const auto it = std::find_if(tracks.begin(), tracks.end(), [this](const EditorTrack& t) { return t.id() == primaryID_; });
  // Text equal to the stored words records nothing and leaves the typing time alone.
  if (it == tracks.end() || it->textPayload == text) return;
  const std::chrono::nanoseconds now = engine_.services().clock->now();
  // The gap runs from the last stored change, not from the first of the burst: changes at 0, 900
  // and 1800 ms share a step, while a pause of exactly 1000 ms starts another. Emptying the editor
  // does not count as a change, so a change at 0, emptying at 600 and a new word at 1100 make two
  // steps.
  if (!burst_.open || !lastTyped_ || now - *lastTyped_ >= kTypingBurstGap) burst_ = Step{true, {}};
  lastTyped_ = now;
  // Recorded before the track is written, so the step precedes the change it is meant to undo.
  record(burst_);
  // Keeps the last stored words for the focus-out case: "hello" cut down to "h" and then emptied
  // comes back as "h".
  text_ = text;
  engine_.updateTrack(primaryID_, [&text](EditorTrack& t) { t.textPayload = text; });
  engine_.scheduleDebouncedRebuild();
}

void TextContentCard::commitSize(double size) {
  if (!isValidFontSize(size)) return;  // refused: the field shows the size the clip keeps
  // Not open, so each committed size is a step of its own.
  Step press;
  writeTargets(press, [size](const EditorTrack& t) { return t.fontSize != size; },
               [size](EditorTrack& t) { t.fontSize = size; });
}

void TextContentCard::refresh(const InspectorContext& context) {
  primaryID_ = context.primary.id();
  targets_ = context.plan.textOrShapeIDs;
  // Stays up until the last line; an early return in between would leave the card ignoring the
  // user's typing.
  showing_ = true;
  const bool single = !context.plan.isMulti;
  editorField_->setVisible(single);
  // A clip without text counts as empty here, and focus-out then has nothing to restore.
  text_ = context.primary.textPayload.value_or(QString());
  // The editor the user types in keeps what it shows (an emptied editor included).
  if (!editor_->hasFocus() && editor_->toPlainText() != text_) editor_->setPlainText(text_);
  typewriterToggle_->setOn(context.primary.isTypewriter);
  if (font_->selectedFontName() != context.primary.fontName) {
    // The blocker silences the picker itself but not the two combo boxes inside it; their handler
    // checks showing_.
    const QSignalBlocker quiet(font_);
    font_->setSelectedFontName(context.primary.fontName);
  }
  size_->setValue(context.primary.fontSize);
  textColour_->setColour(context.primary.textColor);
  background_->setColour(context.primary.backgroundColor);
  // Shape clips share this card for their text but cannot be duplicated from it, and neither can a
  // multi-selection.
  duplicate_->setVisible(single && !context.primary.shapePayload);
  showing_ = false;
}

}  // namespace tovalen
