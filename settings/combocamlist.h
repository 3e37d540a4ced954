#pragma once

#include "cameracatalog.h"

#include <QComboBox>
#include <QList>

// The camera list of the settings page. Every opening of the list shows the cameras present at
// that moment and keeps the camera shown before when it is still there.
class ComboCamList : public QComboBox
{
    Q_OBJECT
public:
    explicit ComboCamList(QWidget *parent = nullptr);

    // Every camera of the machine, in list order (the list index is the engine's camera index).
    static QList<CameraCatalog::Entry> availableNonVirtualCamera();

    // Refills the list; the index of the camera shown before (the last of that description) or -1.
    int updateCamList();

    void showPopup() override;
};
