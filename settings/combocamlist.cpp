/*
 * Camera chooser that refills itself from the camera catalog every time its list opens.
 * updateCamList rebuilds the entries with signals blocked and reports where the previously shown
 * text now stands. showPopup selects that index, or clears the selection and opens no list when no
 * camera is left.
 */
#include "combocamlist.h"

#include <QDebug>

ComboCamList::ComboCamList(QWidget *parent)
    : QComboBox(parent)
{
}

QList<CameraCatalog::Entry> ComboCamList::availableNonVirtualCamera()
{
    return CameraCatalog::cameras();
}

int ComboCamList::updateCamList()
{
    // Signals stay blocked while the list is cleared and refilled, so listeners never see the
    // passing empty list or the index changes. The earlier blocking state is then restored rather
    // than simply switched off.
    const bool wasBlocked = blockSignals(true);
    const QString shown = currentText();
    qDebug() << "update cameras updateCamList";
    const QList<CameraCatalog::Entry> cameras = availableNonVirtualCamera();
    QStringList names;
    for (const CameraCatalog::Entry &e : cameras)
        names << e.description;
    qDebug() << names;
    qDebug() << "  cameras.count == " << cameras.size();
    clear();
    int result = -1;
    for (int i = 0; i < cameras.size(); ++i) {
        addItem(cameras.at(i).description);
        if (cameras.at(i).description == shown)
            result = i;
    }
    blockSignals(wasBlocked);
    return result;
}

void ComboCamList::showPopup()
{
    qDebug() << "ComboCamList::showPopup()";
    const int index = updateCamList();
    // With no cameras, the popup stays closed and the selection is set to -1.
    if (count() > 0) {
        setCurrentIndex(index);
        QComboBox::showPopup();
    } else {
        setCurrentIndex(-1);
    }
}
