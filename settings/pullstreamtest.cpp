/*
 * Fixed-size dialog with a stream viewer under its title. init passes the pull address and the
 * probe size on to the viewer.
 */
#include "pullstreamtest.h"

#include "streamshow.h"

#include <QDebug>
#include <QLabel>

PullStreamTest::PullStreamTest(int width, int height) : BaseMsg(nullptr, width, height)
{
    if (height != 0) {
        setMinimumHeight(height);
        setMaximumHeight(height);
    }
    if (width != 0) {
        setMinimumWidth(width);
        setMaximumWidth(width);
    }
    view = new streamshow(this);
    // The viewer has a fixed place in the dialog. In the 500x500 dialog, a 448-pixel viewer at x
    // 26 leaves 26 pixels on each side.
    view->setGeometry(26, 40, 448, 448);
    lblTitle->setText(tr("推拉流测试"));
    update();
}

PullStreamTest::~PullStreamTest()
{
    qDebug() << "~PullStreamTest()";
}

void PullStreamTest::init(QString url, int probesize)
{
    view->initStream(url, probesize);
}
