/*
 * Replaces a combo box's drop-down list with one that tells assistive technology which entries
 * cannot be chosen. install() swaps the view and carries over the old one's settings, and the
 * view's paint code imitates the built-in list. An accessibility factory answers for the view with
 * a PickerListAccessible, which makes PickerRowAccessible objects on demand in rowAt() and keeps
 * their ids until the rows change or it is destroyed. Rows and list both consult
 * pickerRowAvailable(), so what a row reports agrees with what selecting it does.
 */
#include "ui/kit/picker_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHash>
#include <QPainter>
#include <QPaintEvent>
#include <QPersistentModelIndex>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>
#include <QWindow>

#include <algorithm>
#include <mutex>

namespace tovalen {

namespace {

// Disabling the whole view makes its rows unavailable whatever their own flags say. An invalid
// index has no flags and so counts as unavailable too.
bool pickerRowAvailable(const QAbstractItemView* view, const QModelIndex& index) {
  return view->isEnabled() && (index.flags() & Qt::ItemIsEnabled);
}

// A row of the open list: what Qt's own list row says (its text, description, place, selection
// and focus), and unavailable, not selectable and not focusable when its item is not enabled.
class PickerRowAccessible : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface {
 public:
  PickerRowAccessible(PickerListView* view, const QModelIndex& index) : view_(view), index_(index) {}

  const QPersistentModelIndex& index() const { return index_; }
  const PickerListView* view() const { return view_.data(); }

  // A client may still hold a row after its view, model or entry has gone, so text(), rect(),
  // state(), isSelected() and actionNames() ask this before they touch view_.
  bool isValid() const override { return view_ && view_->model() && index_.isValid(); }
  // A row is not backed by a QObject, which is why rowAt() has to register it by hand to get it an
  // id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  void setText(QAccessible::Text, const QString&) override {}

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    switch (t) {
      case QAccessible::Name: {
        // The model's accessible text wins; the displayed text serves when there is none.
        const QString text = index_.data(Qt::AccessibleTextRole).toString();
        return text.isEmpty() ? index_.data(Qt::DisplayRole).toString() : text;
      }
      case QAccessible::Description:
        return index_.data(Qt::AccessibleDescriptionRole).toString();
      default:
        return {};
    }
  }

  QRect rect() const override {
    if (!isValid()) return {};
    QRect r = view_->visualRect(index_);
    // A row without a place in the layout keeps its null rectangle; moving it would give it a
    // position on screen.
    if (r.isNull()) return r;
    // visualRect() counts from the viewport and accessibility wants screen coordinates: with the
    // viewport at (100, 200), a row at y 40 is reported at y 240.
    return r.translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
  }

  QAccessible::State state() const override {
    QAccessible::State st;
    if (!isValid()) return st;
    // The view's own area on screen. For a list at y 100 and 200 high, a row scrolled to y 320
    // lies outside and is reported invisible, as is a row whose rectangle is null.
    const QRect shown(view_->mapToGlobal(QPoint(0, 0)), view_->size());
    if (!view_->isVisible() || !shown.intersects(rect())) st.invisible = true;
    // Selection and focus are reported as the selection model has them, even for an unavailable
    // row.
    if (const QItemSelectionModel* selection = view_->selectionModel()) {
      st.selected = selection->isSelected(index_);
      st.focused = selection->currentIndex() == index_;
    }
    // An entry without a check state yields 0 here, which is Qt::Unchecked.
    if (index_.data(Qt::CheckStateRole).toInt() == Qt::Checked) st.checked = true;
    const Qt::ItemFlags flags = index_.flags();
    // An available row that lacks ItemIsSelectable takes neither branch: it is not disabled, but
    // not selectable or focusable either.
    if (!pickerRowAvailable(view_, index_)) {
      st.disabled = true;
    } else if (flags & Qt::ItemIsSelectable) {
      st.selectable = true;
      st.focusable = true;
      st.multiSelectable = view_->selectionMode() == QAbstractItemView::MultiSelection;
      st.extSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    return st;
  }

  // The casts matter: each base class sits at its own address inside the object, so returning
  // plain "this" as void* would hand the caller the wrong interface.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface: one column, no headers.
  bool isSelected() const override {
    return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index_);
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return 0; }
  int rowIndex() const override { return index_.row(); }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  // QAccessibleActionInterface: an available row is selected by its toggle action, as Qt's own;
  // an unavailable one has no action.
  QStringList actionNames() const override {
    if (!isValid() || !pickerRowAvailable(view_, index_) || !(index_.flags() & Qt::ItemIsSelectable)) return {};
    return {toggleAction()};
  }
  void doAction(const QString& action) override {
    // Asking actionNames() again refuses a row that became unavailable, or lost its entry, after
    // the client read its actions.
    if (action != toggleAction() || !actionNames().contains(action)) return;
    // Goes through the list's table interface so that the rules of selectRow() and unselectRow()
    // hold here as well. In a single selection, toggling the chosen row therefore changes nothing.
    if (QAccessibleInterface* list = parent())
      if (QAccessibleTableInterface* t = list->tableInterface()) {
        if (isSelected())
          t->unselectRow(index_.row());
        else
          t->selectRow(index_.row());
      }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Becomes null when the view is deleted, which isValid() relies on.
  QPointer<PickerListView> view_;
  // Follows the entry when rows are inserted or removed above it, and turns invalid when the entry
  // goes. rowAt() compares it with the current index to detect a moved entry.
  QPersistentModelIndex index_;
};

// The open list: a list of one column whose rows are PickerRowAccessible, each made once and
// kept while its entry stays in its place, so the accessibility bus sees one object per row.
class PickerListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit PickerListAccessible(PickerListView* view) : QAccessibleWidget(view, QAccessible::List) {}
  // The rows have no QObject whose deletion would make Qt drop them, so the list deletes those it
  // registered.
  ~PickerListAccessible() override { forgetRows(); }

