#include "gui/prospects/kanban_list_widget.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace orsanel {

KanbanListWidget::KanbanListWidget(QString status_, QWidget* parent) : QListWidget(parent), status(std::move(status_))
{
    setAcceptDrops(true);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Six columns share the board: all of them fit from a 1280-pixel screen.
    setMinimumWidth(130);
    // Every card has the same lines: one measured card sizes them all, which keeps thousands cheap.
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

qint64 KanbanListWidget::card_prospect_id(const QListWidgetItem* card)
{
    return card ? card->data(Qt::UserRole).toLongLong() : 0;
}

QByteArray KanbanListWidget::source_token() const
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(this));
}

QMimeData* KanbanListWidget::mimeData(const QList<QListWidgetItem*>& items) const
{
    QMimeData* data = QListWidget::mimeData(items);
    if (data) data->setData(QString::fromLatin1(SOURCE_MIME_TYPE), source_token());
    return data;
}

KanbanListWidget* KanbanListWidget::drag_source(const QDropEvent* event) const
{
    if (auto* column = qobject_cast<KanbanListWidget*>(event->source())) return column == this ? nullptr : column;
    // A drop carries the token of the column it came from; only a live column of this window
    // and of this process answers to it, never a pointer read from the data.
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasFormat(QString::fromLatin1(SOURCE_MIME_TYPE))) return nullptr;
    const QByteArray token = data->data(QString::fromLatin1(SOURCE_MIME_TYPE));
    for (auto* column : window()->findChildren<KanbanListWidget*>()) {
        if (column != this && column->source_token() == token) return column;
    }
    return nullptr;
}

void KanbanListWidget::dropEvent(QDropEvent* event)
{
    if (from_here(event)) {
        reorder_cards(event);
        return;
    }
    KanbanListWidget* source = drag_source(event);
    if (!source) {
        // Not a card of this board: nothing to take.
        event->ignore();
        return;
    }
    move_cards_from(source, event);
}

bool KanbanListWidget::from_here(const QDropEvent* event) const
{
    if (event->source() == this) return true;
    const QMimeData* data = event->mimeData();
    return data && data->hasFormat(QString::fromLatin1(SOURCE_MIME_TYPE)) &&
           data->data(QString::fromLatin1(SOURCE_MIME_TYPE)) == source_token();
}

void KanbanListWidget::reorder_cards(QDropEvent* event)
{
    // The cards are moved here, never copied: the drag leaves its column as it was (see
    // startDrag), so a list's own drop would show a card twice.
    QList<QListWidgetItem*> cards = selectedItems();
    if (cards.isEmpty() && currentItem()) cards << currentItem();
    std::sort(cards.begin(), cards.end(), [this](QListWidgetItem* a, QListWidgetItem* b) { return row(a) < row(b); });
    const QPoint point = event->position().toPoint();
    const QModelIndex at = indexAt(point);
    int target = count();
    if (at.isValid()) target = at.row() + (point.y() > visualRect(at).center().y() ? 1 : 0);
    int above = 0;
    for (auto* card : cards) {
        if (row(card) < target) ++above;
    }
    {
        const QSignalBlocker blocker(this);
        for (auto it = cards.rbegin(); it != cards.rend(); ++it) takeItem(row(*it));
        int place = target - above;
        for (auto* card : cards) {
            insertItem(place++, card);
            card->setSelected(true);
        }
        if (!cards.isEmpty()) setCurrentItem(cards.back(), QItemSelectionModel::NoUpdate);
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KanbanListWidget::move_cards_from(KanbanListWidget* source, QDropEvent* drop)
{
    QList<QListWidgetItem*> cards = source->selectedItems();
    if (cards.isEmpty() && source->currentItem()) cards << source->currentItem();
    // The cards arrive selected, and the keyboard comes with the card it was on, so that the
    // board keeps them in hand once it is rebuilt.
    QListWidgetItem* current = source->currentItem();
    const bool keyboard_follows = source->hasFocus() && cards.contains(current);
    QList<qint64> ids;
    {
        const QSignalBlocker blocker(this);
        for (QListWidgetItem* card : cards) {
            const qint64 id = card_prospect_id(card);
            if (id != 0) ids << id;
            addItem(source->takeItem(source->row(card)));
            card->setSelected(true);
        }
        if (keyboard_follows) {
            setCurrentItem(current, QItemSelectionModel::NoUpdate);
            setFocus(Qt::OtherFocusReason);
        }
    }
    if (drop) drop->acceptProposedAction();
    // Announcing may rebuild every column: from here on only the gathered ids are used.
    if (!ids.isEmpty()) emit prospect_moved(ids, status);
}

void KanbanListWidget::startDrag(Qt::DropActions supported_actions)
{
    QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty() && currentIndex().isValid()) indexes << currentIndex();
    if (indexes.isEmpty()) return;
    QMimeData* data = model()->mimeData(indexes);
    if (!data) return;

    QRect area;
    for (const auto& index : indexes) area |= visualRect(index);
    area &= viewport()->rect();

    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!area.isEmpty()) {
        QPixmap picture = viewport()->grab(area);
        drag->setPixmap(picture);
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    }
    // Unlike a plain list, nothing is taken out of this column when the drag ends: the drop has
    // stored the new statuses and the board has been rebuilt from the store already.
    drag->exec(supported_actions, defaultDropAction());
}

void KanbanListWidget::keyPressEvent(QKeyEvent* event)
{
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        emit move_requested(event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

}  // namespace orsanel
