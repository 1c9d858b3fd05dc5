#pragma once

#include <QList>
#include <QListWidget>
#include <QString>

class QDropEvent;

namespace orsanel {

// One column of the prospect board: the cards of one pipeline status. Cards dragged in from
// another column (or sent by the keyboard) are announced through `prospect_moved`; the page
// stores the new status and rebuilds the board from the store. GUI thread only.
class KanbanListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit KanbanListWidget(QString status, QWidget* parent = nullptr);

    // The prospect id a card holds (0 when it holds none).
    static qint64 card_prospect_id(const QListWidgetItem* card);

    // The drop path shared by the mouse and the keyboard: takes the source column's selected
    // cards (its current card when none is selected) to the end of this column, accepts `drop`
    // when there is one, then announces the gathered prospect ids. Works only on those ids once
    // it starts announcing, since the board may be rebuilt while it does.
    void move_cards_from(KanbanListWidget* source, QDropEvent* drop = nullptr);

    // The column a drop came from when it is another column of this program, else nullptr.
    KanbanListWidget* drag_source(const QDropEvent* event) const;

    // The drop handler: cards from another column go through `move_cards_from`; cards of this
    // column are only reordered on screen; anything else is refused.
    void dropEvent(QDropEvent* event) override;

    const QString status;

    // The format that names the column a drag started from.
    static constexpr const char* SOURCE_MIME_TYPE = "application/x-orsanel-kanban-column";

signals:
    // Cards with these prospect ids were dropped on this column, whose status is `status`.
    void prospect_moved(const QList<qint64>& prospect_ids, const QString& status);
    // Ctrl+Left (-1) or Ctrl+Right (+1) was pressed in this column.
    void move_requested(int direction);

protected:
    void startDrag(Qt::DropActions supported_actions) override;
    void keyPressEvent(QKeyEvent* event) override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

private:
    QByteArray source_token() const;
    bool from_here(const QDropEvent* event) const;
    void reorder_cards(QDropEvent* event);
};

}  // namespace orsanel
