// Two pickers stacked, "Family" and "Style", bound to one PostScript font name. The families are
// every installed family as the font catalogue lists them when the picker is made; the styles are
// the members of the chosen family. Choosing a family selects its first member unless the current
// font already belongs to it; choosing a style selects that face. When the picker first comes on
// screen it finds the family of the current name (or keeps "Helvetica" when no face has that name)
// and loads its styles; a name of the face standing in for Helvetica ("Helvetica-Bold") is the
// member it resolves to. Families are listed by name, each in its own face unless that face
// cannot draw its name (symbol and emoji faces), which is shown in the interface's face.
#pragma once

#include "platform/system/font_catalog.h"

#include <QFont>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;

namespace tovalen {

class ProFontPicker : public QWidget {
  Q_OBJECT
 public:
  /// SELECTEDFONTNAME: the bound PostScript name. ONFONTCHANGED (may be empty) runs after the
  /// name changed while the picker is shown.
  explicit ProFontPicker(const QString& selectedFontName, std::function<void()> onFontChanged = {},
                         QWidget* parent = nullptr);

  QString selectedFontName() const { return selectedFontName_; }
  /// The owner's side of the binding: shows NAME (runs the change action like any change).
  void setSelectedFontName(const QString& name);
  QString selectedFamily() const { return selectedFamily_; }
  /// Chooses FAMILY as the "Family" picker does.
  void setSelectedFamily(const QString& family);
  const std::vector<FontCatalog::Member>& availableStyles() const { return availableStyles_; }
  const QStringList& families() const { return families_; }

  QComboBox* familyPicker() const { return familyBox_; }
  QComboBox* stylePicker() const { return styleBox_; }

  /// The face of a PostScript name as a QFont at PIXELS (the default face when none is installed).
  static QFont fontFor(const QString& postscriptName, int pixels);

 signals:
  /// The bound name changed (by the picker or the owner).
  void selectedFontNameChanged(const QString& name);

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void loadStyles();
  void syncFamilyFromSelection();
  void writeName(const QString& name);
  void refreshFamilyBox();
  void refreshStyleBox();
  /// The row of availableStyles_ the selected name stands for (itself, or the member an alias
  /// name resolves to); -1 for none.
  int styleIndexOfSelection() const;

  QString selectedFontName_;
  std::function<void()> onFontChanged_;
  QString selectedFamily_ = QStringLiteral("Helvetica");
  std::vector<FontCatalog::Member> availableStyles_;
  QStringList families_;
  QComboBox* familyBox_;
  QComboBox* styleBox_;
  bool updatingBoxes_ = false;
};

}  // namespace tovalen
