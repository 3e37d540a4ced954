#pragma once

#include "basemsg.h"

class streamshow;

// The dialog of the push-and-pull stream test: a title bar with its close button and the stream
// viewer below it.
class PullStreamTest : public BaseMsg
{
    Q_OBJECT
public:
    // A non-zero width or height fixes that side of the dialog.
    PullStreamTest(int width, int height);
    ~PullStreamTest() override;

    // Starts the viewer on the pulled stream.
    void init(QString url, int probesize);

    streamshow* view = nullptr;
};
