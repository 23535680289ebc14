/*
 * Keeps a family box, a style box and one PostScript font name in step. A family choice runs
 * through setSelectedFamily() and loadStyles(), which may pick a new face; a style choice goes
 * straight to writeName(), the one place that changes the name after construction and announces
 * it. Styles are not loaded in the constructor but when the picker is shown or a family is chosen.
 * While the code itself refills a box, updatingBoxes_ makes the handlers ignore it.
 */
#include "ui/kit/pro_font_picker.h"

#include "ui/kit/fonts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>

namespace tovalen {

ProFontPicker::ProFontPicker(const QString& selectedFontName, std::function<void()> onFontChanged, QWidget* parent)
    : QWidget(parent),
      selectedFontName_(selectedFontName),
      onFontChanged_(std::move(onFontChanged)),
      families_(FontCatalog::families()),
      familyBox_(new QComboBox),
      styleBox_(new QComboBox) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignLeading | Qt::AlignTop);
  form->addRow(tr("Family"), familyBox_);
  form->addRow(tr("Style"), styleBox_);
  familyBox_->setAccessibleName(tr("Family"));
  styleBox_->setAccessibleName(tr("Style"));
  // Each family's row shows its name in its own face; a face that cannot draw its name (symbols,
  // emoji) shows it in the interface's face, so that it can be read.
  const QSet<QString> unreadable = FontCatalog::familiesThatCannotDrawTheirNames();
  for (const QString& family : families_) {
    familyBox_->addItem(family, family);
    QFont f = unreadable.contains(family) ? KitFont::system(14) : QFont(family);
    f.setPixelSize(14);
    familyBox_->setItemData(familyBox_->count() - 1, f, Qt::FontRole);
  }
  refreshFamilyBox();
  connect(familyBox_, &QComboBox::activated, this, [this](int index) {
    if (!updatingBoxes_ && index >= 0) setSelectedFamily(familyBox_->itemData(index).toString());
  });
  connect(styleBox_, &QComboBox::activated, this, [this](int index) {
    if (!updatingBoxes_ && index >= 0) writeName(styleBox_->itemData(index).toString());
  });
}

QFont ProFontPicker::fontFor(const QString& postscriptName, int pixels) {
  // The fallback: an unknown name leaves this font as it is.
  QFont f = KitFont::system(pixels);
  if (const auto face = FontCatalog::face(postscriptName)) {
    f.setFamily(face->family);
    f.setStyleName(face->style);
    f.setWeight(QFont::Weight(face->weight));
    f.setItalic(face->italic);
  }
  return f;
}

void ProFontPicker::setSelectedFontName(const QString& name) { writeName(name); }

void ProFontPicker::writeName(const QString& name) {
  // Also ends the round trip when an owner answers the signal by setting the same name again.
  if (name == selectedFontName_) return;
  selectedFontName_ = name;
  refreshStyleBox();
  emit selectedFontNameChanged(name);
  if (onFontChanged_ && isVisible()) onFontChanged_();
}

void ProFontPicker::setSelectedFamily(const QString& family) {
  if (family == selectedFamily_) return;
  selectedFamily_ = family;
  refreshFamilyBox();
  loadStyles();
}

void ProFontPicker::loadStyles() {
  const auto members = FontCatalog::members(selectedFamily_);
  if (!members) return;  // no such family: styles and selection stay
  availableStyles_ = *members;
  refreshStyleBox();
  // A name that stands for one of the members (the "Helvetica-Bold" of the face standing in for
  // Helvetica) is that member: the selection stays.
  if (styleIndexOfSelection() >= 0) return;
  // Reached when no member matches the current name. A family without members lends its own name
  // instead. writeName() refreshes the style box again, which then shows the new row.
  writeName(availableStyles_.empty() ? selectedFamily_ : availableStyles_.front().postscriptName);
}

void ProFontPicker::syncFamilyFromSelection() {
  if (const auto family = FontCatalog::familyOf(selectedFontName_); family && !family->isEmpty()) {
    setSelectedFamily(*family);
  }
  // Needed even after setSelectedFamily(), which returns early when the family is unchanged: a
  // first show with the initial "Helvetica" would otherwise leave the styles empty.
  loadStyles();
}

void ProFontPicker::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous show events come from the window system, as when a minimised window is restored,
  // and leave the boxes alone.
  if (!e->spontaneous()) syncFamilyFromSelection();
}

void ProFontPicker::refreshFamilyBox() {
  updatingBoxes_ = true;
  // A family that is not listed gives -1, which leaves the box without a selection.
  familyBox_->setCurrentIndex(familyBox_->findData(selectedFamily_));
  updatingBoxes_ = false;
}

void ProFontPicker::refreshStyleBox() {
  updatingBoxes_ = true;
  styleBox_->clear();
  for (const FontCatalog::Member& m : availableStyles_) styleBox_->addItem(m.displayName, m.postscriptName);
  styleBox_->setCurrentIndex(styleIndexOfSelection());
  updatingBoxes_ = false;
}

int ProFontPicker::styleIndexOfSelection() const {
  for (size_t i = 0; i < availableStyles_.size(); ++i)
    if (availableStyles_[i].postscriptName == selectedFontName_) return int(i);
  const std::optional<QString> installed = FontCatalog::installedName(selectedFontName_);
  // A name that resolves to itself was already looked for in the loop above, so a second search
  // could not find it.
  if (!installed || *installed == selectedFontName_) return -1;
  for (size_t i = 0; i < availableStyles_.size(); ++i)
    if (availableStyles_[i].postscriptName == *installed) return int(i);
  return -1;
}

}  // namespace tovalen
