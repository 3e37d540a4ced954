#include "firstwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

QWidget *createFirstWindow()
{
    auto *window = new QWidget;
    window->setWindowTitle(QCoreApplication::translate("FirstWindow", "Quorvex"));
    auto *layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QCoreApplication::translate("FirstWindow", "此版本暂不提供登录功能。"), window));
    return window;
}