  PickerListView* view() const { return static_cast<PickerListView*>(widget()); }

  // The picker holds the open list (as for Qt's own list), not the popup frame around it.
  QAccessibleInterface* parent() const override {
    // Null once the picker is gone. The second test covers a picker that shows some other view;
    // the ordinary widget parent is used in both cases.
    QComboBox* picker = view()->picker();
    if (picker && picker->view() == view()) return QAccessible::queryAccessibleInterface(picker);
    return QAccessibleWidget::parent();
  }
  int childCount() const override { return rowCount(); }
  QAccessibleInterface* child(int i) const override { return rowAt(i); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // The argument may be an interface of another kind, or a row of another list, or one whose
    // entry has left the model or lies under another root; each of these gives -1.
    const auto* row = dynamic_cast<const PickerRowAccessible*>(child);
    if (!row || row->view() != view() || !row->isValid() || row->index().parent() != view()->rootIndex()) return -1;
    return row->index().row();
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // The point comes in screen coordinates, while indexAt() expects them relative to the
    // viewport. A point below the last row hits no index and gives null.
    const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? rowAt(index.row()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const QModelIndex current = view()->currentIndex();
    return current.isValid() ? rowAt(current.row()) : nullptr;
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // QAccessibleTableInterface.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override { return column == 0 ? rowAt(row) : nullptr; }
  int columnCount() const override { return view()->model() ? 1 : 0; }
  int rowCount() const override { return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0; }
  QString columnDescription(int) const override { return {}; }
  QString rowDescription(int) const override { return {}; }
  int selectedCellCount() const override { return int(selectedRows().size()); }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return int(selectedRows().size()); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (int row : selectedRows())
      if (QAccessibleInterface* cell = rowAt(row)) cells.append(cell);
    return cells;
  }
  QList<int> selectedColumns() const override { return {}; }
  // Keeps only indexes under the current root in the displayed column, so a row counts once even
  // if other columns are selected with it. Sorted because the selection model lists indexes in no
  // promised row order: 5 chosen before 2 still gives 2, 5.
  QList<int> selectedRows() const override {
    QList<int> rows;
    if (!view()->selectionModel()) return rows;
    for (const QModelIndex& index : view()->selectionModel()->selectedIndexes())
      if (index.parent() == view()->rootIndex() && index.column() == view()->modelColumn()) rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    const QModelIndex index = indexOf(row);
    return index.isValid() && view()->selectionModel() && view()->selectionModel()->isSelected(index);
  }
  bool selectRow(int row) override {
    const QModelIndex index = indexOf(row);
    QItemSelectionModel* selection = view()->selectionModel();
    if (!index.isValid() || !selection || view()->selectionMode() == QAbstractItemView::NoSelection) return false;
    // An unavailable row cannot be chosen here either.
    if (!pickerRowAvailable(view(), index) || !(index.flags() & Qt::ItemIsSelectable)) return false;
    // The selection model does not enforce the view's selection mode, so a single selection has to
    // clear the earlier choice itself.
    const bool single = view()->selectionMode() == QAbstractItemView::SingleSelection;
    selection->select(index, single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select);
    return true;
  }
  bool unselectRow(int row) override {
    const QModelIndex index = indexOf(row);
    QItemSelectionModel* selection = view()->selectionModel();
    if (!index.isValid() || !selection) return false;
    // As in Qt's own list: in a single or contiguous selection the last choice stays.
    const auto mode = view()->selectionMode();
    if ((mode == QAbstractItemView::SingleSelection || mode == QAbstractItemView::ContiguousSelection) &&
        selectedRowCount() <= 1)
      return false;
    selection->select(index, QItemSelectionModel::Deselect);
    return true;
  }
  bool selectColumn(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // A change of data alone leaves the kept rows in place: they read the model at each call and so
  // report the new text.
  void modelChange(QAccessibleTableModelChangeEvent* event) override {
    // Rows that moved or went are made again when next asked for.
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) forgetRows();
  }

 private:
  // Returns an invalid index for a row out of range or when there is no model, which callers treat
  // as "no such row": with 3 rows, 0 to 2 are accepted.
  QModelIndex indexOf(int row) const {
    const QAbstractItemModel* model = view()->model();
    if (!model || row < 0 || row >= model->rowCount(view()->rootIndex())) return {};
    return model->index(row, view()->modelColumn(), view()->rootIndex());
  }

  // Returns the kept object for a row, or makes and registers one. A kept object counts only if
  // its index still matches: after an insertion at the top, the object stored under 2 points to
  // row 3, so it is deleted and a new one made for row 2. Qt declares the callers const, hence the
  // mutable rows_.
  QAccessibleInterface* rowAt(int row) const {
    const QModelIndex index = indexOf(row);
    if (!index.isValid()) return nullptr;
    const auto known = rows_.constFind(row);
    if (known != rows_.constEnd()) {
      auto* cell = static_cast<PickerRowAccessible*>(QAccessible::accessibleInterface(*known));
      if (cell && cell->index() == index) return cell;
      // The entry moved without a model change event (accessibility was off): make it again.
      if (cell) QAccessible::deleteAccessibleInterface(*known);
      rows_.remove(row);
    }
    auto* cell = new PickerRowAccessible(view(), index);
    // From here Qt's accessibility cache owns the object and the list holds only its id, so it
    // must be removed with deleteAccessibleInterface(), not with delete.
    rows_.insert(row, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }

  void forgetRows() {
    for (const QAccessible::Id id : std::as_const(rows_)) QAccessible::deleteAccessibleInterface(id);
    rows_.clear();
  }

  mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* pickerListFactory(const QString& className, QObject* object) {
  // Qt passes the class name from the meta object, namespace included, so renaming the class or
  // its namespace means changing this string. Returning null leaves the object to other factories.
  if (className == QLatin1String("tovalen::PickerListView")) {
    if (auto* view = qobject_cast<PickerListView*>(object)) return new PickerListAccessible(view);
  }
  return nullptr;
}

}  // namespace

PickerListView::PickerListView(QComboBox* picker) : picker_(picker) {
  static std::once_flag once;
  // The factory serves the whole application, so the first view installs it and later ones find it
  // done.
  std::call_once(once, [] { QAccessible::installFactory(pickerListFactory); });
  // The view is made without a parent and has no window to take a screen from until the picker
  // takes it in.
  if (picker) setScreen(picker->screen());
}

PickerListView* PickerListView::install(QComboBox* picker) {
  // Makes a second call on the same picker harmless: the list already there is returned unchanged.
  if (auto* mine = qobject_cast<PickerListView*>(picker->view())) return mine;
  QAbstractItemView* own = picker->view();
  QAbstractItemDelegate* delegate = picker->itemDelegate();
  auto* list = new PickerListView(picker);
  list->setTextElideMode(own->textElideMode());
  // The picker's delegate may belong to its own list, which the picker deletes on taking this one.
  if (delegate && delegate->parent() == own) delegate->setParent(list);
  // The old list is deleted in this call, so "own" must not be used below it.
  picker->setView(list);
  // The column and root follow setView() because that call gives the list the picker's model,
  // which both depend on.
  list->setModelColumn(picker->modelColumn());
  list->setRootIndex(picker->rootModelIndex());
  // The combo box keeps its delegate on the open list, so the new list has to be given it
  // explicitly.
  if (delegate) picker->setItemDelegate(delegate);
  return list;
}

// As the picker's own list: rows in the picker's font, the whole row marked when chosen.
void PickerListView::initViewItemOption(QStyleOptionViewItem* option) const {
  QListView::initViewItemOption(option);
  option->showDecorationSelected = true;
  // Without a picker the rows keep the list's own font.
  if (picker_) option->font = picker_->font();
}

// As the picker's own list: where the style draws the open list as a menu, the space below the
// rows is the menu's too.
void PickerListView::paintEvent(QPaintEvent* event) {
  if (picker_) {
    QStyleOptionComboBox opt;
    // The style may answer the popup question differently for an editable picker, so the option
    // describes the picker and not this list.
    opt.initFrom(picker_);
    opt.editable = picker_->isEditable();
    if (picker_->style()->styleHint(QStyle::SH_ComboBox_Popup, &opt, picker_)) {
      QStyleOptionMenuItem menuOpt;
      menuOpt.initFrom(this);
      menuOpt.palette = palette();
      menuOpt.state = QStyle::State_None;
      menuOpt.checkType = QStyleOptionMenuItem::NotCheckable;
      menuOpt.menuRect = event->rect();
      menuOpt.maxIconWidth = 0;
      menuOpt.reservedShortcutWidth = 0;
      // Lives only in this block: it must end before QListView::paintEvent() opens its own painter
      // on the same viewport. Painting first also puts the background under the rows.
      QPainter painter(viewport());
      picker_->style()->drawControl(QStyle::CE_MenuEmptyArea, &menuOpt, &painter, this);
    }
  }
  QListView::paintEvent(event);
}

void PickerListView::resizeEvent(QResizeEvent* event) {
  // The contents take the viewport's new width, while their height, which comes from the rows, is
  // kept.
  resizeContents(viewport()->width(), contentsSize().height());
  QListView::resizeEvent(event);
}

}  // namespace tovalen
