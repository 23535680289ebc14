/*
 * Fills three popovers with buttons built from the lists that the tool group rules return, and
 * wires each button to a call on the view state. The shape and transition views are built once in
 * their constructors and do not change afterwards, while the style list also listens to the engine
 * and re-reads the current look in refresh. The click handlers keep a plain pointer to the view
 * state, so it must outlive the views.
 */
#include "ui/editor/tool_group_popovers.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/tool_group_rules.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass.h"
#include "ui/kit/icons.h"
#include "ui/kit/pro_text_button.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovalen {
namespace {

constexpr int kRowPadding = 3;
constexpr int kSymbolSize = 14;
constexpr int kSymbolGap = 8;

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Forcing plain text keeps QLabel from detecting markup in a string and rendering it as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// A section title: its symbol and its text in the headline font.
QWidget* titleWithSymbol(const QString& symbol, const QString& title, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new Icons::IconView(symbol, 14, Qt::white, box, Icons::Weight::Semibold));
  QLabel* text = plainLabel(title, KitFont::style(TextStyle::Headline), Qt::white, box);
  row->addWidget(text);
  row->addStretch(1);
  box->setAccessibleName(title);
  return box;
}

}  // namespace

PopoverRowButton::PopoverRowButton(const QString& symbol, const QString& title, bool checkable, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setText(title);
  setAccessibleName(title);
  setCheckable(checkable);
  setFont(KitFont::system(13));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

// Adds up the pieces that paintEvent lays out: 4 at each side, the title, and 14 + 8 for each
// symbol column. A checkable row reserves the checkmark's column even while unchecked, so its
// width stays the same when the check moves. A 50 wide title in a checkable row without a leading
// symbol gives 50 + 8 + 22 = 80.
QSize PopoverRowButton::sizeHint() const {
  const QFontMetrics fm(font());
  int width = fm.horizontalAdvance(text()) + 8;
  if (!symbol_.isEmpty()) width += kSymbolSize + kSymbolGap;
  if (isCheckable()) width += kSymbolSize + kSymbolGap;
  return QSize(width, std::max(fm.height(), kSymbolSize) + 2 * kRowPadding);
}

void PopoverRowButton::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void PopoverRowButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void PopoverRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  // Keyboard focus shares the hover highlight, so a row reached with Tab is visible without the
  // pointer; a press draws it stronger.
  if (hovered_ || isDown() || hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(NamedColor::withOpacity(Qt::white, isDown() ? 0.14 : 0.08));
    p.drawPath(glass::roundedRect(r.adjusted(-4, 0, 4, 0).intersected(r), 5));
  }
  double x = 4;
  if (!symbol_.isEmpty()) {
    Icons::paint(p, symbol_, QRectF(x, (r.height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize), Qt::white,
                 Icons::Weight::Regular);
    x += kSymbolSize + kSymbolGap;
  }
  p.setFont(font());
  p.setPen(Qt::white);
  // The title gives up the checkmark's column whether or not the mark shows, and is elided to the
  // same width it is drawn in. In a checkable row 80 wide without a leading symbol, the title may
  // use 4 to 58 and the checkmark sits at 62 to 76, so the two cannot overlap.
  const double trailing = isCheckable() ? kSymbolSize + kSymbolGap : 0;
  p.drawText(QRectF(x, 0, r.width() - x - trailing, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, int(r.width() - x - trailing)));
  if (showsCheckmark()) {
    Icons::paint(p, QStringLiteral("checkmark"),
                 QRectF(r.width() - 4 - kSymbolSize, (r.height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize),
                 Theme::accent(), Icons::Weight::Semibold);
  }
}

ShapePickerView::ShapePickerView(EditorViewState& state, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("shapePicker"));
  setAccessibleName(QStringLiteral("Add Shape"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  setMinimumWidth(160);
  QLabel* title = plainLabel(QStringLiteral("Add Shape"), KitFont::style(TextStyle::Caption), NamedColor::secondary(), this);
  title->setContentsMargins(0, 0, 0, 2);
  column->addWidget(title);
  for (const ShapeRow& row : shapeRows()) {
    auto* button = new PopoverRowButton(row.symbol, row.label, false, this);
    // The type is copied out because the handler runs long after the loop's reference to the row
    // has gone.
    const ShapeType type = row.type;
    connect(button, &QAbstractButton::clicked, this, [s = &state, type] { s->addShapeAtPlayhead(type); });
    column->addWidget(button);
    rows_.append(button);
  }
}

TransitionPopoverView::TransitionPopoverView(EditorViewState& state, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("transitionPopover"));
  setAccessibleName(QStringLiteral("Add Transition"));
  setFixedWidth(210);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  bool first = true;
  for (const TransitionSection& section : transitionSections()) {
    // The divider goes in front of every section except the first, so none is left hanging below
    // the last.
    if (!first) column->addWidget(new GlowDivider(0.8, this));
    first = false;
    auto* box = new QWidget(this);
    box->setAccessibleName(section.title);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(titleWithSymbol(section.symbol, section.title, box));
    stack->addWidget(plainLabel(section.caption, KitFont::style(TextStyle::Caption), NamedColor::secondary(), box));
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    for (const double seconds : transitionDurations()) {
      auto* button = new ProTextButton(transitionDurationTitle(seconds), false, false, box);
      button->setAccessibleName(transitionButtonName(section.kind, seconds));
      const TransitionKind kind = section.kind;
      connect(button, &QAbstractButton::clicked, this,
              [s = &state, kind, seconds] { s->applyTransitionAndClose(kind, seconds); });
      row->addWidget(button);
      // Buttons are collected section by section, so with three durations per section the second
      // button of the second section is at index 3 + 1 = 4. Code that reads durationButtons by
      // position depends on this nesting of the loops.
      buttons_.append(button);
    }
    row->addStretch(1);
    stack->addLayout(row);
    column->addWidget(box);
  }
}

StyleListView::StyleListView(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : QWidget(parent), engine_(engine), choice_(new ChoiceGroup(this)) {
  setObjectName(QStringLiteral("styleList"));
  setAccessibleName(QStringLiteral("Styles"));
  setFixedWidth(150);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(plainLabel(QObject::tr("Styles"), KitFont::style(TextStyle::Headline), Qt::white, this));
  auto* rows = new QVBoxLayout();
  rows->setSpacing(2);
  for (const TrackStyle style : styleRows()) {
    auto* button = new PopoverRowButton(QString(), rawValue(style), true, this);
    // The look's integer value is its id in the group. The chosen signal hands the id back to be
    // cast to TrackStyle, and refresh passes the same integer to mark the current row, so the
    // three conversions have to agree.
    choice_->addButton(button, int(style));
    rows->addWidget(button);
    rows_.append(button);
  }
  // Any row chosen, the current look's too, gives the selected clip that look and closes the list.
  connect(choice_, &ChoiceGroup::chosen, this, [s = &state](int style) { s->applyListedStyle(TrackStyle(style)); });
  column->addLayout(rows);
  // The checkmark follows the selection and the looks while the list is open.
  connect(&engine, &NoltEditorEngine::tracksChanged, this, &StyleListView::refresh);
  connect(&engine, &NoltEditorEngine::selectedTrackIDChanged, this, &StyleListView::refresh);
  // The signals only report later changes, so the first checkmark has to be set here, once the
  // rows are in the group.
  refresh();
}

void StyleListView::refresh() {
  // When there is no current listed look, nullopt is passed on instead of some default id, so no
  // row is claimed as the clip's look.
  const auto current = currentListedStyle(engine_);
  choice_->setCurrent(current ? std::optional<int>(int(*current)) : std::nullopt);
}

}  // namespace tovalen
