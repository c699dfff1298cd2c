#pragma once

// The error boxes a window opened for its failed handlers. They are opened
// rather than run, so a test finds them among the window's children after
// the handler returned.
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace error_boxes_detail {

inline QStringList take(const QList<QMessageBox*>& boxes)
{
    QStringList texts;
    for (QMessageBox* box : boxes) {
        // A closed box lingers until its deletion runs.
        if (!box->isVisible())
            continue;
        texts << box->windowTitle() + QStringLiteral(" | ") + box->text();
        if (box->icon() != QMessageBox::Critical)
            texts << QStringLiteral("(not a critical box)");
        box->close();
    }
    return texts;
}

}  // namespace error_boxes_detail

// "title | text" of each error box open over `window`, closing them.
inline QStringList take_error_boxes(QWidget& window)
{
    return error_boxes_detail::take(window.findChildren<QMessageBox*>());
}

// The same for every box open in the application, for a window that is gone.
inline QStringList take_error_boxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            boxes << box;
    }
    return error_boxes_detail::take(boxes);
}
